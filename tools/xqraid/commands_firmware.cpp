// The firmware upgrade, with a progress bar fed by a second thread reading the library's progress
// while the upgrade runs on this one.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "changes.h"
#include "commands.h"
#include "output.h"
#include "progress.h"
#include "signal_hold.h"

namespace xqraid {

namespace {

// The image begins with a header of this size, which the library checks against the controller.
constexpr size_t kImageHeaderBytes = 96;

// Text as the parser stored it. The bank count stays a string so that NumberArgument can check it
// and name --banks in its message.
struct UpgradeArgs {
    std::string controller;
    std::string image;
    std::string banks = "1";
};


const char *KindOf(mode_t mode) {
    return S_ISDIR(mode) ? "a folder" : S_ISCHR(mode) ? "a character device" : S_ISBLK(mode) ? "a block device"
         : S_ISFIFO(mode) ? "a pipe" : S_ISSOCK(mode) ? "a socket" : "not a file";
}

// Reads the image once, from a regular file whose size is checked before a byte is read: a device
// (/dev/zero) would never end, a folder has no content, and a huge file is no image.
std::vector<uint8_t> ReadImage(const std::string &path) {
    auto fail = [&](const std::string &why) -> std::vector<uint8_t> {
        Fail(kExitUsage, fmt::format("firmware image {}: {}", path, why));
    };
    // Without blocking, so that a pipe nobody writes to is refused rather than waited for.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("not a regular file ({})", KindOf(st.st_mode)));
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    CheckImageSize(size, path);
    std::vector<uint8_t> image(static_cast<size_t>(size));
    size_t got = 0;
    while (got < image.size()) {
        const ssize_t n = ::read(fd, image.data() + got, image.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    uint8_t more = 0;
    if (got != image.size() || ::read(fd, &more, 1) != 0) return fail("changed while it was read");
    return image;
}

// The firmware version the controller reports (its chip value).
uint32_t ChipValue(Session &session, const Found &controller) {
    _FIRMWARE_INFO info;
    std::memset(&info, 0, sizeof(info));
    session.Check(XQGetFirmwareInfo(controller.index, &info), fmt::format("firmware information of {}", controller.Name()));
    return info.ChipValue;
}

}  // namespace

void CheckImageSize(uint64_t size, const std::string &what) {
    if (size < kImageHeaderBytes)
        Fail(kExitUsage, fmt::format("firmware image {}: {} bytes, shorter than its {}-byte header", what, size,
                                     kImageHeaderBytes));
    if (size > kMostImageBytes)
        Fail(kExitUsage, fmt::format("firmware image {}: {} bytes, larger than the {} MiB an image may have", what, size,
                                     kMostImageBytes >> 20));
}

Upgraded UpgradeFirmware(Session &session, const Found &controller, const std::vector<uint8_t> &image, uint8_t banks) {
    CheckImageSize(image.size(), fmt::format("for {}", controller.Name()));
    Upgraded upgraded;
    upgraded.before = ChipValue(session, controller);
    const uint8_t result = XQUpgradeFirmware(controller.index, banks, static_cast<uint32_t>(image.size()), image.data());
    XQGetUpgradeFirmwarePercentage(&upgraded.percent);
    session.Check(result, fmt::format("firmware upgrade of {} (reached {}%)", controller.Name(), upgraded.percent));
    session.SaveState();
    upgraded.after = ChipValue(session, controller);
    return upgraded;
}

namespace {

int RunUpgrade(Session &session, const UpgradeArgs &args) {
    const uint8_t banks = static_cast<uint8_t>(NumberArgument(args.banks, 1, 2, "--banks"));
    const std::vector<uint8_t> image = ReadImage(args.image);
    const Found controller = session.Resolve(args.controller);
    const std::string what = fmt::format("upgrade the firmware of {} with {} ({} bytes, {} bank{})", controller.Name(),
                                         args.image, image.size(), banks, banks == 1 ? "" : "s");
    Confirm(session.Options(), what);
    const bool json = session.Options().json;
    const double start = session.ClockSeconds();
    Upgraded upgraded;
    {
        // A signal between the erase and the last page would leave the bank empty: it waits for the
        // banks to be written. Held before the bar's thread starts, so that thread holds it too.
        SignalHold hold("upgrade in progress; the signal takes effect when the bank is written",
                        [bar = OutputIsTerminal() && !json](const std::string &line) {
                            // Below the bar's line, not into it.
                            std::fprintf(stderr, "%sxqraid: %s\n", bar ? "\n" : "", line.c_str());
                            std::fflush(stderr);
                        });
        ProgressBar progress(OutputIsTerminal() && !json, fmt::format("{} upgrade", controller.Name()), [] {
            uint8_t percent = 0;
            XQGetUpgradeFirmwarePercentage(&percent);
            return static_cast<int>(percent);
        });
        try {
            upgraded = UpgradeFirmware(session, controller, image, banks);
        } catch (const ToolError &) {
            progress.Stop();
            // What was written is kept before a signal that waited takes effect.
            if (hold.Arrived() != 0) session.SaveState();
            throw;
        }
        progress.Stop();
    }
    const uint32_t before = upgraded.before, after = upgraded.after;
    const uint8_t percent = upgraded.percent;
    if (json) {
        PrintJson(Json{{"controller", controller.Name()},
                       {"image", args.image},
                       {"bytes", image.size()},
                       {"banks", banks},
                       {"percent", percent},
                       {"seconds", session.ClockSeconds() - start},
                       {"version_before", before},
                       {"version_after", after}});
        return kExitOk;
    }
    std::printf("%s: firmware upgraded and verified (%zu bytes, %u bank%s): the flash reads back as written\n",
                controller.Name().c_str(), image.size(), banks, banks == 1 ? "" : "s");
    if (after != before)
        std::printf("%s: the controller now reports firmware version 0x%08X (before: 0x%08X)\n", controller.Name().c_str(),
                    after, before);
    else
        std::printf("%s: the controller still reports firmware version 0x%08X; it runs the new image after its next "
                    "start, where it loads from the bank written\n",
                    controller.Name().c_str(), after);
    return kExitOk;
}

}  // namespace

void AddFirmwareCommands(CLI::App &app, Commands &commands) {
    // The parser fills these fields after this function has returned. The options refer to them
    // and the runner holds a shared_ptr copy, so they live until the command has run.
    auto upgrade = std::make_shared<UpgradeArgs>();
    CLI::App *upgradeApp = app.add_subcommand("upgrade", "Write a firmware image into the controller's flash (asks first)");
    upgradeApp->add_option("CTRL", upgrade->controller, "Controller")->required();
    upgradeApp->add_option("IMAGE", upgrade->image, "Firmware image file")->required();
    upgradeApp->add_option("--banks", upgrade->banks, "Flash banks to write, 1 or 2 (default 1)");
    commands.push_back({upgradeApp, [upgrade](Session &s) { return RunUpgrade(s, *upgrade); }});
}

}  // namespace xqraid
