#include "free_sector.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "codehelp.h"
#include "controller_table.h"
#include "drive_access.h"

namespace {

// A first sector that begins with this mark and carries no boot signature is taken to keep sectors up
// to 61 in use; its drive gets the free sector 62.
constexpr uint8_t kReservedAreaMark[4] = {0x45, 0x51, 0x02, 0x00};
constexpr uint64_t kReservedAreaFreeSector = 62;

constexpr char kGPTSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
// A partition entry must reach at least to the end of its EndingLBA field.
constexpr uint32_t kMinPartitionEntrySize = 48;

struct LBARange {
    uint64_t First;
    uint64_t Last;  // inclusive
};

struct GPTHeader {
    uint64_t AlternateLBA;
    uint64_t FirstUsableLBA;
    uint64_t LastUsableLBA;
    uint64_t PartitionEntryLBA;
    uint32_t NumberOfPartitionEntries;
    uint32_t SizeOfPartitionEntry;
};

bool ReadGPTHeader(const uint8_t *sector, GPTHeader *header) {
    if (std::memcmp(sector, kGPTSignature, sizeof(kGPTSignature)) != 0) return false;
    header->AlternateLBA = LEDataToDWORD64(sector + 32);
    header->FirstUsableLBA = LEDataToDWORD64(sector + 40);
    header->LastUsableLBA = LEDataToDWORD64(sector + 48);
    header->PartitionEntryLBA = LEDataToDWORD64(sector + 72);
    header->NumberOfPartitionEntries = LEDataToDWORD(sector + 80);
    header->SizeOfPartitionEntry = LEDataToDWORD(sector + 84);
    return true;
}

bool ReadSectorByProbe(const _CHANNEL *channel, uint64_t lba, uint32_t sectorSize, uint8_t *window) {
    return ReadSectorOn(channel, lba, sectorSize, window);
}

// Everything on a GPT drive that the free sector must stay out of: the protective MBR and the primary
// header, both headers' entry arrays, the backup header, and every partition.
class GPTLayout {
public:
    void AddFixed(LBARange range) { m_Fixed.push_back(range); }
    void AddPartition(LBARange range) { m_Partitions.push_back(range); }

    // Orders the partitions by their first LBA, keeping entry order among equals, and notes for each
    // position the highest last LBA so far, so that overlapping partitions are covered too.
    void Seal() {
        std::stable_sort(m_Partitions.begin(), m_Partitions.end(),
                         [](const LBARange &a, const LBARange &b) { return a.First < b.First; });
        m_ReachSoFar.resize(m_Partitions.size());
        uint64_t reach = 0;
        for (size_t i = 0; i < m_Partitions.size(); ++i)
            m_ReachSoFar[i] = reach = std::max(reach, m_Partitions[i].Last);
    }

    const std::vector<LBARange> &Partitions() const { return m_Partitions; }

    // A usable free sector lies outside all of it, and so does the LBA the controller table will store
    // for it (values below the lowest free sector are raised to that).
    bool IsUsable(uint64_t lba) const { return !IsOccupied(lba) && !IsOccupied(std::max(lba, kLowestFreeSector)); }

private:
    bool IsOccupied(uint64_t lba) const {
        for (const LBARange &range : m_Fixed)
            if (lba >= range.First && lba <= range.Last) return true;
        auto after = std::upper_bound(m_Partitions.begin(), m_Partitions.end(), lba,
                                      [](uint64_t value, const LBARange &range) { return value < range.First; });
        if (after == m_Partitions.begin()) return false;
        return m_ReachSoFar[static_cast<size_t>(after - m_Partitions.begin()) - 1] >= lba;
    }

