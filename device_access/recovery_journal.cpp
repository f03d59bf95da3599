#include "recovery_journal.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "codehelp.h"
#include "command_exchange.h"
#include "drive_access.h"
#include "handshake.h"
#include "log.h"

namespace {

// An entry, little-endian: a header, the drive's name (for the reports), the sector's bytes, and a
// checksum over all of them. An entry whose checksum does not match was cut short while it was written,
// which is before any protocol write, so its sector never changed.
constexpr uint32_t kEntryMagic = 0x454A5158u;  // "XQJE"
constexpr uint32_t kEntryFormat = 1;
constexpr uint32_t kMagicOffset = 0;
constexpr uint32_t kFormatOffset = 4;
constexpr uint32_t kKindOffset = 8;
constexpr uint32_t kVolumeOffset = 16;
constexpr uint32_t kObjectOffset = 24;
constexpr uint32_t kLBAOffset = 32;
constexpr uint32_t kSectorSizeOffset = 40;
constexpr uint32_t kSignatureOffset = 44;
constexpr uint32_t kGenerationOffset = 48;
constexpr uint32_t kDriveNameOffset = 56;
constexpr uint32_t kDriveNameBytes = 256;
constexpr uint32_t kDataOffset = kDriveNameOffset + kDriveNameBytes;
constexpr uint32_t kChecksumBytes = 8;
constexpr uint32_t kLargestEntry = kDataOffset + 4096 + kChecksumBytes;

// Restores are tried this often, this far apart, as the probe's own restore is.
constexpr uint32_t kRestoreAttempts = 3;
constexpr uint32_t kRestoreWaitMilliseconds = 100;

uint32_t EntrySize(uint32_t sectorSize) { return kDataOffset + sectorSize + kChecksumBytes; }

// FNV-1a: enough to tell a cut or damaged entry from a whole one.
uint64_t EntryChecksum(const uint8_t *bytes, uint32_t size) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

// The journal's first failure since it was last forgotten, for the caller of a discovery.
std::mutex g_FailureMutex;
bool g_Failed = false;
char g_FailureReason[512];

// Entry names: the drive's prefix, its generation, and ".entry"; an entry moved aside keeps its prefix
// and generation under ".aside", so that it is never replayed again and no new entry takes its name.
constexpr const char *kEntryTail = ".entry";
constexpr const char *kAsideTail = ".aside";

// The start of the names of one drive's entries; the generation and the tail follow it.
void DrivePrefix(const XQ_DRIVE_IDENTITY &identity, char *prefix, size_t size) {
    std::snprintf(prefix, size, "k%" PRIu32 "-%016" PRIx64 "-%016" PRIx64 "-", identity.Kind, identity.Volume,
                  identity.Object);
}

// The generation of an entry (aside: of an entry moved aside) whose name follows prefix; false for a
// name of another drive or not of the library's form. Without a prefix, any drive's.
bool GenerationOf(const char *name, const char *prefix, uint32_t *generation, bool *aside) {
    size_t length = 0;
    if (prefix != nullptr) {
        length = std::strlen(prefix);
        if (std::strncmp(name, prefix, length) != 0) return false;
    } else {
        const char *last = std::strrchr(name, '-');
        if (name[0] != 'k' || last == nullptr) return false;
        length = static_cast<size_t>(last - name) + 1;
    }
    unsigned value = 0;
    char tail[8] = {};
    if (std::sscanf(name + length, "%10u%7s", &value, tail) != 2) return false;
    *aside = std::strcmp(tail, kAsideTail) == 0;
    if (!*aside && std::strcmp(tail, kEntryTail) != 0) return false;
    *generation = value;
    return true;
}

struct _DRIVE_ENTRY {
    uint32_t Generation;
    bool Aside;
    char Name[kJournalNameSize];
};

// The entries of one drive (every drive's, without an identity), newest first, those moved aside
// among them, in memory the caller deletes; false when the journal cannot be listed.
bool ListEntriesOf(const XQ_DRIVE_IDENTITY *identity, _DRIVE_ENTRY **entries, uint32_t *count, char *reason,
                   size_t reasonSize) {
    *entries = nullptr;
    *count = 0;
    char prefix[64];
    if (identity != nullptr) DrivePrefix(*identity, prefix, sizeof(prefix));
    // Listed again with room for all when the journal grew past the first guess.
    uint32_t capacity = 16, listed = 0;
    char *names = nullptr;
    for (;;) {
        names = new (std::nothrow) char[static_cast<size_t>(capacity) * kJournalNameSize];
        if (names == nullptr) {
            std::snprintf(reason, reasonSize, "out of memory");
            return false;
        }
        if (!JournalList(names, kJournalNameSize, capacity, &listed, reason, reasonSize)) {
            delete[] names;
            return false;
        }
        if (listed <= capacity) break;
        delete[] names;
        capacity = listed;
    }
    _DRIVE_ENTRY *mine = new (std::nothrow) _DRIVE_ENTRY[listed + 1];
    if (mine == nullptr) {
        delete[] names;
        std::snprintf(reason, reasonSize, "out of memory");
        return false;
    }
    for (uint32_t i = 0; i < listed; ++i) {
        const char *name = names + static_cast<size_t>(i) * kJournalNameSize;
        _DRIVE_ENTRY &entry = mine[*count];
        if (!GenerationOf(name, identity != nullptr ? prefix : nullptr, &entry.Generation, &entry.Aside)) continue;
        std::snprintf(entry.Name, sizeof(entry.Name), "%s", name);
        ++*count;
    }
    delete[] names;
    std::sort(mine, mine + *count,
              [](const _DRIVE_ENTRY &a, const _DRIVE_ENTRY &b) { return a.Generation > b.Generation; });
    *entries = mine;
    return true;
}

// A one-sector channel on the drive's handle, for reading and restoring the entry's sector.
_CHANNEL SectorChannel(const char *driveName, XQDriveHandle *handle, uint64_t lba, uint32_t sectorSize) {
    _CHANNEL channel{};
    channel.DriveName = driveName;
    channel.Setting.DeviceHandle = handle;
    channel.Setting.SectorSize = sectorSize;
    channel.Setting.FreeSector = lba;
    return channel;
}

// The reason kind an outcome is reported as; 0 for one that is no skip or refusal (only logged).
int32_t ReasonCodeOf(uint32_t kind) {
    switch (kind) {
    case kEntryPutBack: return XQ_REASON_SECTOR_PUT_BACK;
    case kEntryKept:
    case kEntryIgnored: return XQ_REASON_JOURNAL_ENTRY_KEPT;
    case kEntryFoundBack: return 0;
    default: return XQ_REASON_JOURNAL;
    }
}

// Says an outcome: to the log at the level given (and, as a reason record, to the reason callback),
// and to the sink.
void Report(const _JOURNAL_SINK *sink, uint8_t level, const char *driveName, const char *entryName, uint32_t kind,
            uint64_t lba, const char *format, ...) XQ_PRINTF_FORMAT(7, 8);
void Report(const _JOURNAL_SINK *sink, uint8_t level, const char *driveName, const char *entryName, uint32_t kind,
            uint64_t lba, const char *format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    if (ReasonCodeOf(kind) != 0)
        XQReport({.code = ReasonCodeOf(kind), .drive = driveName[0] != '\0' ? driveName : nullptr}, level, "%s", text);
    else
        XQLog(level, "%s", text);
    if (sink == nullptr || sink->Report == nullptr) return;
    const _JOURNAL_OUTCOME outcome{driveName, entryName, kind, lba, text};
    sink->Report(sink->Context, &outcome);
}

// A short account of a sector's content, for a line that must let the person tell two contents apart:
// its first bytes in hexadecimal and a checksum of all of them.
void DescribeContent(const uint8_t *bytes, uint32_t size, char *text, size_t textSize) {
    char hex[3 * 8 + 1] = {};
    for (uint32_t i = 0; i < 8 && i < size; ++i) std::snprintf(hex + 3 * i, 4, "%02x ", bytes[i]);
    if (hex[0] != '\0') hex[std::strlen(hex) - 1] = '\0';
    std::snprintf(text, textSize, "bytes %s ..., checksum %016" PRIx64, hex, EntryChecksum(bytes, size));
}

// Whether the entry's bytes are whole: of the library's form and with a checksum that matches.
bool IsWholeEntry(const uint8_t *entry, uint32_t size) {
    const uint32_t sectorSize = size >= kDataOffset ? LEDataToDWORD(entry + kSectorSizeOffset) : 0;
    return size >= kDataOffset && LEDataToDWORD(entry + kMagicOffset) == kEntryMagic &&
           LEDataToDWORD(entry + kFormatOffset) == kEntryFormat && IsSupportedSectorSize(sectorSize) &&
           size == EntrySize(sectorSize) &&
           LEDataToDWORD64(entry + size - kChecksumBytes) == EntryChecksum(entry, size - kChecksumBytes);
}

// The name an entry is kept under once its sector was written since: its own, with the aside tail.
void AsideName(const char *name, char *aside, size_t size) {
    const size_t stem = std::strlen(name) - std::strlen(kEntryTail);
    std::snprintf(aside, size, "%.*s%s", static_cast<int>(stem), name, kAsideTail);
}

// What to do with one entry; *outcome says what became of it.
bool ReplayEntry(const char *driveName, XQDriveHandle handle, const XQ_DRIVE_IDENTITY &identity, uint32_t sectorSizeNow,
                 uint64_t freeSectorNow, const char *name, uint8_t *entry, uint8_t *sector, const _JOURNAL_SINK *sink,
                 uint32_t *outcome, bool *unplaced, char *reason, size_t reasonSize) {
    *outcome = kEntryFailed;
    uint32_t size = 0;
    char why[512];
    const int read = JournalRead(name, entry, kLargestEntry, &size, why, sizeof(why));
    if (read == kJournalEntryUntrusted) {
        *outcome = kEntryIgnored;
        Report(sink, kLogWarning, driveName, name, kEntryIgnored, 0, "drive \"%s\": journal entry %s ignored: %s",
               driveName, name, why);
        return true;
    }
    if (read != kJournalEntryRead) {
        std::snprintf(reason, reasonSize, "%s", why);
        return false;
    }
    if (size > kLargestEntry || !IsWholeEntry(entry, size)) {
        // Cut short before it was synced, so before any protocol write: the sector is as it was.
        if (!JournalRemove(name, why, sizeof(why))) {
            std::snprintf(reason, reasonSize, "%s", why);
            return false;
        }
        *outcome = kEntryIncomplete;
        Report(sink, kLogWarning, driveName, name, kEntryIncomplete, 0,
               "drive \"%s\": journal entry %s was left incomplete by a process that ended while writing it "
               "(before its probe began); removed",
               driveName, name);
        return true;
    }
    const uint64_t lba = LEDataToDWORD64(entry + kLBAOffset);
    const uint32_t sectorSize = LEDataToDWORD(entry + kSectorSizeOffset);
    if (LEDataToDWORD(entry + kKindOffset) != identity.Kind ||
        LEDataToDWORD64(entry + kVolumeOffset) != identity.Volume ||
        LEDataToDWORD64(entry + kObjectOffset) != identity.Object) {
        *outcome = kEntryIgnored;
        Report(sink, kLogWarning, driveName, name, kEntryIgnored, lba,
               "drive \"%s\": journal entry %s ignored: it is named after this drive but holds another", driveName,
               name);
        return true;
    }
    // The sector and its size are the library's to say, not the entry's: an entry that names any other
    // place than the one a probe of this drive would use now is not written anywhere.
    if (sectorSizeNow == 0 || lba != freeSectorNow || sectorSize != sectorSizeNow || lba < kLowestWritableLBA) {
        *outcome = kEntryIgnored;
        *unplaced = true;
        if (sectorSizeNow == 0)
            Report(sink, kLogWarning, driveName, name, kEntryIgnored, lba,
                   "drive \"%s\": journal entry %s ignored: the drive's free sector cannot be found now, so sector "
                   "%" PRIu64 " of the entry cannot be checked",
                   driveName, name, lba);
        else
            Report(sink, kLogWarning, driveName, name, kEntryIgnored, lba,
                   "drive \"%s\": journal entry %s ignored: it names sector %" PRIu64 " of %" PRIu32
                   " bytes, but the "
                   "drive's free sector is %" PRIu64 " of %" PRIu32 " bytes",
                   driveName, name, lba, sectorSize, freeSectorNow, sectorSizeNow);
        return true;
    }
    const uint32_t signature = LEDataToDWORD(entry + kSignatureOffset);
    const uint8_t *backup = entry + kDataOffset;
    XQDriveHandle drive = handle;
    const _CHANNEL channel = SectorChannel(driveName, &drive, lba, sectorSize);
    if (!ReadSectorOn(&channel, lba, sectorSize, sector)) {
        std::snprintf(reason, reasonSize, "sector %" PRIu64 " of journal entry %s cannot be read", lba, name);
        return false;
    }
    const bool probeBytes = IsHandshakeSector(sector, sectorSize) || IsRequestSector(sector, sectorSize, signature);
    const bool alreadyBack = !probeBytes && std::memcmp(sector, backup, sectorSize) == 0;
    if (!probeBytes && !alreadyBack) {
        // Neither what a probe writes nor what the entry saved: someone wrote the sector since. Both stay,
        // the entry under a name that is not replayed again, since its bytes may be the only copy of what
        // the sector held.
        char now[96], saved[96], aside[kJournalNameSize];
        DescribeContent(sector, sectorSize, now, sizeof(now));
        DescribeContent(backup, sectorSize, saved, sizeof(saved));
        AsideName(name, aside, sizeof(aside));
        bool moved = JournalCreate(aside, entry, size, why, sizeof(why));
        if (moved && !JournalRemove(name, why, sizeof(why))) {
            char ignored[256];
            JournalRemove(aside, ignored, sizeof(ignored));  // one copy is enough, under either name
            moved = false;
        }
        *outcome = kEntryKept;
        if (moved)
            Report(sink, kLogWarning, driveName, name, kEntryKept, lba,
                   "drive \"%s\": sector %" PRIu64
                   " left as it is: it holds neither the library's probe bytes nor "
                   "the bytes saved before the probe (it was written since); it holds %s, the saved bytes are %s, "
                   "kept in journal entry %s",
                   driveName, lba, now, saved, aside);
        else
            Report(sink, kLogWarning, driveName, name, kEntryKept, lba,
                   "drive \"%s\": sector %" PRIu64
                   " left as it is: it holds neither the library's probe bytes nor "
                   "the bytes saved before the probe (it was written since); it holds %s, the saved bytes are %s, "
                   "kept in journal entry %s (not moved aside: %s)",
                   driveName, lba, now, saved, name, why);
        return true;
    }
    if (probeBytes) {
        bool restored = false;
        for (uint32_t attempt = 0; attempt < kRestoreAttempts && !restored; ++attempt) {
            if (attempt > 0) SleepInMilliSecond(kRestoreWaitMilliseconds);
            restored = WriteSectorOn(&channel, lba, sectorSize, backup);
        }
        if (!restored) {
            std::snprintf(reason, reasonSize, "sector %" PRIu64 " cannot be put back from journal entry %s", lba, name);
            return false;
        }
    }
    *outcome = probeBytes ? kEntryPutBack : kEntryFoundBack;
    const bool removed = JournalRemove(name, why, sizeof(why));
    if (!removed) {
        XQReport({.code = XQ_REASON_JOURNAL, .drive = driveName}, kLogError, "drive \"%s\": journal entry %s stays: %s",
                 driveName, name, why);
        NoteJournalFailure(driveName, "keeps a journal entry it no longer needs", why);
    }
    if (probeBytes)
        Report(sink, kLogWarning, driveName, name, kEntryPutBack, lba,
               "drive \"%s\": sector %" PRIu64
               " put back from journal entry %s (an earlier probe ended before it "
               "restored the sector)",
               driveName, lba, name);
    else
        Report(sink, kLogInformation, driveName, name, kEntryFoundBack, lba,
               "drive \"%s\": sector %" PRIu64 " was back already; journal entry %s %s", driveName, lba, name,
               removed ? "removed" : "stays");
    return true;
}

bool IdentityRefused(const char *what, char *reason, size_t reasonSize) {
    std::snprintf(reason, reasonSize, "the drive's identity cannot be read, so no journal entry can %s it", what);
    return false;
}

}  // namespace

