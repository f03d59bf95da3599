// Runs the built xqraid as a user would: a child process with the given arguments, standard input from
// /dev/null (not a terminal), and its standard output, standard error and exit code collected.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/temp_folder.h"

struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
    nlohmann::json Json() const { return nlohmann::json::parse(out); }
    // Standard output as one JSON object per line.
    std::vector<nlohmann::json> JsonLines() const;
    // The most memory the process held at once, in KiB.
    long maxResidentKiB = 0;
    // The lines of standard error.
    std::vector<std::string> ErrorLines() const;
};

ToolRun RunTool(const std::vector<std::string> &args);
// Any program, in the given folder.
ToolRun RunProgram(const std::string &program, const std::vector<std::string> &args, const std::string &folder);