    std::vector<LBARange> m_Fixed;
    std::vector<LBARange> m_Partitions;
    std::vector<uint64_t> m_ReachSoFar;
};

// The range of count sectors from first, clipped to the LBA space; empty ranges are not added.
void AddSectorRun(GPTLayout *layout, uint64_t first, uint64_t count) {
    if (count == 0) return;
    uint64_t last = first > UINT64_MAX - (count - 1) ? UINT64_MAX : first + (count - 1);
    layout->AddFixed({first, last});
}

// Searches a GPT drive. The gaps are looked at in this order: between the primary entry array and
// FirstUsableLBA; before each partition, in order of their first LBA; LastUsableLBA when no partition
// reaches it; between LastUsableLBA and the backup entry array. The first gap whose last sector is
// usable gives the free sector. Unused entries between used ones are skipped, not taken as the end of
// the table, because deleting a partition leaves such a hole.
bool FindGPTFreeSector(const _CHANNEL *channel, uint32_t sectorSize, uint8_t *window, uint64_t *freeSector) {
    if (!ReadSectorByProbe(channel, 1, sectorSize, window)) return false;
    GPTHeader primary;
    if (!ReadGPTHeader(window, &primary)) return false;

    // Entries are read sector by sector, so one must not straddle two sectors; an entry array larger
    // than any tool writes is damage, not something to read to the end of the disk.
    const uint32_t entrySize = primary.SizeOfPartitionEntry;
    if (entrySize < kMinPartitionEntrySize || sectorSize % entrySize != 0) return false;
    const uint64_t arrayBytes = static_cast<uint64_t>(primary.NumberOfPartitionEntries) * entrySize;
    if (arrayBytes > kMaxPartitionEntryArrayBytes) return false;
    const uint64_t arraySectors = (arrayBytes + sectorSize - 1) / sectorSize;
    if (primary.PartitionEntryLBA > UINT64_MAX - arraySectors) return false;
    const uint64_t arrayEnd = primary.PartitionEntryLBA + arraySectors;  // first LBA after the array

    GPTLayout layout;
    layout.AddFixed({0, 1});
    AddSectorRun(&layout, primary.PartitionEntryLBA, arraySectors);
    layout.AddFixed({primary.AlternateLBA, primary.AlternateLBA});

    const uint32_t entriesPerSector = sectorSize / entrySize;
    uint64_t entriesLeft = primary.NumberOfPartitionEntries;
    for (uint64_t lba = primary.PartitionEntryLBA; lba < arrayEnd; ++lba) {
        if (!ReadSectorByProbe(channel, lba, sectorSize, window)) return false;
        for (uint32_t i = 0; i < entriesPerSector && entriesLeft > 0; ++i, --entriesLeft) {
            const uint8_t *entry = window + static_cast<size_t>(i) * entrySize;
            static const uint8_t kUnusedType[16] = {};
            if (std::memcmp(entry, kUnusedType, sizeof(kUnusedType)) == 0) continue;
            LBARange partition = {LEDataToDWORD64(entry + 32), LEDataToDWORD64(entry + 40)};
            if (partition.Last < partition.First || partition.Last == UINT64_MAX) return false;
            layout.AddPartition(partition);
        }
    }

    // The backup header names where its entry array lies; when it cannot be read, the array is taken to
    // sit where it belongs, just before the backup header.
    GPTHeader backup;
    bool haveBackup =
        ReadSectorByProbe(channel, primary.AlternateLBA, sectorSize, window) && ReadGPTHeader(window, &backup);
    if (haveBackup)
        AddSectorRun(&layout, backup.PartitionEntryLBA, arraySectors);
    else if (primary.AlternateLBA >= arraySectors)
        AddSectorRun(&layout, primary.AlternateLBA - arraySectors, arraySectors);
    else
        AddSectorRun(&layout, 0, primary.AlternateLBA);
    layout.Seal();

    auto take = [&](uint64_t lba) {
        if (!layout.IsUsable(lba)) return false;
        *freeSector = lba;
        return true;
    };

    uint64_t next = arrayEnd;  // first LBA after everything looked at so far
    if (primary.FirstUsableLBA > next && take(primary.FirstUsableLBA - 1)) return true;
    uint64_t lastEnd = 0;
    for (const LBARange &partition : layout.Partitions()) {
        if (partition.First > next && take(partition.First - 1)) return true;
        next = std::max(next, partition.Last + 1);
        lastEnd = std::max(lastEnd, partition.Last);
    }
    if (lastEnd < primary.LastUsableLBA && take(primary.LastUsableLBA)) return true;
    if (!haveBackup || primary.LastUsableLBA == UINT64_MAX) return false;
    return backup.PartitionEntryLBA > primary.LastUsableLBA + 1 && take(backup.PartitionEntryLBA - 1);
}

// Whether a backup or restore can go through the channel: its sector size, free sector and retry
// settings are all usable.
bool CopiesThrough(const _CHANNEL *channel) {
    if (channel == nullptr) return false;
    const _TRANSPORT_SETTING &setting = channel->Setting;
    return IsSupportedSectorSize(setting.SectorSize) && setting.FreeSector != 0 && setting.DiskAccessRetryCount != 0 &&
           setting.DiskAccessRetryWaitTime != 0;
}

// Reads (backup) or writes (restore) the free sector of each channel from or into copies[i], the drives
// side by side: every drive gets its attempts (a restore at least kLeastRestoreAttempts, since a sector
// left unrestored holds protocol bytes), with at least its own retry wait after each one that fails.
// done[i] says whether channel i's sector moved; a channel that cannot copy (or a null copy) is not
// tried. Written from the copy itself: a restore goes through the channel's window, and must not depend
// on one more allocation, whose refusal would leave the protocol bytes in place.
void RepeatOnEach(const _CHANNEL *const *channels, uint8_t *const *copies, size_t count, bool restore, bool *done) {
    if (channels == nullptr || copies == nullptr || done == nullptr) return;
    for (size_t i = 0; i < count; ++i) done[i] = false;
    _SECTOR_TRANSFER oneTransfer;
    uint32_t oneLeft = 0;
    size_t oneDrive = 0;
    _SECTOR_TRANSFER *set = count == 1 ? &oneTransfer : new (std::nothrow) _SECTOR_TRANSFER[count];
    uint32_t *left = count == 1 ? &oneLeft : new (std::nothrow) uint32_t[count];
    size_t *drive = count == 1 ? &oneDrive : new (std::nothrow) size_t[count];
    auto release = [&] {
        if (count == 1) return;
        delete[] drive;
        delete[] left;
        delete[] set;
    };
    if (set == nullptr || left == nullptr || drive == nullptr) {
        // Without room for the set, the drives are copied one after another.
        release();
        for (size_t i = 0; i < count; ++i) RepeatOnEach(&channels[i], &copies[i], 1, restore, &done[i]);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        left[i] = 0;
        if (copies[i] == nullptr || !CopiesThrough(channels[i])) continue;
        const uint32_t retries = channels[i]->Setting.DiskAccessRetryCount;
        left[i] = restore ? std::max(retries, kLeastRestoreAttempts) : retries;
    }
    for (;;) {
        size_t moving = 0, tried = 0;
        uint32_t wait = 0;
        for (size_t i = 0; i < count; ++i) {
            if (done[i] || left[i] == 0) continue;
            --left[i];
            ++tried;
            const _TRANSPORT_SETTING &setting = channels[i]->Setting;
            wait = std::max(wait, setting.DiskAccessRetryWaitTime);
            // A restore never writes below LBA 10; such a sector counts as an attempt that failed.
            if (restore && setting.FreeSector < kLowestWritableLBA) continue;
            drive[moving] = i;
            set[moving++] = {
                channels[i], setting.FreeSector, setting.SectorSize, copies[i], restore, false, false, 0, 0};
        }
        if (tried == 0) break;
        TransferSectorsOn(set, moving);
        size_t moved = 0;
        for (size_t m = 0; m < moving; ++m) {
            done[drive[m]] = set[m].Done;
            if (set[m].Done) ++moved;
        }
        // Each drive whose attempt failed waits at least its own retry wait after it.
        if (moved < tried) SleepInMilliSecond(wait);
    }
    release();
}

}  // namespace

