// The habits of a storage tool beside the program itself: the manual page says every subcommand and
// option that --help offers, and the bash completion offers what the tool takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <fstream>
#include <iterator>
#include <set>

#include "tool_runner.h"

namespace {

const std::vector<std::vector<std::string>> kSubcommands = {
    {"list"},
    {"show"},
    {"disk"},
    {"volume"},
    {"firmware"},
    {"create"},
    {"delete"},
    {"spare", "add"},
    {"spare", "delete"},
    {"rebuild", "priority"},
    {"rebuild", "progress"},
    {"standby"},
    {"smart"},
    {"identify"},
    {"alarm", "mute"},
    {"upgrade"},
    {"metrics"},
    {"monitor"},
    {"serve"},
    {"recover"},
    {"apply"},
};

std::string ReadAll(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The long options a help text offers, but the help option itself.
std::set<std::string> LongOptions(const std::string &help) {
    std::set<std::string> options;
    for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
        size_t end = at + 2;
        while (end < help.size() && ((help[end] >= 'a' && help[end] <= 'z') || help[end] == '-')) ++end;
        const std::string option = help.substr(at, end - at);
        if (option.size() > 2 && option != "--help") options.insert(option);
        at = end - 2;
    }
    return options;
}

// In a manual page a minus is written \-.
std::string Troff(const std::string &text) {
    std::string out;
    for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

TEST(ToolManual, EverySubcommandAndOptionOfTheHelpIsInThePage) {
    const std::string page = ReadAll(std::string(XQRAID_SOURCE_DIR) + "/xqraid.1");
    ASSERT_FALSE(page.empty());
    const ToolRun top = RunTool({"--help"});
    for (const std::string &option : LongOptions(top.out.substr(0, top.out.find("Subcommands:"))))
        EXPECT_NE(page.find(Troff(option)), std::string::npos) << "global option " << option;
    for (const std::vector<std::string> &subcommand : kSubcommands) {
        std::vector<std::string> args = subcommand;
        args.push_back("--help");
        const ToolRun help = RunTool(args);
        ASSERT_EQ(help.code, 0) << ::testing::PrintToString(subcommand) << help.err;
        const std::string name = subcommand.size() == 1 ? subcommand[0] : subcommand[0] + " " + subcommand[1];
        EXPECT_NE(page.find(name), std::string::npos) << "subcommand " << name;
        for (const std::string &option : LongOptions(help.out.substr(0, help.out.find("Controllers are named"))))
            EXPECT_NE(page.find(Troff(option)), std::string::npos) << name << " " << option;
        // A value is named for what it is (N, SECONDS, FILE), never as the text the tool reads it as.
        EXPECT_EQ(help.out.find(" TEXT"), std::string::npos) << name << "\n" << help.out;
    }
}

// Runs the completion function as bash does for the words typed so far (the last one being completed).
std::string Complete(const std::vector<std::string> &words) {
    std::string command =
        "bash -c 'source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _xqraid; "
        "echo \"${COMPREPLY[*]}\"' " XQRAID_SOURCE_DIR "/xqraid.bash-completion";
    for (const std::string &word : words) command += " '" + word + "'";
    std::FILE *pipe = ::popen(command.c_str(), "r");
    std::string out;
    for (int c; pipe && (c = std::fgetc(pipe)) != EOF;) out += static_cast<char>(c);
    if (pipe) ::pclose(pipe);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(ToolCompletion, SubcommandsOptionsAndNamedValues) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"xqraid", "cr"}, "create"},
        {{"xqraid", "--simulate", "re"}, "rebuild recover"},
        {{"xqraid", "spare", ""}, "add delete"},
        {{"xqraid", "rebuild", "pro"}, "progress"},
        {{"xqraid", "create", "sata-a:0", "--level", ""}, "raid0 raid1 span raid5"},
        {{"xqraid", "list", "--chip", "nv"}, "nvme-a"},
        {{"xqraid", "rebuild", "progress", "sata-a:0", "0", "--w"}, "--watch"},
        {{"xqraid", "--drive", "/dev/sdb", "identify", "sata-a:0", "1", "--se"}, "--seconds"},
        {{"xqraid", "upgrade", "sata-a:0", "0", "--ba"}, "--banks"},
        {{"xqraid", "--js"}, "--json"},
        {{"xqraid", "--simulate", "serve", "--allow"}, "--allow-changes --allow-host"},
        {{"xqraid", "serve", "--listen", "127"}, "127.0.0.1:9478"},
        {{"xqraid", "--simulate", "apply", "--p"}, "--plan --prune"},
        {{"xqraid", "ap"}, "apply"},
    };
    for (const auto &[words, expected] : cases) EXPECT_EQ(Complete(words), expected) << ::testing::PrintToString(words);
}

}  // namespace

namespace {

// Runs xqraid with its standard input and output on a terminal (util-linux's script gives it one), typing
// answer at the prompt; returns the exit status.
int RunOnTerminal(const std::string &arguments, const std::string &answer) {
    const std::string command = "printf '" + answer + "\\n' | script -qec '" + std::string(XQRAID_PATH) + " " +
                                arguments + "' /dev/null >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A destructive command asks on a terminal and goes on only for exactly the word it asks for.
TEST(ToolPrompt, OnlyTheWordAskedForConfirms) {
    if (std::system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "util-linux's script is missing";
    TempFolder folder;
    const std::string state = folder.Path() + "/state.json";
    const std::string remove = "--simulate --simulate-state " + state + " delete sata-a:0 0";
    ASSERT_EQ(RunTool({"--simulate", "--simulate-state", state, "list"}).code, 0);
    for (const char *answer : {"y", "YES", "yes please", ""}) {
        SCOPED_TRACE(std::string("answer '") + answer + "'");
        EXPECT_EQ(RunOnTerminal(remove, answer), 4);
        EXPECT_EQ(RunTool({"--simulate", "--simulate-state", state, "--json", "list"})
                      .Json()["controllers"][0]["volumes"]
                      .size(),
                  1u);
    }
    EXPECT_EQ(RunOnTerminal(remove, "yes"), 0);
    EXPECT_EQ(
        RunTool({"--simulate", "--simulate-state", state, "--json", "list"}).Json()["controllers"][0]["volumes"].size(),
        0u);
}
