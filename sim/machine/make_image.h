// The "make-image" command: writes a firmware image that a simulated controller accepts, for trying an
// upgrade end to end. A small program runs it on its own; the simulator's daemon can host it as a
// subcommand.
#pragma once

#include <cstdio>

namespace xqsim {

// Runs make-image with its arguments (argv[0] is the command's name); messages go to out and err.
// Returns the process exit status: 0 when the image was written, 1 on an error, 2 on a usage error.
int MakeImageCommand(int argc, const char *const *argv, std::FILE *out, std::FILE *err);

}  // namespace xqsim
