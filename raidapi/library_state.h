// The library's state as a whole. Every piece of it that changes while the library runs is named here,
// with the layer that keeps it, and one reset puts all of it back as it was when the library was loaded:
// the log and reason callbacks (codehelp), the page size and the CRC table (codehelp), the candidate list, the drive
// wait time, the chip type and chip table, the controller table, the user-defined setting, the
// first-initialisation flag, the sequence ID and the journal's last failure (device_access), the LED values saved by an identify
// (cmd) and the upgrade progress (raidapi). Each piece stays in its own layer, where the code that uses
// it sees it; only the reset, at the top, reaches them all.
#pragma once

#include <xqraidapi.h>

// Puts the library's whole state back as the library was loaded, under the library lock. For tests and
// for an application that wants a clean start without reloading the library; XQInitAPISettings is
// still due before the next discovery.
XQRAIDAPI void ResetLibraryState();