bool ReplayJournalOf(const char *driveName, XQDriveHandle handle, bool identityKnown, const XQ_DRIVE_IDENTITY *identity,
                     uint32_t sectorSize, uint64_t freeSector, const _JOURNAL_SINK *sink, _JOURNAL_REPLAY *replay,
                     char *reason, size_t reasonSize) {
    *replay = {};
    if (!HasRecoveryJournal()) return true;
    if (!identityKnown || identity == nullptr) return IdentityRefused("be matched with", reason, reasonSize);
    _DRIVE_ENTRY *entries = nullptr;
    uint32_t count = 0;
    if (!ListEntriesOf(identity, &entries, &count, reason, reasonSize)) {
        NoteJournalFailure(driveName, "was not replayed from its journal", reason);
        return false;
    }
    uint8_t *entry = count == 0 ? nullptr : new (std::nothrow) uint8_t[kLargestEntry + 4096];
    bool ok = count == 0 || entry != nullptr;
    if (!ok) std::snprintf(reason, reasonSize, "out of memory");
    for (uint32_t i = 0; i < count && ok; ++i) {
        if (entries[i].Aside) continue;
        uint32_t outcome = kEntryFailed;
        bool unplaced = false;
        ok = ReplayEntry(driveName, handle, *identity, sectorSize, freeSector, entries[i].Name, entry,
                         entry + kLargestEntry, sink, &outcome, &unplaced, reason, reasonSize);
        if (outcome == kEntryPutBack) ++replay->Repaired;
        if (outcome == kEntryKept) ++replay->LeftAlone;
        if (outcome == kEntryIgnored) ++replay->Ignored;
        if (outcome == kEntryIgnored && unplaced) ++replay->Unplaced;
    }
    if (!ok) NoteJournalFailure(driveName, "was not replayed from its journal", reason);
    delete[] entry;
    delete[] entries;
    return ok;
}

