#include "recovery_journal.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The start of the names of one drive's entries; the generation and ".entry" follow it.
void DrivePrefix(const XQ_DRIVE_IDENTITY &identity, char *prefix, size_t size) {
    std::snprintf(prefix, size, "k%" PRIu32 "-%016" PRIx64 "-%016" PRIx64 "-", identity.Kind, identity.Volume,
                  identity.Object);
}

// The generation of an entry of the drive with this prefix; false for a name of another drive or not
// of the library's form.
bool GenerationOf(const char *name, const char *prefix, uint32_t *generation) {
    const size_t length = std::strlen(prefix);
    if (std::strncmp(name, prefix, length) != 0) return false;
    unsigned value = 0;
    char tail[8] = {};
    if (std::sscanf(name + length, "%10u%7s", &value, tail) != 2 || std::strcmp(tail, ".entry") != 0) return false;
    *generation = value;
    return true;
}

struct _DRIVE_ENTRY {
    uint32_t Generation;
    char Name[kJournalNameSize];
};

// The entries of one drive, newest first, in memory the caller deletes; false when the journal cannot
// be listed.
bool ListEntriesOf(const XQ_DRIVE_IDENTITY &identity, _DRIVE_ENTRY **entries, uint32_t *count, char *reason,
                   size_t reasonSize) {
    *entries = nullptr;
    *count = 0;
    char prefix[64];
    DrivePrefix(identity, prefix, sizeof(prefix));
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
        if (!GenerationOf(name, prefix, &entry.Generation)) continue;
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

// What became of one entry.
enum class Outcome { Repaired, AlreadyBack, LeftAlone, Removed, Failed };

Outcome ReplayEntry(const char *driveName, XQDriveHandle handle, const XQ_DRIVE_IDENTITY &identity,
                    const char *name, uint8_t *entry, uint8_t *sector, char *reason, size_t reasonSize) {
    uint32_t size = 0;
    if (!JournalRead(name, entry, kLargestEntry, &size, reason, reasonSize)) return Outcome::Failed;
    const uint32_t sectorSize = size >= kDataOffset ? LEDataToDWORD(entry + kSectorSizeOffset) : 0;
    const bool whole = size >= kDataOffset && LEDataToDWORD(entry + kMagicOffset) == kEntryMagic &&
                       LEDataToDWORD(entry + kFormatOffset) == kEntryFormat && IsSupportedSectorSize(sectorSize) &&
                       size == EntrySize(sectorSize) &&
                       LEDataToDWORD64(entry + size - kChecksumBytes) == EntryChecksum(entry, size - kChecksumBytes);
    if (!whole) {
        // Cut short before it was synced, so before any protocol write: the sector is as it was.
        char removeReason[256];
        if (!JournalRemove(name, removeReason, sizeof(removeReason))) {
            std::snprintf(reason, reasonSize, "%s", removeReason);
            return Outcome::Failed;
        }
        XQReport({.code = XQ_REASON_JOURNAL, .drive = driveName}, kLogWarning, "drive \"%s\": journal entry %s was left incomplete by a process that ended while "
              "writing it (before its probe began); removed", driveName, name);
        return Outcome::Removed;
    }
    if (LEDataToDWORD(entry + kKindOffset) != identity.Kind || LEDataToDWORD64(entry + kVolumeOffset) != identity.Volume ||
        LEDataToDWORD64(entry + kObjectOffset) != identity.Object) {
        XQReport({.code = XQ_REASON_JOURNAL_ENTRY_KEPT, .drive = driveName}, kLogWarning, "drive \"%s\": journal entry %s is named after this drive but holds another; left alone",
              driveName, name);
        return Outcome::LeftAlone;
    }
    const uint64_t lba = LEDataToDWORD64(entry + kLBAOffset);
    const uint32_t signature = LEDataToDWORD(entry + kSignatureOffset);
    const uint8_t *backup = entry + kDataOffset;
    XQDriveHandle drive = handle;
    const _CHANNEL channel = SectorChannel(driveName, &drive, lba, sectorSize);
    if (!ReadSectorOn(&channel, lba, sectorSize, sector)) {
        std::snprintf(reason, reasonSize, "sector %" PRIu64 " of journal entry %s cannot be read", lba, name);
        return Outcome::Failed;
    }
    const bool probeBytes = IsHandshakeSector(sector, sectorSize) || IsRequestSector(sector, sectorSize, signature);
    const bool alreadyBack = !probeBytes && std::memcmp(sector, backup, sectorSize) == 0;
    if (!probeBytes && !alreadyBack) {
        XQReport({.code = XQ_REASON_JOURNAL_ENTRY_KEPT, .drive = driveName}, kLogWarning, "drive \"%s\": journal entry %s left alone: sector %" PRIu64 " no longer holds the "
              "library's probe bytes (it was written since); remove the entry once the sector is known to be right",
              driveName, name, lba);
        return Outcome::LeftAlone;
    }
    if (probeBytes) {
        bool restored = false;
        for (uint32_t attempt = 0; attempt < kRestoreAttempts && !restored; ++attempt) {
            if (attempt > 0) SleepInMilliSecond(kRestoreWaitMilliseconds);
            restored = lba >= kLowestWritableLBA && WriteSectorOn(&channel, lba, sectorSize, backup);
        }
        if (!restored) {
            std::snprintf(reason, reasonSize, "sector %" PRIu64 " cannot be put back from journal entry %s", lba, name);
            return Outcome::Failed;
        }
        XQReport({.code = XQ_REASON_SECTOR_PUT_BACK, .drive = driveName}, kLogWarning, "drive \"%s\": sector %" PRIu64 " put back from journal entry %s (an earlier probe "
              "ended before it restored the sector)", driveName, lba, name);
    }
    char removeReason[256];
    if (!JournalRemove(name, removeReason, sizeof(removeReason)))
        XQReport({.code = XQ_REASON_JOURNAL, .drive = driveName}, kLogError, "drive \"%s\": journal entry %s stays: %s", driveName, name, removeReason);
    else if (alreadyBack)
        XQLog(kLogInformation, "drive \"%s\": journal entry %s removed: sector %" PRIu64 " was back already",
              driveName, name, lba);
    return probeBytes ? Outcome::Repaired : Outcome::AlreadyBack;
}

bool IdentityRefused(const char *what, char *reason, size_t reasonSize) {
    std::snprintf(reason, reasonSize, "the drive's identity cannot be read, so no journal entry can %s it", what);
    return false;
}

}  // namespace

