// The firmware upgrade as a change: the image's size checked, the library's upgrade of the banks asked
// for, and the version the controller reports before and after.
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "changes.h"

namespace xqraid {

// The firmware version the controller reports, as it reports it; nothing when it cannot be read.
std::optional<uint32_t> ReportedVersion(const Found &controller) {
    _FIRMWARE_INFO info;
    std::memset(&info, 0, sizeof(info));
    if (XQGetFirmwareInfo(controller.index, &info) != 1) return std::nullopt;
    return Copy(info.ChipValue);  // by value: the packed field is misaligned
}

void CheckImageSize(uint64_t size, const std::string &what) {
    if (size < kImageHeaderBytes)
        Fail(kExitUsage, fmt::format("firmware image {}: {} bytes, shorter than its {}-byte header", what, size,
                                     kImageHeaderBytes));
    if (size > kMostImageBytes)
        Fail(kExitUsage, fmt::format("firmware image {}: {} bytes, larger than the {} MiB an image may have", what,
                                     size, kMostImageBytes >> 20));
}

// The upgrade as a change of the service: no terminal, no question and no signal hold (the service's
// worker carries a change to its end before it stops).
Upgraded UpgradeFirmware(Session &session, const Found &controller, const std::vector<uint8_t> &image, uint8_t banks) {
    CheckImageSize(image.size(), fmt::format("for {}", controller.Name()));
    const std::optional<uint32_t> before = ReportedVersion(controller);
    if (!before) session.Check(0, fmt::format("firmware information of {}", controller.Name()));
    Upgraded upgraded;
    upgraded.before = *before;
    const uint8_t result =
        XQUpgradeFirmware(controller.index, banks, static_cast<uint32_t>(image.size()), image.data());
    XQGetUpgradeFirmwarePercentage(&upgraded.percent);
    session.Check(result, fmt::format("firmware upgrade of {} (reached {}%)", controller.Name(), upgraded.percent));
    session.SaveState();
    upgraded.after = ReportedVersion(controller).value_or(0);
    return upgraded;
}

}  // namespace xqraid
