// What the parser accepts is what the manual page and the bash completion offer: every subcommand and
// every option of the tool's own parser is looked up in both, so neither can fall behind a new command
// or option. The completion is run in bash as a user's shell runs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "command_line.h"

namespace {

struct Subcommand {
    std::string path;                  // "spare add"
    std::vector<std::string> options;  // long names with their dashes, "--volume"
    bool leaf = true;
};

void Walk(const CLI::App &app, const std::string &prefix, std::vector<Subcommand> &out) {
    for (const CLI::App *sub : app.get_subcommands({})) {
        Subcommand entry;
        entry.path = prefix.empty() ? sub->get_name() : prefix + " " + sub->get_name();
        for (const CLI::Option *option : sub->get_options()) {
            if (option->get_group().empty()) continue;  // hidden
            for (const std::string &name : option->get_lnames())
                if (name != "help") entry.options.push_back("--" + name);
        }
        entry.leaf = sub->get_subcommands({}).empty();
        out.push_back(entry);
        Walk(*sub, entry.path, out);
    }
}

struct Parser {
    CLI::App app{"xqraid"};
    xqraid::GlobalOptions options;
    xqraid::Commands commands;
    std::vector<Subcommand> subcommands;
    std::vector<std::string> globals;
    Parser() {
        xqraid::BuildCommandLine(app, options, commands, "test");
        Walk(app, "", subcommands);
        for (const CLI::Option *option : app.get_options()) {
            if (option->get_group().empty()) continue;
            for (const std::string &name : option->get_lnames()) globals.push_back("--" + name);
        }
    }
};

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The manual page as a reader sees its words: roff's escaped dashes and font changes taken out.
std::string ManPageText() {
    std::string text = ReadFile(std::string(XQRAID_SOURCE_DIR) + "/xqraid.1");
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    text = std::regex_replace(text, std::regex(R"(^\.[A-Z]+ ?)", std::regex::multiline), "");
    text = std::regex_replace(text, std::regex("\""), "");
    return text;
}

bool HasWord(const std::string &text, const std::string &word) {
    const std::regex pattern("(^|[^-A-Za-z0-9])" + std::regex_replace(word, std::regex(R"([-.])"), R"(\$&)") +
                             "($|[^-A-Za-z0-9])");
    return std::regex_search(text, pattern);
}

// The words bash's completion offers after the given words of a command line and a word being typed.
std::set<std::string> Complete(const std::vector<std::string> &words, const std::string &current) {
    std::ostringstream script;
    script << "source '" << XQRAID_SOURCE_DIR << "/xqraid.bash-completion'; COMP_WORDS=(xqraid";
    for (const std::string &word : words) script << " '" << word << "'";
    script << " '" << current << "'); COMP_CWORD=" << words.size() + 1
           << "; _xqraid; printf '%s\\n' \"${COMPREPLY[@]}\"";
    std::set<std::string> offered;
    // The script goes through the environment to keep the quoting of popen's shell out of the way.
    setenv("XQ_COMPLETION_SCRIPT", script.str().c_str(), 1);
    FILE *pipe = popen("bash --norc --noprofile -c \"$XQ_COMPLETION_SCRIPT\"", "r");
    if (pipe == nullptr) return offered;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string word(line);
        while (!word.empty() && (word.back() == '\n' || word.back() == '\r')) word.pop_back();
        if (!word.empty()) offered.insert(word);
    }
    pclose(pipe);
    return offered;
}

std::vector<std::string> Words(const std::string &path) {
    std::istringstream in(path);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

TEST(ToolDocumented, EverySubcommandAndOptionIsInTheManualPage) {
    const Parser parser;
    const std::string man = ManPageText();
    ASSERT_FALSE(man.empty());
    ASSERT_GT(parser.subcommands.size(), 10u);
    for (const std::string &option : parser.globals) EXPECT_TRUE(HasWord(man, option)) << "global " << option;
    for (const Subcommand &sub : parser.subcommands) {
        EXPECT_NE(man.find(sub.path), std::string::npos) << "subcommand " << sub.path;
        for (const std::string &option : sub.options) EXPECT_TRUE(HasWord(man, option)) << sub.path << " " << option;
    }
}

TEST(ToolDocumented, BashCompletesEverySubcommandAndItsOptions) {
    const Parser parser;
    std::map<std::string, std::set<std::string>> children;
    for (const Subcommand &sub : parser.subcommands) {
        std::vector<std::string> words = Words(sub.path);
        const std::string name = words.back();
        words.pop_back();
        std::string parent;
        for (const std::string &word : words) parent += (parent.empty() ? "" : " ") + word;
        children[parent].insert(name);
    }
    for (const auto &[parent, names] : children) {
        const std::set<std::string> offered = Complete(Words(parent), "");
        for (const std::string &name : names)
            EXPECT_TRUE(offered.count(name)) << "after 'xqraid " << parent << "' bash does not offer " << name;
    }
    const std::set<std::string> top = Complete({}, "--");
    for (const std::string &option : parser.globals)
        EXPECT_TRUE(top.count(option)) << "bash does not offer the global " << option;
    for (const Subcommand &sub : parser.subcommands) {
        if (!sub.leaf) continue;
        const std::set<std::string> offered = Complete(Words(sub.path), "--");
        for (const std::string &option : sub.options)
            EXPECT_TRUE(offered.count(option)) << "after 'xqraid " << sub.path << "' bash does not offer " << option;
    }
}

}  // namespace
