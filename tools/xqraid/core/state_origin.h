// Which machine a simulated state was made from. A state file keeps the machine as the last run left
// it and wins over the machine description; a run that names another description would otherwise go
// on with the old machine without a word. Beside the state, FILE.machine records the description it
// started from (its content without passwords, as a fingerprint, and how it was named).
#pragma once

#include <string>

#include "tool.h"

namespace xqraid {

// Empty when the state file of the options may go on with the options' machine: no description named
// (a bare --simulate: the state is the whole machine), a state made from the same description (its
// passwords aside), or a state without a record of its origin. Otherwise the one line that says why not:
// the state would silently stand in for the description named.
std::string StateOriginConflict(const GlobalOptions &options);

// Records the options' machine beside their state file, written beside and renamed over the record.
bool WriteStateOrigin(const GlobalOptions &options, std::string *reason);

}  // namespace xqraid
