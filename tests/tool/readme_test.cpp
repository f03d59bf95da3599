// The README's walk-through of xqraid works as printed: every command of its session is run as a
// newcomer runs it, in a folder of its own with the examples beside it, and prints what the README
// shows. A line "..." stands for lines left out; lines only a terminal shows (a progress bar, the
// question of a destructive command, answered with --yes here) are not looked for, nor blank lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tool_runner.h"

namespace {

struct Step {
    std::string command;
    std::vector<std::string> expected;
};

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The commands and their output in the code blocks of the README's section on xqraid.
std::vector<Step> Walkthrough(const std::string &readme) {
    const size_t start = readme.find("## The command-line tool `xqraid`");
    const size_t end = readme.find("\n## ", start + 1);
    std::vector<Step> steps;
    bool inBlock = false;
    for (const std::string &line : Lines(readme.substr(start, end - start))) {
        if (line.rfind("```", 0) == 0) {
            inBlock = !inBlock;
            continue;
        }
        if (!inBlock) continue;
        if (line.rfind("$ ", 0) == 0)
            steps.push_back({line.substr(2), {}});
        else if (!steps.empty() && !line.empty())
            steps.back().expected.push_back(line);
    }
    return steps;
}

bool TerminalOnly(const std::string &line) {
    return line.find("[#") != std::string::npos || line.find("Type 'yes' to go on") != std::string::npos;
}

TEST(ToolReadme, TheWalkthroughWorksAsPrinted) {
    std::ifstream in(XQ_README_PATH);
    const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<Step> steps = Walkthrough(readme);
    ASSERT_GE(steps.size(), 6u) << "no walk-through found";
    TempFolder folder;
    std::filesystem::create_directory(folder.Path() + "/examples");
    for (const char *example : {"degraded.json", "desired.yaml", "target_raid_config.json"})
        std::filesystem::copy_file(std::filesystem::path(XQ_README_PATH).parent_path() / "examples" / example,
                                   folder.Path() + "/examples/" + example);
    int lastCode = 0;
    for (const Step &step : steps) {
        std::vector<std::string> words;
        std::istringstream split(step.command);
        for (std::string word; split >> word;)
            words.push_back(word == "/tmp/machine.json" ? folder.Path() + "/machine.json" : word);
        if (words.size() >= 2 && words[words.size() - 2] == "|" && words.back() == "cat")
            words.resize(words.size() - 2);
        ToolRun run;
        if (words[0] == "echo" && words[1] == "$?") {
            run.code = 0;
            run.out = std::to_string(lastCode) + "\n";
        } else if (words[0] == "xqraid") {
            words.erase(words.begin());
            bool asks = false;
            for (const std::string &line : step.expected) asks |= line.find("Type 'yes'") != std::string::npos;
            if (asks) words.push_back("--yes");
            run = RunProgram(XQRAID_PATH, words, folder.Path());
        } else if (words[0] == "xqraid-sim") {
#if defined(XQRAID_SIM_PATH)
            words.erase(words.begin());
            run = RunProgram(XQRAID_SIM_PATH, words, folder.Path());
#else
            GTEST_SKIP() << "xqraid-sim is not built here (no libfuse3)";
#endif
        } else {
            FAIL() << "a command the walk-through test does not know: " << step.command;
        }
        lastCode = run.code;
        // Each line shown must come, in order; "..." lets lines pass; without one, nothing else may come.
        // Blank lines are not compared: in the README they also part one command from the next.
        std::vector<std::string> actual;
        for (const std::string &line : Lines(run.out))
            if (!line.empty()) actual.push_back(line);
        size_t at = 0;
        bool elided = false;
        for (const std::string &line : step.expected) {
            // Where a terminal shows a bar, the lines a pipe gets instead may come.
            if (TerminalOnly(line)) {
                elided = true;
                continue;
            }
            if (line.find_first_not_of(' ') != std::string::npos && line.substr(line.find_first_not_of(' ')) == "...") {
                elided = true;
                continue;
            }
            while (elided && at < actual.size() && actual[at] != line) ++at;
            ASSERT_LT(at, actual.size()) << step.command << ": missing \"" << line << "\"\n" << run.out << run.err;
            EXPECT_EQ(actual[at], line) << step.command << "\n" << run.out;
            ++at;
            elided = false;
        }
        if (!elided) {
            EXPECT_EQ(at, actual.size()) << step.command << ": more than the README shows\n" << run.out;
        }
    }
}

// The README's list of JSON fields names every field the tool prints: each key of a controller, a disk
// port, a volume, the firmware information and an upgrade's object is in its entry of the list.
TEST(ToolReadme, TheJsonFieldListNamesWhatIsPrinted) {
    std::ifstream in(XQ_README_PATH);
    const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t section = readme.find("### JSON output");
    ASSERT_NE(section, std::string::npos);
    auto entry = [&](const std::string &start) {
        const size_t at = readme.find("\n- " + start, section);
        EXPECT_NE(at, std::string::npos) << start;
        return readme.substr(at, readme.find("\n- ", at + 1) - at);
    };
    auto expectListed = [](const nlohmann::json &object, const std::string &listed, const std::string &what) {
        for (const auto &[key, value] : object.items())
            EXPECT_NE(listed.find("`" + key + "`") == std::string::npos ? listed.find("\"" + key + "\"") : 0,
                      std::string::npos)
                << what << ": " << key << " is not in the README's list";
    };
    const ToolRun shown = RunTool({"--simulate", "--json", "show", "sata-a:0"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    const nlohmann::json controller = shown.Json()["controllers"][0];
    expectListed(controller, entry("CONTROLLER:") + entry("`list`"), "CONTROLLER");
    expectListed(controller["disks"][0], entry("DISK:"), "DISK");
    expectListed(controller["volumes"][0], entry("VOLUME:"), "VOLUME");
    expectListed(controller["firmware"], entry("FIRMWARE:"), "FIRMWARE");
#if defined(XQRAID_SIM_IMAGE_PATH)
    TempFolder folder;
    ASSERT_EQ(std::system((std::string(XQRAID_SIM_IMAGE_PATH) + " --drive sim0 --size 1024 --output " + folder.Path() +
                           "/sim0.fw >/dev/null")
                              .c_str()),
              0);
    const ToolRun upgraded =
        RunTool({"--simulate", "--json", "--yes", "upgrade", "sata-a:0", folder.Path() + "/sim0.fw"});
    ASSERT_EQ(upgraded.code, 0) << upgraded.err;
    const std::string listed = entry("`identify`");
    expectListed(upgraded.Json(), listed, "upgrade");
    expectListed(upgraded.Json()["header"], listed, "upgrade header");
#endif
}

}  // namespace