bool JournalHasEntriesOf(const XQ_DRIVE_IDENTITY *identity, bool *any, char *reason, size_t reasonSize) {
    *any = false;
    if (!HasRecoveryJournal()) return true;
    _DRIVE_ENTRY *entries = nullptr;
    uint32_t count = 0;
    if (!ListEntriesOf(identity, &entries, &count, reason, reasonSize)) return false;
    for (uint32_t i = 0; i < count && !*any; ++i) *any = !entries[i].Aside;
    delete[] entries;
    return true;
}

bool JournalledDriveNames(char **names, uint32_t *count, const _JOURNAL_SINK *sink, char *reason, size_t reasonSize) {
    *names = nullptr;
    *count = 0;
    if (!HasRecoveryJournal()) return true;
    _DRIVE_ENTRY *entries = nullptr;
    uint32_t listed = 0;
    if (!ListEntriesOf(nullptr, &entries, &listed, reason, reasonSize)) return false;
    constexpr size_t kNameBytes = kMaxDriveNameLength + 1;
    char *drives = new (std::nothrow) char[(static_cast<size_t>(listed) + 1) * kNameBytes];
    uint8_t *entry = new (std::nothrow) uint8_t[kLargestEntry];
    if (drives == nullptr || entry == nullptr) {
        delete[] drives;
        delete[] entry;
        delete[] entries;
        std::snprintf(reason, reasonSize, "out of memory");
        return false;
    }
    // Entries not believed are said once: here when no believed entry names their drive, else by the
    // replay of that drive.
    bool *believed = new (std::nothrow) bool[listed + 1]();
    char(*untrusted)[512] = new (std::nothrow) char[listed + 1][512];
    if (believed == nullptr || untrusted == nullptr) {
        delete[] believed;
        delete[] untrusted;
        delete[] drives;
        delete[] entry;
        delete[] entries;
        std::snprintf(reason, reasonSize, "out of memory");
        return false;
    }
    for (uint32_t i = 0; i < listed; ++i) {
        untrusted[i][0] = '\0';
        if (entries[i].Aside) continue;
        uint32_t size = 0;
        const int read = JournalRead(entries[i].Name, entry, kLargestEntry, &size, untrusted[i], sizeof(untrusted[i]));
        if (read != kJournalEntryUntrusted) untrusted[i][0] = '\0';
        // An entry that cannot be read now, or is cut short, is dealt with by the replay of its drive,
        // once a believed entry names that drive.
        if (read != kJournalEntryRead || size > kLargestEntry || !IsWholeEntry(entry, size)) continue;
        const char *drive = reinterpret_cast<const char *>(entry + kDriveNameOffset);
        const size_t length = strnlen(drive, kDriveNameBytes);
        if (length == 0 || length >= kNameBytes || length >= kDriveNameBytes) continue;
        believed[i] = true;
        bool named = false;
        for (uint32_t j = 0; j < *count && !named; ++j) named = std::strcmp(drives + j * kNameBytes, drive) == 0;
        if (!named) std::memcpy(drives + static_cast<size_t>((*count)++) * kNameBytes, drive, length + 1);
    }
    for (uint32_t i = 0; i < listed; ++i) {
        if (untrusted[i][0] == '\0') continue;
        const size_t prefix = static_cast<size_t>(std::strrchr(entries[i].Name, '-') - entries[i].Name) + 1;
        bool replayed = false;
        for (uint32_t j = 0; j < listed && !replayed; ++j)
            replayed = believed[j] && std::strncmp(entries[j].Name, entries[i].Name, prefix) == 0;
        if (!replayed)
            Report(sink, kLogWarning, "", entries[i].Name, kEntryIgnored, 0,
                   "journal entry %s ignored, and the drive it names left alone: %s", entries[i].Name, untrusted[i]);
    }
    delete[] believed;
    delete[] untrusted;
    delete[] entry;
    delete[] entries;
    *names = drives;
    return true;
}

