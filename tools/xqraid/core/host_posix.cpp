/*
 * Answers the tool's questions to its host with plain POSIX calls, turning errno into words
 * through strerror. Files are judged through the open descriptor where they are read, and replaced
 * by way of a temporary name where they are written. Stop requests are met in two ways:
 * InterruptCatcher sets a process-wide flag from a signal handler, while StopWaiter blocks the
 * signals and lets one thread take them with sigwait. Both save what was in force before and put
 * it back, so their lifetimes must nest and StopWaiter has to be made before other threads start.
 */
#include "host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xqraid::host {

// Needs argc of at least 1, since the range begins after the program's name.
std::vector<std::string> Arguments(int argc, char **argv) { return std::vector<std::string>(argv + 1, argv + argc); }

void StartOutput() {}

std::filesystem::path PathOf(const std::string &name) { return std::filesystem::path(name); }

bool InputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool OutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool InputReady(int milliseconds) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&input, 1, milliseconds);
    // A poll that fails counts as ready, so that the caller's read meets the error. One cut short
    // by a signal counts as not ready, which gives the caller a chance to look at its stop flag.
    return ready > 0 || (ready < 0 && errno != EINTR);
}

namespace {

Kind KindOf(mode_t mode) {
    return S_ISREG(mode)    ? Kind::Regular
           : S_ISDIR(mode)  ? Kind::Folder
           : S_ISBLK(mode)  ? Kind::BlockDevice
           : S_ISCHR(mode)  ? Kind::CharacterDevice
           : S_ISFIFO(mode) ? Kind::Pipe
           : S_ISSOCK(mode) ? Kind::Socket
                            : Kind::Other;
}

}  // namespace

FileFacts Look(const std::string &name) {
    FileFacts facts;
    struct stat info {};
    // stat follows links, so a link is judged by what it points to. On failure the kind keeps its
    // default, Missing, whatever the reason was.
    if (::stat(name.c_str(), &info) != 0) {
        facts.error = std::strerror(errno);
        return facts;
    }
    facts.kind = KindOf(info.st_mode);
    facts.size = static_cast<uint64_t>(info.st_size);
    return facts;
}

std::string DriveProblem(const std::string &name) {
    struct stat info;
    if (::stat(name.c_str(), &info) != 0 || ::access(name.c_str(), R_OK | W_OK) != 0) return std::strerror(errno);
    // A folder can pass both checks above, so it is refused separately with the system's own
    // words.
    if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
    return std::string();
}

