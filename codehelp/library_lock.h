// The scoped hold of the library's lock within the process. Every exported call that reads or changes
// the library's state (the chip type, the tables, the probe setting, the candidate list, the log
// callback, the saved LED values) holds it from its first step to its return, so that calls from
// several threads run one after another. The firmware upgrade's progress is read without it.
#pragma once

#include "platform.h"

class LibraryLock {
public:
    LibraryLock() { EnterLibrary(); }
    ~LibraryLock() { LeaveLibrary(); }
    LibraryLock(const LibraryLock &) = delete;
    LibraryLock &operator=(const LibraryLock &) = delete;
};
