// What a user may hand the tool that is no ordinary input: files that are not images, numbers that are
// not numbers of seconds, and signals in the middle of a flash bank being written.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "commands.h"
#include "run_program.h"
#include "signal_hold.h"
#include "tool_runner.h"

namespace {

TEST(ToolHostileFiles, AnUpgradeReadsARegularFileOnlyAndChecksItsSizeFirst) {
    TempFolder folder;
    const std::string sparse = folder.File("huge.fw");
    {
        const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
    }
    const std::string pipe = folder.File("pipe.fw");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string line;
    } cases[] = {
        {"/dev/zero", "firmware image /dev/zero: not a regular file (a character device)"},
        {folder.Path(), "firmware image " + folder.Path() + ": not a regular file (a folder)"},
        {pipe, "firmware image " + pipe + ": not a regular file (a pipe)"},
        {sparse, "firmware image " + sparse + ": 1073741824 bytes, larger than the 16 MiB an image may have"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const ToolRun run = RunTool({"--simulate", "--yes", "upgrade", "sata-a:0", c.path});
        EXPECT_EQ(run.code, 2);
        ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
        EXPECT_EQ(run.ErrorLines()[0], "xqraid: " + c.line);
        // Refused before its content is read: nothing like the file's size is ever held.
        EXPECT_LT(run.maxResidentKiB, 512 * 1024);
    }
}

TEST(ToolHostileNumbers, WatchIntervalsAreFiniteSecondsWithinTheirRange) {
    const std::string range = std::string(xqraid::kIntervalRange) + " seconds";
    const struct {
        std::string interval;
        std::string error;  // empty: taken
    } cases[] = {
        {"nan", "--interval 'nan': not a number of seconds"},
        {"inf", "--interval 'inf': not a number of seconds"},
        {"-inf", "--interval '-inf': not a number of seconds"},
        {"1e300", "--interval 1e300: out of range (" + range + ")"},
        {"1e-300", "--interval 1e-300: out of range (" + range + ")"},
        {"1e999", "--interval '1e999': not a number of seconds"},
        {"0", "--interval 0: out of range (" + range + ")"},
        {"-1", "--interval -1: out of range (" + range + ")"},
        {"86401", "--interval 86401: out of range (" + range + ")"},
        {"0x10", "--interval '0x10': not a number of seconds"},
        {" 5", "--interval ' 5': not a number of seconds"},
        {"5s", "--interval '5s': not a number of seconds"},
        {"", "--interval '': not a number of seconds"},
        {"0.5", ""},
        {"86400", ""},
        {"1e1", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("--interval '" + c.interval + "'");
        for (const std::vector<std::string> &command :
             {std::vector<std::string>{"monitor", "--count", "2"},
              std::vector<std::string>{"rebuild", "progress", "sata-a:0", "0", "--watch"}}) {
            std::vector<std::string> args = {"--simulate"};
            args.insert(args.end(), command.begin(), command.end());
            args.insert(args.end(), {"--interval", c.interval});
            const ToolRun run = RunTool(args);
            if (c.error.empty()) {
                EXPECT_EQ(run.err.find("--interval"), std::string::npos) << run.err;
                continue;
            }
            EXPECT_EQ(run.code, 2);
            ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
            EXPECT_EQ(run.ErrorLines()[0], "xqraid: " + c.error);
        }
    }
    // The other durations: a watch's timeout and an identify's length, where 1e300 seconds of 0.2 s
    // steps would never end.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } durations[] = {
        {{"rebuild", "progress", "sata-a:0", "0", "--watch", "--timeout", "nan"},
         "--timeout 'nan': not a number of seconds"},
        {{"rebuild", "progress", "sata-a:0", "0", "--watch", "--timeout", "1e300"},
         "--timeout 1e300: out of range (0 to 604800 seconds)"},
        {{"identify", "sata-a:0", "1", "--seconds", "inf"}, "--seconds 'inf': not a number of seconds"},
        {{"identify", "sata-a:0", "1", "--seconds", "1e300"}, "--seconds 1e300: out of range (0 to 86400 seconds)"},
        {{"identify", "sata-a:0", "1", "--seconds", "-0.5"}, "--seconds -0.5: out of range (0 to 86400 seconds)"},
        {{"serve", "--interval", "nan"}, "'nan': not a number of seconds"},
        {{"serve", "--interval", "1e-300"}, "1e-300: out of range (0.01 to 86400 seconds)"},
    };
    for (const auto &c : durations) {
        SCOPED_TRACE(c.error);
        if (c.args[0] == "serve") {
            // CLI11 reads the number itself, after the check.
            const ToolRun run = RunTool({"--simulate", "serve", "--interval", c.args.back()});
            EXPECT_EQ(run.code, 2);
            EXPECT_EQ(run.err, "xqraid: --interval: " + c.error + " (see xqraid --help)\n");
            continue;
        }
        std::vector<std::string> args = {"--simulate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err, "xqraid: " + c.error + "\n");
    }
}

std::string ReadAll(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The range a watch interval may have is said the same in --help and in the manual page.
TEST(ToolHostileNumbers, TheManualPageGivesTheRangesThatHelpGives) {
    const std::string page = ReadAll(std::string(XQRAID_SOURCE_DIR) + "/xqraid.1");
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{"monitor", "--help"}, std::vector<std::string>{"rebuild", "progress", "--help"},
          std::vector<std::string>{"serve", "--help"}}) {
        SCOPED_TRACE(command[0]);
        const ToolRun help = RunTool(command);
        ASSERT_EQ(help.code, 0) << help.err;
        EXPECT_NE(help.out.find(xqraid::kIntervalRange), std::string::npos) << help.out;
    }
    // In the page each watch's interval and the range stand together.
    for (const std::string &where :
         {std::string(".B monitor"), std::string("rebuild progress"), std::string(".B serve")}) {
        SCOPED_TRACE(where);
        const size_t at = page.find(where);
        ASSERT_NE(at, std::string::npos);
        const size_t next = page.find(".TP", at);
        EXPECT_NE(page.substr(at, next - at).find(xqraid::kIntervalRange), std::string::npos);
    }
}

std::atomic<int> g_Delivered{0};
void CountDelivery(int) { g_Delivered.fetch_add(1); }

// A signal that arrives while a bank is written is said once and takes effect when the hold ends.
TEST(ToolSignalHold, ASignalWaitsForTheBankAndIsSaidOnce) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        struct sigaction counting {
        }, before{};
        counting.sa_handler = CountDelivery;
        sigemptyset(&counting.sa_mask);
        ASSERT_EQ(sigaction(signal, &counting, &before), 0);
        g_Delivered = 0;
        std::vector<std::string> said;
        {
            xqraid::SignalHold hold("upgrade in progress; the signal takes effect when the bank is written",
                                    [&](const std::string &line) { said.push_back(line); });
            // Sent to the process twice, as a user pressing Ctrl-C again would.
            ::kill(::getpid(), signal);
            ::kill(::getpid(), signal);
            while (hold.Arrived() == 0) std::this_thread::yield();
            EXPECT_EQ(hold.Arrived(), signal);
            EXPECT_EQ(g_Delivered.load(), 0) << "not while the bank is written";
        }
        EXPECT_EQ(g_Delivered.load(), 1) << "once the bank is written";
        EXPECT_EQ(said,
                  std::vector<std::string>{"upgrade in progress; the signal takes effect when the bank is written"});
        sigaction(signal, &before, nullptr);
    }
    // Without a signal the hold ends without raising one.
    g_Delivered = 0;
    {
        xqraid::SignalHold hold("x", [](const std::string &) {});
    }
    EXPECT_EQ(g_Delivered.load(), 0);
}

