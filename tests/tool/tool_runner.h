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
    // The lines of standard error.
    std::vector<std::string> ErrorLines() const;
};

ToolRun RunTool(const std::vector<std::string> &args);

