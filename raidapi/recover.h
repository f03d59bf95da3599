// The repair of free sectors that a dead process's probe left holding protocol bytes, without a
// discovery: the drives are opened, locked and replayed exactly as discovery replays each drive before
// its probe, on the free sector and sector size that discovery's own placement finds for the drive now.
#pragma once

#include "recovery_journal.h"
#include <xqraidapi.h>

// Replays the journal on the candidate drives when XQSetCandidateDriveList named some, else on the
// drives that the journal's believed entries name (they were probed on a user's request once already;
// the platform's other drives are not opened). Each entry's outcome, and each drive that could not be
// opened, locked or replayed, goes to the log and, when sink is given, to its report; total receives
// the counts. False when the journal cannot be read or a drive with entries could not be dealt with.
XQRAIDAPI bool RecoverFromJournal(const _JOURNAL_SINK *sink, _JOURNAL_REPLAY *total);