bool FindFreeSectorByReadSector(const char *name, uint64_t *freeSector, uint32_t sectorSize) {
    _CHANNEL channel;
    return name != nullptr && ChannelOf(name, true, &channel) && FindFreeSectorOn(&channel, freeSector, sectorSize);
}

namespace {

// The search once sector 0 of the drive is in window: from it alone, or from the GPT it announces.
bool FindFreeSectorFrom(const _CHANNEL *channel, uint64_t *freeSector, uint32_t sectorSize, uint8_t *window) {
    const uint8_t *sector = window;
    bool protectiveMBR = sector[446] == 0x00 && sector[450] == 0xEE && sector[454] == 0x01;
    if (!protectiveMBR) {
        bool bootSignature = sector[510] == 0x55 && sector[511] == 0xAA;
        bool marked = std::memcmp(sector, kReservedAreaMark, sizeof(kReservedAreaMark)) == 0;
        *freeSector = !bootSignature && marked ? kReservedAreaFreeSector : kLowestFreeSector;
        return true;
    }
    try {
        uint64_t found = 0;
        if (!FindGPTFreeSector(channel, sectorSize, window, &found)) return false;
        *freeSector = found;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace

bool FindFreeSectorOn(const _CHANNEL *channel, uint64_t *freeSector, uint32_t sectorSize) {
    if (channel == nullptr || freeSector == nullptr || !IsSupportedSectorSize(sectorSize)) return false;
    SectorWindow window(g_SystemPageSize);
    if (window.Data() == nullptr) return false;
    if (!ReadSectorByProbe(channel, 0, sectorSize, window.Data())) return false;
    return FindFreeSectorFrom(channel, freeSector, sectorSize, window.Data());
}

void FindFreeSectorOnEach(const _CHANNEL *const *channels, size_t count, uint64_t *freeSectors, bool *found) {
    if (channels == nullptr || count == 0) return;
    for (size_t i = 0; i < count; ++i) found[i] = false;
    const uint32_t page = g_SystemPageSize;
    uint8_t *memory = count <= UINT32_MAX / SectorWindow::kSize
                          ? MemoryAllocationAlignment(static_cast<uint32_t>(count * SectorWindow::kSize), page)
                          : nullptr;
    _SECTOR_TRANSFER *reads = memory != nullptr ? new (std::nothrow) _SECTOR_TRANSFER[count] : nullptr;
    size_t *who = reads != nullptr ? new (std::nothrow) size_t[count] : nullptr;
    if (who == nullptr) {
        // Without room for the set, each drive is searched on its own.
        delete[] reads;
        MemoryFree(memory);
        for (size_t i = 0; i < count; ++i)
            if (channels[i] != nullptr)
                found[i] = FindFreeSectorOn(channels[i], &freeSectors[i], channels[i]->Setting.SectorSize);
        return;
    }
    uint8_t *windows = MemoryAddressAlignment(memory, page);
    size_t asked = 0;
    for (size_t i = 0; i < count; ++i) {
        if (channels[i] == nullptr || !IsSupportedSectorSize(channels[i]->Setting.SectorSize)) continue;
        reads[asked] = {
            channels[i], 0, channels[i]->Setting.SectorSize, windows + asked * SectorWindow::kSize, false, false, false,
            0,           0};
        who[asked++] = i;
    }
    TransferSectorsOn(reads, asked);
    for (size_t t = 0; t < asked; ++t) {
        const size_t i = who[t];
        if (!reads[t].Done) continue;
        uint64_t sector = 0;
        found[i] = FindFreeSectorFrom(channels[i], &sector, reads[t].Size, reads[t].Buffer);
        if (found[i]) freeSectors[i] = sector;
    }
    delete[] who;
    delete[] reads;
    MemoryFree(memory);
}

bool BackupSector(const char *name, uint8_t *copy, bool probe) {
    _CHANNEL channel;
    return name != nullptr && copy != nullptr && ChannelOf(name, probe, &channel) && BackupSectorOn(&channel, copy);
}

bool BackupSectorOn(const _CHANNEL *channel, uint8_t *copy) {
    bool backed = false;
    BackupSectorOnEach(&channel, &copy, 1, &backed);
    return backed;
}

void BackupSectorOnEach(const _CHANNEL *const *channels, uint8_t *const *copies, size_t count, bool *backed) {
    RepeatOnEach(channels, copies, count, false, backed);
}

bool RestoreSector(const char *name, const uint8_t *copy, bool probe) {
    _CHANNEL channel;
    return name != nullptr && copy != nullptr && ChannelOf(name, probe, &channel) && RestoreSectorOn(&channel, copy);
}

bool RestoreSectorOn(const _CHANNEL *channel, const uint8_t *copy) {
    bool restored = false;
    uint8_t *source = const_cast<uint8_t *>(copy);
    RestoreSectorOnEach(&channel, &source, 1, &restored);
    return restored;
}

void RestoreSectorOnEach(const _CHANNEL *const *channels, uint8_t *const *copies, size_t count, bool *restored) {
    RepeatOnEach(channels, copies, count, true, restored);
}