bool ReplayJournalOf(const char *driveName, XQDriveHandle handle, bool identityKnown,
                     const XQ_DRIVE_IDENTITY *identity, _JOURNAL_REPLAY *replay, char *reason, size_t reasonSize) {
    *replay = {};
    if (!HasRecoveryJournal()) return true;
    if (!identityKnown || identity == nullptr) return IdentityRefused("be matched with", reason, reasonSize);
    _DRIVE_ENTRY *entries = nullptr;
    uint32_t count = 0;
    if (!ListEntriesOf(*identity, &entries, &count, reason, reasonSize)) return false;
    uint8_t *entry = count == 0 ? nullptr : new (std::nothrow) uint8_t[kLargestEntry + 4096];
    bool ok = count == 0 || entry != nullptr;
    if (!ok) std::snprintf(reason, reasonSize, "out of memory");
    for (uint32_t i = 0; i < count && ok; ++i) {
        switch (ReplayEntry(driveName, handle, *identity, entries[i].Name, entry, entry + kLargestEntry, reason,
                            reasonSize)) {
        case Outcome::Repaired: ++replay->Repaired; break;
        case Outcome::LeftAlone: ++replay->LeftAlone; break;
        case Outcome::Failed: ok = false; break;
        default: break;
        }
    }
    delete[] entry;
    delete[] entries;
    return ok;
}

bool KeepJournalEntry(const char *driveName, bool identityKnown, const XQ_DRIVE_IDENTITY *identity, uint64_t lba,
                      uint32_t sectorSize, uint32_t signature, const uint8_t *backup, _JOURNAL_ENTRY *entry,
                      char *reason, size_t reasonSize) {
    entry->Kept = false;
    entry->Name[0] = '\0';
    if (!HasRecoveryJournal()) return true;
    if (!identityKnown || identity == nullptr) return IdentityRefused("name", reason, reasonSize);
    if (!IsSupportedSectorSize(sectorSize) || backup == nullptr) {
        std::snprintf(reason, reasonSize, "no sector to journal");
        return false;
    }
    // A new generation above every entry the replay left alone: names never repeat on one drive, and the
    // newest entry is replayed first. The drive's lock keeps other processes from racing for the name.
    _DRIVE_ENTRY *entries = nullptr;
    uint32_t count = 0;
    if (!ListEntriesOf(*identity, &entries, &count, reason, reasonSize)) return false;
    const uint32_t generation = count == 0 ? 1 : entries[0].Generation + 1;
    delete[] entries;
    const uint32_t size = EntrySize(sectorSize);
    uint8_t *bytes = new (std::nothrow) uint8_t[size]();
    if (bytes == nullptr) {
        std::snprintf(reason, reasonSize, "out of memory");
        return false;
    }
    DWORDToLEData(kEntryMagic, bytes + kMagicOffset);
    DWORDToLEData(kEntryFormat, bytes + kFormatOffset);
    DWORDToLEData(identity->Kind, bytes + kKindOffset);
    DWORD64ToLEData(identity->Volume, bytes + kVolumeOffset);
    DWORD64ToLEData(identity->Object, bytes + kObjectOffset);
    DWORD64ToLEData(lba, bytes + kLBAOffset);
    DWORDToLEData(sectorSize, bytes + kSectorSizeOffset);
    DWORDToLEData(signature, bytes + kSignatureOffset);
    DWORDToLEData(generation, bytes + kGenerationOffset);
    std::snprintf(reinterpret_cast<char *>(bytes + kDriveNameOffset), kDriveNameBytes, "%s", driveName);
    std::memcpy(bytes + kDataOffset, backup, sectorSize);
    DWORD64ToLEData(EntryChecksum(bytes, size - kChecksumBytes), bytes + size - kChecksumBytes);
    char prefix[64];
    DrivePrefix(*identity, prefix, sizeof(prefix));
    std::snprintf(entry->Name, sizeof(entry->Name), "%s%" PRIu32 ".entry", prefix, generation);
    entry->Kept = JournalCreate(entry->Name, bytes, size, reason, reasonSize);
    delete[] bytes;
    if (!entry->Kept) entry->Name[0] = '\0';
    return entry->Kept;
}

void DropJournalEntry(const char *driveName, _JOURNAL_ENTRY *entry) {
    if (entry == nullptr || !entry->Kept) return;
    char reason[256];
    if (!JournalRemove(entry->Name, reason, sizeof(reason)))
        XQReport({.code = XQ_REASON_JOURNAL, .drive = driveName}, kLogError, "drive \"%s\": journal entry %s stays: %s", driveName, entry->Name, reason);
    entry->Kept = false;
    entry->Name[0] = '\0';
}
