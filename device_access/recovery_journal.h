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

// What became of one journal entry in a replay.
inline constexpr uint32_t kEntryPutBack = 0;     // its sector held probe bytes and was written back; removed
inline constexpr uint32_t kEntryFoundBack = 1;   // its sector held the saved bytes already; removed
inline constexpr uint32_t kEntryKept = 2;        // its sector holds something else: kept, moved aside
inline constexpr uint32_t kEntryIgnored = 3;     // not believed (its file, drive, sector or size); untouched
inline constexpr uint32_t kEntryIncomplete = 4;  // cut short before its probe began; removed, sector untouched
inline constexpr uint32_t kEntryFailed = 5;      // the journal, the drive or the sector failed; nothing done

// One entry's outcome, as a replay reports it. The texts live only for the report's call.
struct _JOURNAL_OUTCOME {
    const char *DriveName;
    const char *EntryName;  // empty when the failure is the drive's as a whole
    uint32_t Kind;          // kEntryPutBack ... kEntryFailed
    uint64_t LBA;           // the entry's sector, 0 when unknown
    const char *Text;       // the line that went to the log as well
};

// Where a replay reports each outcome besides the log; the report is optional (null).
struct _JOURNAL_SINK {
    void (*Report)(void *context, const _JOURNAL_OUTCOME *outcome);
    void *Context;
};

// What a replay did on one drive.
struct _JOURNAL_REPLAY {
    uint32_t Repaired;   // sectors put back from an entry
    uint32_t LeftAlone;  // entries kept (moved aside) because their sector was written since
    uint32_t Ignored;    // entries not believed, left as they are
    uint32_t Unplaced;   // of those, entries of this drive's own that name another sector than its free one
};

// Replays the entries of the drive open as handle, whose identity is given, newest first, on the
// drive's free sector and sector size as the library computes them now (sectorSize 0: they cannot be
// computed, so no entry is believed): each whose sector still holds a probe sector of this library is
// written back and removed; one whose sector holds its backup already (the process died after the
// restore) is removed; one whose sector holds neither is kept, under another name, since its bytes may
// be the owner's only copy. An entry is believed only when the journal's backend trusts its file and
// it names this drive, this sector and this sector size: an entry never chooses where to write. Each
// outcome goes to the log and, when sink is given, to its report. False, with the reason, when the
// journal or an entry of the drive cannot be read, or a sector cannot be read or put back: the drive
// must not be probed then, since a backup taken now could be a dead probe's bytes. True with nothing
// done on a platform that keeps no journal.
XQRAIDAPI bool ReplayJournalOf(const char *driveName, XQDriveHandle handle, bool identityKnown,
                               const XQ_DRIVE_IDENTITY *identity, uint32_t sectorSize, uint64_t freeSector,
                               const _JOURNAL_SINK *sink, _JOURNAL_REPLAY *replay, char *reason, size_t reasonSize);

// Whether the journal holds entries (not moved aside) of the drive with this identity: a repair reads
// nothing of a drive without any. False, with the reason, when the journal cannot be listed.
XQRAIDAPI bool JournalHasEntriesOf(const XQ_DRIVE_IDENTITY *identity, bool *any, char *reason, size_t reasonSize);

// The drives that the believed entries of the journal name, each once, in memory the caller deletes
// (kMaxDriveNameLength + 1 bytes a name), for a repair that was given no drives: they were probed on a
// user's request once already. Entries that are not believed are reported (through sink as well) and
// named no drive. False, with the reason, when the journal cannot be listed.
XQRAIDAPI bool JournalledDriveNames(char **names, uint32_t *count, const _JOURNAL_SINK *sink, char *reason,
                                    size_t reasonSize);

// Journals the backup of a probe: sector lba (sectorSize bytes) of the drive held backup, and is about
// to receive protocol sectors for a controller of chip signature signature. False, with the reason,
// when the entry cannot be made durable (or the drive's identity is unknown, so no entry could name
// it): the drive must not be probed then. True without an entry on a platform that keeps no journal.
XQRAIDAPI bool KeepJournalEntry(const char *driveName, bool identityKnown, const XQ_DRIVE_IDENTITY *identity,
                                uint64_t lba, uint32_t sectorSize, uint32_t signature, const uint8_t *backup,
                                _JOURNAL_ENTRY *entry, char *reason, size_t reasonSize);

// One probe's backup to journal among several (KeepJournalEntries): the arguments KeepJournalEntry
// takes, and on return whether the entry is kept, and why not.
struct _JOURNAL_BACKUP {
    const char *DriveName;
    bool IdentityKnown;
    const XQ_DRIVE_IDENTITY *Identity;
    uint64_t LBA;
    uint32_t SectorSize;
    uint32_t Signature;
    const uint8_t *Backup;
    _JOURNAL_ENTRY *Entry;
    bool Kept;
    char Reason[512];
};

// KeepJournalEntry for the probes of several distinct drives at once: every entry made durable by the
// time the call returns, the journal's folder synced once for all of them. backups[i].Kept says
// whether drive i may be probed. Failures are noted in the order of the backups.
XQRAIDAPI void KeepJournalEntries(_JOURNAL_BACKUP *backups, size_t count);

// Removes the entry of a probe whose sector is back, or whose drive answered as a controller (its free
// sector is the controller's channel, not a disk's data). A removal that fails is reported; the entry
// left behind finds the sector restored and goes at the next replay.
XQRAIDAPI void DropJournalEntry(const char *driveName, _JOURNAL_ENTRY *entry);
// DropJournalEntry for several drives at once (entries[i] of driveNames[i]; a null entry or one not
// kept is passed over), the removals made durable together; failures are reported in their order.
XQRAIDAPI void DropJournalEntries(const char *const *driveNames, _JOURNAL_ENTRY *const *entries, size_t count);

// The first failure of the journal since ForgetJournalFailure: an entry that could not be made, read or
// removed, or a journal that could not be listed, noted by the functions above as what became of the
// drive ("was not journalled") and why. A caller of discovery
// learns from it that drives went unprobed, or entries stayed, for the journal's sake rather than for
// want of a controller. Safe from any thread.
// A drive left unprobed for want of its lock (a lock file that cannot be opened or is no plain file)
// is noted the same way, since it, too, is no drive without a controller.
XQRAIDAPI void NoteJournalFailure(const char *driveName, const char *what, const char *reason);
XQRAIDAPI void ForgetJournalFailure();
XQRAIDAPI bool JournalFailed(char *reason, size_t reasonSize);
