#include "partition_table.h"

#include <algorithm>
#include <cstring>

#include "codehelp.h"

namespace xqsim {

const Guid kGptBasicDataType{
    {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44, 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};

namespace {

// Four entries of 16 bytes from offset 446 end at 510, exactly where the two signature bytes
// begin.
constexpr uint32_t kMbrEntryOffset = 446;
constexpr uint32_t kMbrEntrySize = 16;
constexpr uint32_t kGptHeaderSize = 92;

void PutMbrEntry(uint8_t *entry, uint8_t type, uint32_t firstLBA, uint32_t sectorCount, bool bootable) {
    entry[0] = bootable ? 0x80 : 0x00;
    // Start and end in cylinder-head-sector form say "use the LBA fields", as tools write for large
    // disks.
    entry[1] = 0x00;
    entry[2] = 0x02;
    entry[3] = 0x00;
    entry[4] = type;
    entry[5] = 0xFF;
    entry[6] = 0xFF;
    entry[7] = 0xFF;
    DWORDToLEData(firstLBA, entry + 8);
    DWORDToLEData(sectorCount, entry + 12);
}

// Input longer than a sector is cut off and does not run into the next one. On a drive with
// 4096-byte sectors a 512-byte MBR keeps its signature at offset 510, followed by zeros.
void WriteSectorBytes(Drive &drive, uint64_t lba, const uint8_t *bytes, size_t length) {
    std::vector<uint8_t> sector(drive.SectorSize(), 0);
    std::memcpy(sector.data(), bytes, std::min<size_t>(length, sector.size()));
    drive.WriteSector(lba, sector.data());
}

// The primary and the backup header differ in their own position, the other header's position and
// the place of their entry array, so these are parameters and the rest comes from opts.
std::vector<uint8_t> GptHeader(const GptOptions &opts, uint64_t myLBA, uint64_t alternateLBA, uint64_t entryLBA,
                               uint32_t entryArrayCRC) {
    std::vector<uint8_t> header(kGptHeaderSize, 0);
    std::memcpy(header.data(), "EFI PART", 8);
    DWORDToLEData(0x00010000u, header.data() + 8);
    DWORDToLEData(kGptHeaderSize, header.data() + 12);
    DWORD64ToLEData(myLBA, header.data() + 24);
    DWORD64ToLEData(alternateLBA, header.data() + 32);
    DWORD64ToLEData(opts.firstUsableLBA, header.data() + 40);
    DWORD64ToLEData(opts.lastUsableLBA, header.data() + 48);
    std::memcpy(header.data() + 56, opts.diskGuid.data(), 16);
    DWORD64ToLEData(entryLBA, header.data() + 72);
    DWORDToLEData(opts.entryCount, header.data() + 80);
    DWORDToLEData(opts.entrySize, header.data() + 84);
    DWORDToLEData(entryArrayCRC, header.data() + 88);
    // This must stay the last step: the CRC covers all 92 bytes, with its own field at offset 16
    // still zero.
    DWORDToLEData(StandardCRC32(header.data(), header.size()), header.data() + 16);
    return header;
}

}  // namespace

uint32_t StandardCRC32(const uint8_t *data, size_t length) {
    // The table is built once, on the first call; each entry is the effect of eight single-bit
    // steps on one byte value.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t reg = i;
            for (int bit = 0; bit < 8; ++bit) reg = (reg & 1u) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
            t[i] = reg;
        }
        return t;
    }();
    // Empty input gives 0, since the two inversions cancel out.
    uint32_t reg = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) reg = (reg >> 8) ^ table[(reg ^ data[i]) & 0xFFu];
    return reg ^ 0xFFFFFFFFu;
}

void WriteMBR(Drive &drive, const std::vector<MbrPartition> &partitions) {
    std::vector<uint8_t> mbr(512, 0);
    // Partitions after the fourth are ignored, and unused entries stay zero.
    for (size_t i = 0; i < partitions.size() && i < 4; ++i) {
        const MbrPartition &p = partitions[i];
        PutMbrEntry(mbr.data() + kMbrEntryOffset + i * kMbrEntrySize, p.type, p.firstLBA, p.sectorCount, p.bootable);
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    WriteSectorBytes(drive, 0, mbr.data(), mbr.size());
}

void WriteProtectiveMBRAndGPT(Drive &drive, std::vector<GptPartition> partitions, GptOptions opts) {
    const uint32_t sectorSize = drive.SectorSize();
    const uint64_t sectorCount = drive.SectorCount();
    const uint64_t arrayBytes = static_cast<uint64_t>(opts.entryCount) * opts.entrySize;
    const uint64_t arraySectors = (arrayBytes + sectorSize - 1) / sectorSize;

    if (opts.backupHeaderLBA == 0) opts.backupHeaderLBA = sectorCount - 1;
    if (opts.backupEntryArrayLBA == 0) opts.backupEntryArrayLBA = opts.backupHeaderLBA - arraySectors;
    if (opts.firstUsableLBA == 0) opts.firstUsableLBA = opts.entryArrayLBA + arraySectors;
    if (opts.lastUsableLBA == 0) opts.lastUsableLBA = opts.backupEntryArrayLBA - 1;

    std::vector<uint8_t> mbr(512, 0);
    const uint64_t covered = std::min<uint64_t>(sectorCount - 1, 0xFFFFFFFFull);
    PutMbrEntry(mbr.data() + kMbrEntryOffset, 0xEE, 1, static_cast<uint32_t>(covered), false);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    WriteSectorBytes(drive, 0, mbr.data(), mbr.size());

    std::vector<uint8_t> array(arraySectors * sectorSize, 0);
    for (size_t i = 0; i < partitions.size() && i < opts.entryCount; ++i) {
        const GptPartition &p = partitions[i];
        uint8_t full[128] = {};
        std::memcpy(full, p.typeGuid.data(), 16);
        std::memcpy(full + 16, p.uniqueGuid.data(), 16);
        DWORD64ToLEData(p.firstLBA, full + 32);
        DWORD64ToLEData(p.lastLBA, full + 40);
        DWORD64ToLEData(p.attributes, full + 48);
        for (size_t c = 0; c < p.name.size() && c < 36; ++c)
            WORDToLEData(static_cast<uint8_t>(p.name[c]), full + 56 + 2 * c);
        std::memcpy(array.data() + i * opts.entrySize, full, std::min<size_t>(opts.entrySize, sizeof full));
    }
    const uint32_t arrayCRC = StandardCRC32(array.data(), arrayBytes);

    auto writeArray = [&](uint64_t lba) {
        for (uint64_t s = 0; s < arraySectors; ++s) drive.WriteSector(lba + s, array.data() + s * sectorSize);
    };
    writeArray(opts.entryArrayLBA);
    std::vector<uint8_t> primary = GptHeader(opts, 1, opts.backupHeaderLBA, opts.entryArrayLBA, arrayCRC);
    WriteSectorBytes(drive, 1, primary.data(), primary.size());
    if (opts.writeBackup) {
        writeArray(opts.backupEntryArrayLBA);
        std::vector<uint8_t> backup = GptHeader(opts, opts.backupHeaderLBA, 1, opts.backupEntryArrayLBA, arrayCRC);
        WriteSectorBytes(drive, opts.backupHeaderLBA, backup.data(), backup.size());
    }
}

void WriteRawSector(Drive &drive, uint64_t lba, const std::vector<uint8_t> &bytes) {
    WriteSectorBytes(drive, lba, bytes.data(), bytes.size());
}

}  // namespace xqsim