namespace {

// The bytes and the name of a probe's entry, in bytes (EntrySize(sectorSize) of them, which the caller
// deletes) and entry->Name: false, with the reason, when none can be made (*journalFailed when for the
// journal's sake, which is noted as such).
bool PrepareJournalEntry(const _JOURNAL_BACKUP &backup, uint8_t **bytes, bool *journalFailed, char *reason,
                         size_t reasonSize) {
    *bytes = nullptr;
    *journalFailed = false;
    if (!backup.IdentityKnown || backup.Identity == nullptr) return IdentityRefused("name", reason, reasonSize);
    if (!IsSupportedSectorSize(backup.SectorSize) || backup.Backup == nullptr) {
        std::snprintf(reason, reasonSize, "no sector to journal");
        return false;
    }
    // A new generation above every entry the replay left (kept aside or not believed): names never
    // repeat on one drive, and the newest entry is replayed first. The drive's lock keeps other
    // processes from racing for the name.
    const XQ_DRIVE_IDENTITY &identity = *backup.Identity;
    _DRIVE_ENTRY *entries = nullptr;
    uint32_t count = 0;
    if (!ListEntriesOf(&identity, &entries, &count, reason, reasonSize)) {
        *journalFailed = true;
        return false;
    }
    const uint32_t generation = count == 0 ? 1 : entries[0].Generation + 1;
    delete[] entries;
    const uint32_t size = EntrySize(backup.SectorSize);
    *bytes = new (std::nothrow) uint8_t[size]();
    if (*bytes == nullptr) {
        std::snprintf(reason, reasonSize, "out of memory");
        return false;
    }
    uint8_t *entry = *bytes;
    DWORDToLEData(kEntryMagic, entry + kMagicOffset);
    DWORDToLEData(kEntryFormat, entry + kFormatOffset);
    DWORDToLEData(identity.Kind, entry + kKindOffset);
    DWORD64ToLEData(identity.Volume, entry + kVolumeOffset);
    DWORD64ToLEData(identity.Object, entry + kObjectOffset);
    DWORD64ToLEData(backup.LBA, entry + kLBAOffset);
    DWORDToLEData(backup.SectorSize, entry + kSectorSizeOffset);
    DWORDToLEData(backup.Signature, entry + kSignatureOffset);
    DWORDToLEData(generation, entry + kGenerationOffset);
    std::snprintf(reinterpret_cast<char *>(entry + kDriveNameOffset), kDriveNameBytes, "%s", backup.DriveName);
    std::memcpy(entry + kDataOffset, backup.Backup, backup.SectorSize);
    DWORD64ToLEData(EntryChecksum(entry, size - kChecksumBytes), entry + size - kChecksumBytes);
    char prefix[64];
    DrivePrefix(identity, prefix, sizeof(prefix));
    std::snprintf(backup.Entry->Name, sizeof(backup.Entry->Name), "%s%" PRIu32 "%s", prefix, generation, kEntryTail);
    return true;
}

}  // namespace

