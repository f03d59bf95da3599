// The recovery journal of discovery's probes. Before the first protocol write to a drive's free sector,
// what the sector held and which drive it belongs to go into a journal entry that outlives the process,
// made durable; the entry goes once the sector is back. A process that dies in between (SIGKILL, a
// crash, a power cut) leaves the entry behind, and the next run that reaches the drive puts the sector
// back from it, but only while the sector still holds this library's own probe bytes: anything else
// there was written since by the drive's owner, and wins.
//
// Every function works on one drive, with that drive's lock held by the caller (so that no other
// process's live probe is taken for a crashed one), and keeps no state of its own: drives may be probed
// on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"
#include <xqraidapi.h>

// Longest entry name, with its terminator.
inline constexpr uint32_t kJournalNameSize = 96;

// The entry of a probe under way. Kept is false when there is none: before the backup, and on a
// platform that keeps no journal (its drives end with the process).
struct _JOURNAL_ENTRY {
    bool Kept;
    char Name[kJournalNameSize];
};

// What a replay did on one drive.
struct _JOURNAL_REPLAY {
    uint32_t Repaired;   // sectors put back from an entry
    uint32_t LeftAlone;  // entries kept because their sector was written since
};

// Replays the entries of the drive open as handle, whose identity is given, newest first: each whose
// sector still holds a probe sector of this library is written back and removed; one whose sector holds
// its backup already (the process died after the restore) is removed; any other is left alone. Each is
// reported through the log. False, with the reason, when the journal or an entry of the drive cannot be
// read, or a sector cannot be read or put back: the drive must not be probed then, since a backup taken
// now could be a dead probe's bytes. True with nothing done on a platform that keeps no journal.
XQRAIDAPI bool ReplayJournalOf(const char *driveName, XQDriveHandle handle, bool identityKnown,
                               const XQ_DRIVE_IDENTITY *identity, _JOURNAL_REPLAY *replay, char *reason,
                               size_t reasonSize);

// Journals the backup of a probe: sector lba (sectorSize bytes) of the drive held backup, and is about
// to receive protocol sectors for a controller of chip signature signature. False, with the reason,
// when the entry cannot be made durable (or the drive's identity is unknown, so no entry could name
// it): the drive must not be probed then. True without an entry on a platform that keeps no journal.
XQRAIDAPI bool KeepJournalEntry(const char *driveName, bool identityKnown, const XQ_DRIVE_IDENTITY *identity,
                                uint64_t lba, uint32_t sectorSize, uint32_t signature, const uint8_t *backup,
                                _JOURNAL_ENTRY *entry, char *reason, size_t reasonSize);

// Removes the entry of a probe whose sector is back, or whose drive answered as a controller (its free
// sector is the controller's channel, not a disk's data). A removal that fails is reported; the entry
// left behind finds the sector restored and goes at the next replay.
XQRAIDAPI void DropJournalEntry(const char *driveName, _JOURNAL_ENTRY *entry);
