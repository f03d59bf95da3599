// Running a helper program (fusermount3) from the daemon: without a shell, so that a mount path is an
// argument of its own and never part of a command line that a shell would read.
#pragma once

#include <string>
#include <vector>

namespace xqsimd {

// Runs words[0], found on PATH, with words as its argument vector, its output and errors discarded,
// and waits for it; true when it exited with 0.
bool RunQuietly(const std::vector<std::string> &words);

}  // namespace xqsimd
