// The tool's seam to the system it runs on: arguments, files by name, the terminal, programs it runs,
// and the requests to stop (signals on POSIX systems, console control events on Windows). host_posix.cpp
// and host_win32.cpp give the two forms; everything above them says the same words on both.
//
// Names of files are UTF-8 throughout the tool. On Windows they are opened through the wide API, so
// that names with spaces, drive letters, UNC forms and characters outside the ANSI code page all work;
// the drive names handed to the library stay as they are (its C API takes char names).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace xqraid::host {

// The program's arguments as UTF-8, the program's name left out (Windows: read again from the wide
// command line, since argv holds them in the ANSI code page).
std::vector<std::string> Arguments(int argc, char **argv);

// Readies standard output and error for the tool's UTF-8 text: on Windows a console is switched to
// UTF-8 (its output code page), so that names outside the ANSI code page show as they are; elsewhere
// nothing is needed.
void StartOutput();

// A path that opens the file of this UTF-8 name (std::ifstream, std::filesystem).
std::filesystem::path PathOf(const std::string &name);

// Whether standard input or output is a terminal (Windows: a console). On Windows a console output
// is switched to its escape sequences (virtual terminal processing) for the progress bar; one that
// cannot be is taken as no terminal, so that the bar is off.
bool InputIsTerminal();
bool OutputIsTerminal();

// Waits up to the given milliseconds for standard input to have something to read (or to fail);
// false when it has nothing yet.
bool InputReady(int milliseconds);

// What a name is, as stat sees it.
enum class Kind { Missing, Regular, Folder, BlockDevice, CharacterDevice, Pipe, Socket, Other };
struct FileFacts {
    Kind kind = Kind::Missing;
    uint64_t size = 0;
    std::string error;  // why it cannot be looked at (Missing)
};
FileFacts Look(const std::string &name);
const char *KindInWords(Kind kind);

// Why a drive named with --drive cannot be opened for reading and writing, or nothing. Without the
// rights to a drive, Windows says "access denied (run as Administrator)".
std::string DriveProblem(const std::string &name);

// Whether two names reach one drive or file.
bool SameDrive(const std::string &a, const std::string &b);

// The whole content of a regular file, read once, its size handed to checkSize before a byte is read;
// false with the reason (a pipe or device is refused rather than waited for, a folder has no content).
bool ReadRegularFile(const std::string &name, const std::function<void(uint64_t)> &checkSize,
                     std::vector<uint8_t> *content, std::string *reason);

// Writes the file of this name anew with the content, readable as such files usually are: under a
// temporary name beside it (its name and ".tmp-" and the process's number, which a collector of *.prom
// files does not read), then renamed over it, so that a reader sees the old file or the new one whole.
bool WriteFileReplacing(const std::string &name, const std::string &content, std::string *reason);

// The system's words for an error number (errno).
std::string ErrorText(int error);

// Why the program cannot be run as RunProgram runs it (found as the system's shell finds it: the path
// itself when it names a folder, else along PATH; on Windows in the current folder first, with the
// extensions of programs, .exe, .com, .bat and .cmd, when it has none), or nothing.
std::string ProgramProblem(const std::string &program);

// Runs the program with the arguments and the extra environment variables (NAME=VALUE) and waits for
// it: true when it ended with status 0. When it cannot be started at all, false with the reason in
// *reason; when the system found it but could not run it, the line "xqraid: WHO: cannot run PROGRAM:
// REASON" is said on standard error and the result is false.
bool RunProgram(const std::string &program, const std::vector<std::string> &arguments,
                const std::vector<std::string> &environment, const std::string &who, std::string *reason);

#ifdef _WIN32
// Runs this program again with the arguments, the input on its standard input, in a job that ends it
// after the seconds of processor time (or twice as many of waiting) and keeps it within the bytes of
// memory; its standard output in *output. True when it ended with status 0 within them. (POSIX
// systems fork instead.)
bool RunSelfLimited(const std::vector<std::string> &arguments, const std::string &input, unsigned seconds,
                    uint64_t bytes, std::string *output);
// Standard input and output as bytes, without the C runtime's line-end translation.
void BinaryStandardStreams();
// The content of a secret file (at most `most` bytes, and one more to tell a longer file), read through
// the handle whose security descriptor is checked, so that the check and the read are of one file. It is
// taken only when it is a regular file owned by this user (or by the Administrators group when the
// process runs elevated) whose access list lets no one but that owner, this user, SYSTEM and the
// Administrators group at it; otherwise false with the reason, naming who else may read it and how to mend it.
bool ReadOwnersFile(const std::string &name, size_t most, std::string *content, std::string *reason);
#endif

// The short name of a stop request as the tool reports it after "SIG" (INT, TERM, HUP; on Windows
// INT for Ctrl-C, BREAK for Ctrl-Break, TERM for the console's close, a logoff or a shutdown).
std::string SignalName(int signal);

// Starts a thread that the requests to stop never reach (POSIX: SIGINT, SIGTERM, SIGHUP and SIGQUIT
// blocked in it from its first instruction on), so that they go to the thread that acts on them. On
// Windows the console control events reach no thread of the program's but a handler's.
std::thread QuietThread(std::function<void()> run);

// Catches the requests to stop (SIGINT, SIGTERM, SIGHUP; Ctrl-C, Ctrl-Break, console close) while it
// lives, only noting that one came: for a command that ends on its own terms when asked to stop.
class InterruptCatcher {
public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher &) = delete;
    InterruptCatcher &operator=(const InterruptCatcher &) = delete;
    bool Interrupted() const;
};

// A long-running command's end on a request to stop (SIGINT, SIGTERM or SIGHUP; Ctrl-C, Ctrl-Break or
// the console's close). Made before the command starts its other threads: on POSIX systems the signals
// are blocked from then on in this thread and in every thread it starts, so that one thread alone
// takes them. Begin starts that taker, which calls stop once for the first request; End (or the
// destructor) ends it, whether or not a request came, and puts the signal mask back.
class StopWaiter {
public:
    StopWaiter();
    ~StopWaiter();
    StopWaiter(const StopWaiter &) = delete;
    StopWaiter &operator=(const StopWaiter &) = delete;
    void Begin(std::function<void()> stop);
    void End();

private:
    struct State;
    std::unique_ptr<State> m_State;
};

// Holds the requests to stop while the library probes drives. On POSIX systems the library holds the
// signals itself and this does nothing; on Windows a console control event that arrives meanwhile is
// noted and ends the process, as its default handler would, once the hold ends.
class ProbeHold {
public:
    ProbeHold();
    ~ProbeHold();
    ProbeHold(const ProbeHold &) = delete;
    ProbeHold &operator=(const ProbeHold &) = delete;
};

}  // namespace xqraid::host
