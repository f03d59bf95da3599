// Shared pieces of the xqraid command-line tool: exit codes, the global options, and the one way a
// command ends in failure (a ToolError carrying the exit code and the line printed on standard error).
#pragma once

#include <string>
#include <vector>

namespace xqraid {

// Exit codes, documented in --help and the README.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,        // an operation on a controller failed
    kExitUsage = 2,         // bad options or values, or probing refused for safety
    kExitNoController = 3,  // no controller found, or the one named is not there
    kExitDeclined = 4,      // a destructive command was not confirmed
    kExitProblem = 5,       // monitor --oneshot found something wrong
};

// A command that cannot go on. main prints "xqraid: " and the message as one line on standard error
// and exits with the code. Thrown only inside the tool, never across the library's C boundary.
struct ToolError {
    int code;
    std::string message;
};

[[noreturn]] inline void Fail(int code, std::string message) { throw ToolError{code, std::move(message)}; }

// Options accepted before or after any subcommand.
struct GlobalOptions {
    bool json = false;
    bool yes = false;
    bool verbose = false;
    bool allDrives = false;
    bool simulate = false;
    bool realTime = false;
    std::string machineFile;  // --simulate=FILE; empty: the built-in machine
    std::string stateFile;    // --simulate-state FILE
    std::string controlFile;  // --simulate-control FILE: changes to the machine while the tool runs
    std::vector<std::string> drives;
    // Set for a command that probes nothing and, without --drive, acts on the drives that the recovery
    // journal names (recover).
    bool drivesFromJournal = false;
};

}  // namespace xqraid
