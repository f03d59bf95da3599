/*
 * Starts a program with fork and execv, gathers its two output streams through pipes, then waits
 * for it to end. RunTool is RunProgram with the xqraid path and no change of folder. The caller
 * blocks until both streams have closed and the child has exited; the parsing methods then work on
 * the collected text.
 */
#include "tool_runner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

namespace {

// A final newline adds no empty line, but blank lines inside stay: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

// Throws on a line that is not JSON, a blank one included.
std::vector<nlohmann::json> ToolRun::JsonLines() const {
    std::vector<nlohmann::json> objects;
    for (const std::string &line : SplitLines(out)) objects.push_back(nlohmann::json::parse(line));
    return objects;
}

std::vector<std::string> ToolRun::ErrorLines() const { return SplitLines(err); }

ToolRun RunTool(const std::vector<std::string> &args) { return RunProgram(XQRAID_PATH, args, ""); }

ToolRun RunProgram(const std::string &program, const std::vector<std::string> &args, const std::string &folder) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        const int input = ::open("/dev/null", O_RDONLY);
        ::dup2(input, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        // A relative program path is resolved after this change of folder. The caller sees 126
        // when the folder cannot be entered, 127 when execv fails.
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ToolRun run;
    // Both pipes are polled together: draining one first could deadlock once the child fills the
    // other.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the finished stream is left out.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    struct rusage usage = {};
    ::wait4(child, &status, 0, &usage);
    run.maxResidentKiB = usage.ru_maxrss;
    // Death by a signal follows the shell's convention: signal 9 gives 137.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
