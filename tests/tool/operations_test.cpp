// The commands that change a controller, run as a user runs them: each built and tested once the
// library has its operation.
#include <gtest/gtest.h>

#include "machines.h"
#include "tool_runner.h"

namespace {

}  // namespace
