// The firmware upgrade as the tool runs it: the image read and shown (size, SHA-256, the header's
// fields) before anything is asked, the library's upgrade under a hold of the termination signals, and
// a verdict on the flash banks however it ended: finished, failed, or stopped by a signal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "printer.h"
#include "session.h"

namespace xqraid {

struct UpgradeArgs {
    std::string controller;
    std::string image;
    std::string banks = "1";
};

int RunUpgrade(Session &session, const Printer &printer, const UpgradeArgs &args);

// How an upgrade run ended, as far as the tool can know it: the library says only whether every bank
// was written and read back, and how far its progress came. One bank is bank 0; two are written in
// turn, first the bank the controller did not start from and then, only when that one read back right,
// the bank it started from, each taking half of the progress.
struct UpgradeOutcome {
    uint8_t banks = 1;
    bool started = false;    // the library's upgrade was called
    bool succeeded = false;  // it said every bank was written and read back
    int percent = 0;         // its progress when it returned
    uint64_t bytes = 0;      // the image's size
    int signal = 0;          // a signal that arrived during the run (0: none)
};

// The verdict's lines: what each bank holds, what the controller loads at its next start, and what to
// run next (retry, for the given command line of the upgrade, or nothing left to do).
std::vector<std::string> UpgradeVerdict(const UpgradeOutcome &outcome, const std::string &runningVersion,
                                        const std::string &command);

// The command line that runs this upgrade again, with the global options that reach the same
// controller; words a shell would split or expand are quoted.
std::string UpgradeCommand(const GlobalOptions &options, const UpgradeArgs &args);

}  // namespace xqraid
