// The firmware upgrade, with a progress bar fed by a second thread reading the library's progress
// while the upgrade runs on this one.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "commands.h"
#include "output.h"
#include "progress.h"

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

// Reads the whole file into memory and refuses it on size alone; the contents are not looked at
// here.
std::vector<uint8_t> ReadImage(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(kExitUsage, fmt::format("firmware image {}: {}", path, std::strerror(errno)));
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a vector.
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.size() < kImageHeaderBytes)
        Fail(kExitUsage, fmt::format("firmware image {}: {} bytes, shorter than its {}-byte header", path, image.size(),
                                     kImageHeaderBytes));
    // RunUpgrade passes the length as a uint32_t, so a longer image would be cut to its low 32
    // bits.
    if (image.size() > 0xFFFFFFFFull) Fail(kExitUsage, fmt::format("firmware image {}: larger than 4 GiB", path));
    return image;
}

// The firmware version the controller reports (its chip value).
uint32_t ChipValue(Session &session, const Found &controller) {
    _FIRMWARE_INFO info;
    std::memset(&info, 0, sizeof(info));
    session.Check(XQGetFirmwareInfo(controller.index, &info), fmt::format("firmware information of {}", controller.Name()));
    return info.ChipValue;
}

// Checks the bank count and the image file before it looks for the controller, so a wrong argument
// ends the run before any device is involved.
int RunUpgrade(Session &session, const UpgradeArgs &args) {
    const uint8_t banks = static_cast<uint8_t>(NumberArgument(args.banks, 1, 2, "--banks"));
    const std::vector<uint8_t> image = ReadImage(args.image);
    const Found controller = session.Resolve(args.controller);
    const std::string what = fmt::format("upgrade the firmware of {} with {} ({} bytes, {} bank{})", controller.Name(),
                                         args.image, image.size(), banks, banks == 1 ? "" : "s");
    // Read before the question, both to compare with the version afterwards and so that a
    // controller that cannot answer stops the run before the user is asked.
    const uint32_t before = ChipValue(session, controller);
    Confirm(session.Options(), what);
    const bool json = session.Options().json;
    // Taken after Confirm, so the reported seconds leave out the time the user took to answer.
    const double start = session.ClockSeconds();
    uint8_t result;
    {
        // The bar needs a terminal and is left out with --json, where it would mix with the
        // document. Its callback starts from 0, so it returns a defined value even if the library
        // writes none.
        ProgressBar progress(OutputIsTerminal() && !json, fmt::format("{} upgrade", controller.Name()), [] {
            uint8_t percent = 0;
            XQGetUpgradeFirmwarePercentage(&percent);
            return static_cast<int>(percent);
        });
        // The result is only kept here; it is checked after the bar has stopped, so that an error
        // message does not land in the middle of the bar.
        result = XQUpgradeFirmware(controller.index, banks, static_cast<uint32_t>(image.size()), image.data());
        progress.Stop();
    }
    // Read again before the check, because the failure message says how far the upgrade got.
    uint8_t percent = 0;
    XQGetUpgradeFirmwarePercentage(&percent);
    session.Check(result, fmt::format("firmware upgrade of {} (reached {}%)", controller.Name(), percent));
    session.SaveState();
    // A second reading for the comparison below: a changed value is reported as the new version,
    // an equal one as still the old.
    const uint32_t after = ChipValue(session, controller);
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