bool KeepJournalEntry(const char *driveName, bool identityKnown, const XQ_DRIVE_IDENTITY *identity, uint64_t lba,
                      uint32_t sectorSize, uint32_t signature, const uint8_t *backup, _JOURNAL_ENTRY *entry,
                      char *reason, size_t reasonSize) {
    _JOURNAL_BACKUP one{driveName, identityKnown, identity, lba, sectorSize, signature, backup, entry, false, {}};
    KeepJournalEntries(&one, 1);
    if (!one.Kept) std::snprintf(reason, reasonSize, "%s", one.Reason);
    return one.Kept;
}

void KeepJournalEntries(_JOURNAL_BACKUP *backups, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        backups[i].Entry->Kept = false;
        backups[i].Entry->Name[0] = '\0';
        backups[i].Kept = !HasRecoveryJournal();
        backups[i].Reason[0] = '\0';
    }
    if (count == 0 || !HasRecoveryJournal()) return;
    uint8_t **bytes = new (std::nothrow) uint8_t *[count]();
    const char **names = new (std::nothrow) const char *[count];
    const void **data = new (std::nothrow) const void *[count];
    uint32_t *sizes = new (std::nothrow) uint32_t[count];
    size_t *who = new (std::nothrow) size_t[count];
    bool *made = new (std::nothrow) bool[count];
    bool *noted = new (std::nothrow) bool[count]();
    constexpr size_t kReasonSize = sizeof(backups[0].Reason);
    char *reasons = new (std::nothrow) char[count * kReasonSize];
    if (bytes == nullptr || names == nullptr || data == nullptr || sizes == nullptr || who == nullptr ||
        made == nullptr || reasons == nullptr || noted == nullptr) {
        for (size_t i = 0; i < count; ++i) std::snprintf(backups[i].Reason, kReasonSize, "out of memory");
    } else {
        uint32_t ready = 0;
        for (size_t i = 0; i < count; ++i) {
            if (!PrepareJournalEntry(backups[i], &bytes[i], &noted[i], backups[i].Reason, kReasonSize)) continue;
            names[ready] = backups[i].Entry->Name;
            data[ready] = bytes[i];
            sizes[ready] = EntrySize(backups[i].SectorSize);
            who[ready++] = i;
        }
        JournalCreateEach(names, data, sizes, ready, made, reasons, kReasonSize);
        for (uint32_t r = 0; r < ready; ++r) {
            _JOURNAL_BACKUP &backup = backups[who[r]];
            backup.Kept = backup.Entry->Kept = made[r];
            if (made[r]) continue;
            std::snprintf(backup.Reason, kReasonSize, "%s", reasons + r * kReasonSize);
            noted[who[r]] = true;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (backups[i].Kept) continue;
        backups[i].Entry->Name[0] = '\0';
        if (noted != nullptr && noted[i])
            NoteJournalFailure(backups[i].DriveName, "was not journalled", backups[i].Reason);
    }
    if (bytes != nullptr)
        for (size_t i = 0; i < count; ++i) delete[] bytes[i];
    delete[] reasons;
    delete[] noted;
    delete[] made;
    delete[] who;
    delete[] sizes;
    delete[] data;
    delete[] names;
    delete[] bytes;
}