bool SameDrive(const std::string &a, const std::string &b) {
    if (a == b) return true;
    struct stat first, second;
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    // Two device nodes of one drive can have different inodes, so block devices are compared by
    // the device number they stand for. Other files are the same when file system and inode agree,
    // as with hard links.
    if (S_ISBLK(first.st_mode) && S_ISBLK(second.st_mode)) return first.st_rdev == second.st_rdev;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool ReadRegularFile(const std::string &name, const std::function<void(uint64_t)> &checkSize,
                     std::vector<uint8_t> *content, std::string *reason) {
    // Without blocking, so that a pipe nobody writes to is refused rather than waited for.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    // Closes the descriptor on every way out, also when checkSize throws.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // The type and size are asked of the open descriptor, not of the name, so they belong to the
    // file that is read even if the name is given to another one meanwhile.
    if (::fstat(fd, &st) != 0) {
        *reason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *reason = std::string("not a regular file (") + KindInWords(KindOf(st.st_mode)) + ")";
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Comes before the allocation. Since it returns nothing, throwing is its one way to stop the
    // read.
    checkSize(size);
    content->assign(static_cast<size_t>(size), 0);
    size_t got = 0;
    while (got < content->size()) {
        const ssize_t n = ::read(fd, content->data() + got, content->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *reason = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    uint8_t more = 0;
    // The size must still be true at the end. If a file of 4096 bytes shrinks to 4000, the loop
    // stops with got at 4000; if it grew, the read of one more byte returns 1. Both are refused.
    if (got != content->size() || ::read(fd, &more, 1) != 0) {
        *reason = "changed while it was read";
        return false;
    }
    return true;
}

bool WriteFileReplacing(const std::string &name, const std::string &content, std::string *reason) {
    const std::string temporary = name + ".tmp-" + std::to_string(::getpid());
    // O_TRUNC reuses a leftover of the same name, and O_NOFOLLOW makes the open fail when that
    // name is a link.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *reason = temporary + ": " + std::strerror(errno);
        return false;
    }
    int failure = 0;
    for (size_t at = 0; at < content.size() && failure == 0;) {
        const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing is turned into EIO, or the loop would never end.
        if (n <= 0)
            failure = n < 0 ? errno : EIO;
        else
            at += static_cast<size_t>(n);
    }
    // close can report a write error that came late, so its result counts before the rename. The
    // first failure is the one kept for the message.
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), name.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        *reason = name + ": " + std::strerror(failure);
        return false;
    }
    return true;
}

std::string ErrorText(int error) { return std::strerror(error); }

std::string ProgramProblem(const std::string &program) {
    // Gives the reason a path cannot be run, or an empty string when it can.
    auto judge = [](const std::string &path) -> std::string {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return std::strerror(errno);
        if (S_ISDIR(info.st_mode)) return "a folder, not a program";
        if (!S_ISREG(info.st_mode)) return "not a regular file";
        if (::access(path.c_str(), X_OK) != 0) return "not executable";
        return std::string();
    };
    if (program.empty()) return "no program named";
    if (program.find('/') != std::string::npos) return judge(program);
    const char *path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::string first;
    // The bound is "<=" so that an empty last entry is seen too: "/usr/bin:" has 9 characters, and
    // the second round starts at 9 with an empty folder, which means the current one.
    for (size_t at = 0; at <= folders.size();) {
        const size_t end = std::min(folders.find(':', at), folders.size());
        const std::string folder = folders.substr(at, end - at);
        const std::string problem = judge((folder.empty() ? "." : folder) + "/" + program);
        if (problem.empty()) return problem;
        // A plain "no such file" is expected in most folders and not kept. The first other reason,
        // such as "not executable", says more than "not found on PATH".
        if (first.empty() && problem != std::strerror(ENOENT)) first = problem;
        at = end + 1;
    }
    return first.empty() ? "not found on PATH" : first;
}

bool RunProgram(const std::string &program, const std::vector<std::string> &arguments,
                const std::vector<std::string> &environment, const std::string &who, std::string *reason) {
    // Holds pointers into the caller's strings, which must stay unchanged until the exec.
    std::vector<const char *> argv{program.c_str()};
    for (const std::string &argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    if (child == 0) {
        // Runs in the child, so the parent's environment stays as it was. putenv keeps the pointer
        // itself, and the strings live until the exec.
        for (const std::string &variable : environment) ::putenv(const_cast<char *>(variable.c_str()));
        ::execvp(program.c_str(), const_cast<char *const *>(argv.data()));
        // execvp returns only when it failed. The parent then sees status 127 and returns false
        // with an empty reason, as the line has been said here.
        std::fprintf(stderr, "xqraid: %s: cannot run %s: %s\n", who.c_str(), program.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    reason->clear();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// sigabbrev_np is a GNU extension giving SIGTERM as "TERM". It returns null for a number that is
// no signal, so a real one must be passed.
std::string SignalName(int signal) { return sigabbrev_np(signal); }

std::thread QuietThread(std::function<void()> run) {
    // The new thread inherits the mask in force when it is created: block first, so that no signal can
    // reach it in the moment before it would block them itself, then give the caller its own back.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    std::thread thread(std::move(run));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

namespace {

// Set by SIGINT, SIGTERM or SIGHUP while a catcher lives.
volatile std::sig_atomic_t g_Interrupted = 0;

// Only stores to a sig_atomic_t, which a signal handler may do at any moment.
void OnInterrupt(int) { g_Interrupted = 1; }

constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP};
// One set of saved handlers for the process: a second catcher inside the first would overwrite it
// with OnInterrupt, so one may live at a time.
struct sigaction g_Previous[std::size(kCaughtSignals)];

}  // namespace

InterruptCatcher::InterruptCatcher() {
    // Cleared before the handlers are in place, so that a signal arriving at once is not lost.
    g_Interrupted = 0;
    struct sigaction action = {};
    // sa_flags stays 0, without SA_RESTART, so a waiting call such as InputReady's poll returns
    // with EINTR.
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kCaughtSignals); ++i) ::sigaction(kCaughtSignals[i], &action, &g_Previous[i]);
}

InterruptCatcher::~InterruptCatcher() {
    for (size_t i = 0; i < std::size(kCaughtSignals); ++i) ::sigaction(kCaughtSignals[i], &g_Previous[i], nullptr);
}

bool InterruptCatcher::Interrupted() const { return g_Interrupted != 0; }

struct StopWaiter::State {
    sigset_t signals, previous;
    std::thread thread;
    bool ended = false;
};

StopWaiter::StopWaiter() : m_State(std::make_unique<State>()) {
    sigemptyset(&m_State->signals);
    // SIGUSR1 is blocked as well: unblocked, End's wake-up would end the process by its default
    // action.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&m_State->signals, signal);
    pthread_sigmask(SIG_BLOCK, &m_State->signals, &m_State->previous);
}

StopWaiter::~StopWaiter() { End(); }

void StopWaiter::Begin(std::function<void()> stop) {
    // The signal set is copied into the thread, which thus never touches m_State. stop runs on
    // this thread and must not call End, which would join the thread to itself.
    m_State->thread = std::thread([signals = m_State->signals, stop = std::move(stop)] {
        int received = 0;
        sigwait(&signals, &received);
        // SIGUSR1 is End's, which only wakes the thread.
        if (received != SIGUSR1) stop();
    });
}

void StopWaiter::End() {
    // Makes the destructor's call harmless after an explicit End.
    if (m_State->ended) return;
    m_State->ended = true;
    // The taker may still wait when the command ended otherwise.
    if (m_State->thread.joinable()) {
        pthread_kill(m_State->thread.native_handle(), SIGUSR1);
        m_State->thread.join();
    }
    // A mask belongs to a thread, so End must run on the thread that made the waiter.
    pthread_sigmask(SIG_SETMASK, &m_State->previous, nullptr);
}

ProbeHold::ProbeHold() {}

ProbeHold::~ProbeHold() {}

}  // namespace xqraid::host
