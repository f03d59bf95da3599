// The firmware upgrade: the image shown as read (size, SHA-256, header) before the person is asked,
// the library's upgrade under a hold of the termination signals with its progress shown by a second
// thread, and a verdict on the flash banks however it ended.
#include "upgrade.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "changes.h"
#include "commands.h"
#include "host.h"
#include "output.h"
#include "progress.h"
#include "sha256.h"
#include "signal_hold.h"

namespace xqraid {

namespace {

// Reads the image once, from a regular file whose size is checked before a byte is read: a device
// (/dev/zero) would never end, a folder has no content, and a huge file is no image.
std::vector<uint8_t> ReadImage(const std::string &path) {
    std::vector<uint8_t> image;
    std::string reason;
    if (!host::ReadRegularFile(
            path, [&](uint64_t size) { CheckImageSize(size, path); }, &image, &reason))
        Fail(kExitUsage, fmt::format("firmware image {}: {}", path, reason));
    return image;
}

uint16_t Word(const std::vector<uint8_t> &image, size_t at) {
    return static_cast<uint16_t>(image[at] | image[at + 1] << 8);
}
uint32_t DoubleWord(const std::vector<uint8_t> &image, size_t at) {
    return static_cast<uint32_t>(Word(image, at)) | static_cast<uint32_t>(Word(image, at + 2)) << 16;
}

// The header's fields that the library compares with the controller; its other bytes are not examined.
std::string HeaderText(const std::vector<uint8_t> &image) {
    return fmt::format(
        "maker 0x{:04X}, chip information byte 0x{:02X}, format bytes 0x{:02X} 0x{:02X} 0x{:02X} 0x{:02X}, "
        "chip signature 0x{:08X}",
        Word(image, 0), image[2], image[3], image[4], image[7], image[11], DoubleWord(image, 92));
}

Json HeaderJson(const std::vector<uint8_t> &image) {
    return Json{{"maker", Word(image, 0)},
                {"chip_info_byte", image[2]},
                {"format_bytes", Json::array({image[3], image[4], image[7], image[11]})},
                {"chip_signature", DoubleWord(image, 92)}};
}

std::string VersionText(uint32_t version) { return fmt::format("0x{:08X}", version); }

// A word of a command line as a shell reads it back: plain, or in single quotes.
std::string ShellWord(const std::string &word) {
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                "-_./:=,+@%") == std::string::npos)
        return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What a bank holds after a pass that did not end well, from how far that pass came (0 to 50 of its
// own progress: half programmed, half read back).
std::string FailedBank(int passPercent) {
    if (passPercent == 0) return "not programmed: it holds what it held, or nothing if its erase ran";
    return fmt::format("erased and written {}, but not read back as the image: it holds no verified image",
                       passPercent < 25 ? "in part" : "through");
}

enum Phase : int {
    kBeforeWrite,  // nothing sent to the flash yet: a signal stops the upgrade here
    kStopping,     // a signal arrived before the first write
    kWriting,      // the library's upgrade runs: a signal waits for it
};

}  // namespace

std::string UpgradeCommand(const GlobalOptions &options, const UpgradeArgs &args) {
    std::vector<std::string> words = {"xqraid"};
    if (options.simulate)
        words.push_back(options.machineFile.empty() ? "--simulate" : "--simulate=" + options.machineFile);
    if (!options.stateFile.empty()) {
        words.push_back("--simulate-state");
        words.push_back(options.stateFile);
    }
    if (options.realTime) words.push_back("--real-time");
    for (const std::string &drive : options.drives) {
        words.push_back("--drive");
        words.push_back(drive);
    }
    if (options.allDrives) words.push_back("--all-drives");
    for (const std::string &word : {std::string("upgrade"), args.controller, args.image}) words.push_back(word);
    if (args.banks != "1") {
        words.push_back("--banks");
        words.push_back(args.banks);
    }
    std::string line;
    for (const std::string &word : words) line += (line.empty() ? "" : " ") + ShellWord(word);
    return line;
}

std::vector<std::string> UpgradeVerdict(const UpgradeOutcome &outcome, const std::string &runningVersion,
                                        const std::string &command) {
    std::vector<std::string> lines;
    const std::string running = runningVersion.empty() ? "the firmware it runs now"
                                                       : "the firmware it runs now (version " + runningVersion + ")";
    const std::string signal = outcome.signal != 0 ? host::SignalName(outcome.signal) : "";
    if (!outcome.started) {
        if (outcome.signal != 0)
            lines.push_back(fmt::format("SIG{} arrived before the first write: the upgrade stopped", signal));
        lines.push_back("nothing written: both flash banks hold what they held");
        lines.push_back("at its next start the controller loads " + running);
        lines.push_back("to upgrade it: " + command);
        return lines;
    }
    if (outcome.signal != 0)
        lines.push_back(
            fmt::format("SIG{} arrived during the upgrade, which went on until its banks were written", signal));
    const std::string match = fmt::format("written and read back: {} bytes match", outcome.bytes);
    const std::string mayNotStart = "it may not start: do not restart it before an upgrade succeeds";
    if (outcome.banks == 1) {
        if (outcome.succeeded) {
            lines.push_back("bank 0 " + match + "; bank 1 not written");
            lines.push_back(
                "at its next start the controller loads the bank it started from: this image if that is "
                "bank 0, the firmware it ran before if it is bank 1 (which one, only the controller knows; "
                "--banks 2 writes both)");
        } else {
            lines.push_back("bank 0 " + FailedBank(outcome.percent / 2));
            lines.push_back("at its next start the controller loads the bank it started from: if that is bank 0, " +
                            mayNotStart);
        }
    } else {
        const bool firstDone = outcome.succeeded || outcome.percent >= 50;
        lines.push_back("the bank the controller did not start from: " +
                        (firstDone ? match : FailedBank(outcome.percent)));
        if (outcome.succeeded) {
            lines.push_back("the bank it started from: " + match);
            lines.push_back("at its next start the controller loads this image, from either bank");
        } else if (firstDone) {
            lines.push_back("the bank it started from: " + FailedBank(outcome.percent - 50));
            lines.push_back(
                "at its next start the controller loads the bank it started from, which holds no verified "
                "image: " +
                mayNotStart);
        } else {
            lines.push_back("the bank it started from: not written");
            lines.push_back("at its next start the controller loads " + running + ", from the bank it started from");
        }
    }
    if (outcome.succeeded)
        lines.push_back("the upgrade is complete: nothing left to do");
    else
        lines.push_back("to retry: " + command);
    return lines;
}

int RunUpgrade(Session &session, const Printer &printer, const UpgradeArgs &args) {
    const GlobalOptions &options = session.Options();
    const uint8_t banks = static_cast<uint8_t>(NumberArgument(args.banks, 1, 2, "--banks"));
    const std::vector<uint8_t> image = ReadImage(args.image);
    const std::string sha256 = Sha256Hex(image.data(), image.size());
    const bool bar = printer.Terminal();
    const std::string command = UpgradeCommand(options, args);

    // From here to the verdict the termination signals are held. One that arrives before the first
    // write stops the upgrade at the next step; once the library's upgrade has begun it waits for the
    // banks to be written, since a signal between an erase and the last page would leave a bank empty.
    // Held before the progress thread starts, so that thread holds them too.
    std::atomic<int> phase{kBeforeWrite};
    SignalHold hold("", [&phase, bar](const std::string &) {
        int expected = kBeforeWrite;
        const bool stopping = phase.compare_exchange_strong(expected, kStopping);
        // Below the bar's line, not into it.
        std::fprintf(stderr, "%sxqraid: %s\n", bar && !stopping ? "\n" : "",
                     stopping ? "interrupted: the upgrade stops before its first write"
                              : "upgrade in progress; the signal takes effect when the banks are written");
        std::fflush(stderr);
    });
    auto stopped = [&] { return hold.Check() != 0 && phase.load() == kStopping; };
    // Every step but the reading of the image runs under the hold: whatever ends it, a failure is said
    // before a signal that waited takes effect.
    const auto upgrade = [&]() -> int {
        const Found controller = session.Resolve(args.controller);
        const std::string name = controller.Name();
        UpgradeOutcome outcome;
        outcome.banks = banks;
        outcome.bytes = image.size();
        // The verdict, with the version the controller reports since, before its last line (what to run next).
        const auto verdict = [&](const std::optional<uint32_t> &running, Json out, const std::string &reported = "") {
            outcome.signal = hold.Arrived();
            std::vector<std::string> lines =
                UpgradeVerdict(outcome, running ? VersionText(*running) : std::string(), command);
            if (!reported.empty()) lines.insert(lines.end() - 1, reported);
            out["interrupted"] =
                outcome.signal != 0 ? Json(std::string("SIG") + host::SignalName(outcome.signal)) : Json();
            out["verdict"] = lines;
            printer.Show({out, [&] {
                              for (const std::string &line : lines) std::printf("%s: %s\n", name.c_str(), line.c_str());
                          }});
            std::fflush(stdout);
        };
        Json out{{"controller", name}, {"image", args.image},         {"bytes", image.size()},
                 {"sha256", sha256},   {"header", HeaderJson(image)}, {"banks", banks}};
        if (stopped()) {
            out["written"] = false;
            verdict(std::nullopt, out);
            return kExitOk;
        }
        const std::optional<uint32_t> before = ReportedVersion(controller);
        if (!before) session.Check(0, fmt::format("firmware information of {}", name));
        out["version_before"] = *before;

        // What the tool checked, for the person to compare with what the image's publisher says: the header
        // carries neither a length nor a checksum, so a short or damaged file would pass the library's check.
        std::FILE *facts = printer.Facts(options.yes);
        if (facts != nullptr) {
            std::fprintf(facts,
                         "%s: firmware image %s: %zu bytes, SHA-256 %s\n"
                         "%s: its header: %s\n"
                         "%s: the header holds no length or checksum: compare the size and the SHA-256 with those "
                         "published for the image\n"
                         "%s: the controller reports firmware version %s\n",
                         name.c_str(), args.image.c_str(), image.size(), sha256.c_str(), name.c_str(),
                         HeaderText(image).c_str(), name.c_str(), name.c_str(), VersionText(*before).c_str());
            std::fflush(facts);
        }
        const std::string what = fmt::format("upgrade the firmware of {} with {} ({} bytes, {} bank{})", name,
                                             args.image, image.size(), banks, banks == 1 ? "" : "s");
        int expected = kBeforeWrite;
        if (!Confirm(options, what, stopped) || (hold.Check(), !phase.compare_exchange_strong(expected, kWriting))) {
            out["written"] = false;
            verdict(before, out);
            return kExitOk;
        }

        const double start = session.ClockSeconds();
        ProgressBar progress(bar ? ProgressBar::Form::Bar : ProgressBar::Form::Lines, fmt::format("{} upgrade", name),
                             [] {
                                 uint8_t percent = 0;
                                 XQGetUpgradeFirmwarePercentage(&percent);
                                 return static_cast<int>(percent);
                             });
        outcome.started = true;
        outcome.succeeded =
            XQUpgradeFirmware(controller.index, banks, static_cast<uint32_t>(image.size()), image.data()) == 1;
        progress.Stop();
        uint8_t percent = 0;
        XQGetUpgradeFirmwarePercentage(&percent);
        outcome.percent = percent;
        // The library's reason, taken now: the reads that follow have reasons of their own.
        std::optional<ToolError> failure;
        try {
            session.Check(outcome.succeeded ? 1 : 0,
                          fmt::format("firmware upgrade of {} (reached {}%)", name, percent));
        } catch (const ToolError &error) {
            failure = error;
        }
        // What was written is kept before anything is said of it.
        session.SaveState();
        const std::optional<uint32_t> after = ReportedVersion(controller);
        out["written"] = true;
        out["verified"] = outcome.succeeded;
        out["percent"] = percent;
        out["seconds"] = session.ClockSeconds() - start;
        out["version_after"] = after ? Json(*after) : Json();
        verdict(before, out,
                after ? fmt::format("the controller reports firmware version {} (before: {})", VersionText(*after),
                                    VersionText(*before))
                      : std::string());
        if (failure) throw *failure;
        return kExitOk;
    };
    try {
        return upgrade();
    } catch (const ToolError &error) {
        // A signal that waited ends the process once the hold is over: the failure is said before.
        if (hold.Check() == 0) throw;
        std::fprintf(stderr, "xqraid: %s\n", error.message.c_str());
        std::fflush(stderr);
        return error.code;
    }
}

void AddFirmwareCommands(CLI::App &app, Commands &commands) {
    auto upgrade = std::make_shared<UpgradeArgs>();
    CLI::App *upgradeApp =
        app.add_subcommand("upgrade", "Write a firmware image into the controller's flash (asks first)");
    upgradeApp->add_option("CTRL", upgrade->controller, "Controller")->required();
    upgradeApp->add_option("IMAGE", upgrade->image, "Firmware image file")->required();
    upgradeApp
        ->add_option("--banks", upgrade->banks,
                     "Flash banks to write: 1 (bank 0, the default) or 2 (both, first the one the controller did not "
                     "start from)")
        ->type_name("N");
    commands.push_back({upgradeApp, [upgrade](Session &s, const Printer &p) { return RunUpgrade(s, p, *upgrade); }});
}

}  // namespace xqraid