void DropJournalEntry(const char *driveName, _JOURNAL_ENTRY *entry) { DropJournalEntries(&driveName, &entry, 1); }

void DropJournalEntries(const char *const *driveNames, _JOURNAL_ENTRY *const *entries, size_t count) {
    constexpr size_t kReasonSize = 256;
    const char **names = new (std::nothrow) const char *[count + 1];
    size_t *who = new (std::nothrow) size_t[count + 1];
    bool *removed = new (std::nothrow) bool[count + 1];
    char *reasons = new (std::nothrow) char[(count + 1) * kReasonSize];
    if (names == nullptr || who == nullptr || removed == nullptr || reasons == nullptr) {
        delete[] names;
        delete[] who;
        delete[] removed;
        delete[] reasons;
        // Without room for the set, one after another.
        for (size_t i = 0; i < count; ++i) {
            _JOURNAL_ENTRY *entry = entries[i];
            if (entry == nullptr || !entry->Kept) continue;
            char reason[kReasonSize];
            const bool gone = JournalRemove(entry->Name, reason, sizeof(reason));
            if (!gone) {
                XQReport({.code = XQ_REASON_JOURNAL, .drive = driveNames[i]}, kLogError,
                         "drive \"%s\": journal entry %s stays: %s", driveNames[i], entry->Name, reason);
                NoteJournalFailure(driveNames[i], "keeps a journal entry it no longer needs", reason);
            }
            entry->Kept = false;
            entry->Name[0] = '\0';
        }
        return;
    }
    uint32_t asked = 0;
    for (size_t i = 0; i < count; ++i) {
        if (entries[i] == nullptr || !entries[i]->Kept) continue;
        names[asked] = entries[i]->Name;
        who[asked++] = i;
    }
    JournalRemoveEach(names, asked, removed, reasons, kReasonSize);
    for (uint32_t a = 0; a < asked; ++a) {
        const size_t i = who[a];
        _JOURNAL_ENTRY *entry = entries[i];
        if (!removed[a]) {
            const char *reason = reasons + a * kReasonSize;
            XQReport({.code = XQ_REASON_JOURNAL, .drive = driveNames[i]}, kLogError,
                     "drive \"%s\": journal entry %s stays: %s", driveNames[i], entry->Name, reason);
            NoteJournalFailure(driveNames[i], "keeps a journal entry it no longer needs", reason);
        }
        entry->Kept = false;
        entry->Name[0] = '\0';
    }
    delete[] names;
    delete[] who;
    delete[] removed;
    delete[] reasons;
}

void NoteJournalFailure(const char *driveName, const char *what, const char *reason) {
    const std::lock_guard<std::mutex> hold(g_FailureMutex);
    if (g_Failed) return;
    g_Failed = true;
    std::snprintf(g_FailureReason, sizeof(g_FailureReason), "drive \"%s\" %s: %s", driveName, what, reason);
}

void ForgetJournalFailure() {
    const std::lock_guard<std::mutex> hold(g_FailureMutex);
    g_Failed = false;
    g_FailureReason[0] = '\0';
}

bool JournalFailed(char *reason, size_t reasonSize) {
    const std::lock_guard<std::mutex> hold(g_FailureMutex);
    if (g_Failed && reason != nullptr && reasonSize > 0) std::snprintf(reason, reasonSize, "%s", g_FailureReason);
    return g_Failed;
}