// The daemon's helper runs without a shell: a mount path full of a shell's syntax reaches the helper as
// one argument, unchanged, and runs nothing.
TEST(ToolHostileFiles, TheDaemonsHelperGetsTheMountPathAsOneArgument) {
    TempFolder folder;
    const std::string planted = folder.Path() + "/planted";
    const std::string path = folder.Path() + "/mnt'; touch " + planted + "; echo '$(touch " + planted + ")";
    EXPECT_TRUE(xqsimd::RunQuietly({"sh", "-c", "[ \"$1\" = \"$2\" ] && [ $# -eq 2 ]", "sh", path, path}));
    EXPECT_FALSE(std::filesystem::exists(planted));
    EXPECT_FALSE(xqsimd::RunQuietly({"false"}));
    EXPECT_FALSE(xqsimd::RunQuietly({"xq-no-such-program"}));
}

// The hold's thread is the tool's second one, from before discovery; the progress thread its third,
// from the moment the upgrade begins to write: while both run, the upgrade is writing a bank.
bool UpgradeHolding(pid_t pid) {
    size_t tasks = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        (void)entry;
        ++tasks;
    }
    return tasks >= 3;
}

// The tool itself, killed with SIGTERM in the middle of an upgrade on the host's clock: it says so once,
// ends by that signal only once the banks are written, and the saved state holds the new firmware.
TEST(ToolSignalHold, AnUpgradeEndsByTheSignalOnceItsBanksAreWritten) {
    TempFolder folder;
    const std::string image = folder.Path() + "/sim0.fw";
    ASSERT_EQ(std::system((std::string(XQRAID_SIM_IMAGE_PATH) +
                           " --drive sim0 --size 1024 --version 0x00ABCDEF --output " + image + " >/dev/null")
                              .c_str()),
              0);
    const std::string state = folder.Path() + "/state.json";
    const std::string errors = folder.Path() + "/err";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = ::open("/dev/null", O_WRONLY), err = ::open(errors.c_str(), O_WRONLY | O_CREAT, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execl(XQRAID_PATH, XQRAID_PATH, "--simulate", "--real-time", "--simulate-state", state.c_str(), "--yes",
                "upgrade", "sata-a:0", image.c_str(), "--banks", "2", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    bool sent = false;
    // 4 pages of 100 ms per bank, written and read back: the hold lasts more than a second.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (!sent && UpgradeHolding(child)) {
            ::kill(child, SIGTERM);
            ::kill(child, SIGTERM);
            sent = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(sent) << "the upgrade ended before it was seen";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    // Said once, then the progress lines, each tenth at most once.
    const std::string said = ReadAll(errors);
    const std::string line = "xqraid: upgrade in progress; the signal takes effect when the banks are written\n";
    EXPECT_EQ(said.find(line), 0u) << said;
    EXPECT_EQ(said.find(line, 1), std::string::npos) << said;
    EXPECT_NE(said.find("sata-a:0 upgrade: 100%"), std::string::npos) << said;
    const ToolRun after = RunTool({"--simulate", "--simulate-state", state, "--json", "firmware", "sata-a:0"});
    ASSERT_EQ(after.code, 0) << after.err;
    EXPECT_EQ(after.Json()["firmware"]["chip_value"], 0x00ABCDEF) << after.out;
}

}  // namespace
