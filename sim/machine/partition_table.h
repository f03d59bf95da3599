// Partition tables for building ordinary disks in tests and machine descriptions: a classic MBR, and a
// protective MBR with a real GPT (headers and entry arrays checked by the standard CRC-32).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim_machine.h"

namespace xqsim {

using Guid = std::array<uint8_t, 16>;

struct MbrPartition {
    uint8_t type = 0x83;
    uint32_t firstLBA = 2048;
    uint32_t sectorCount = 0;
    bool bootable = false;
};

struct GptPartition {
    Guid typeGuid{};  // all zero marks an unused entry, so a partition needs a nonzero type
    Guid uniqueGuid{};
    uint64_t firstLBA = 0;
    uint64_t lastLBA = 0;  // inclusive
    uint64_t attributes = 0;
    std::string name;  // ASCII, stored as UTF-16LE
};

// Zero values mean "as a partitioning tool would lay it out" for the drive's size and sector size.
struct GptOptions {
    uint32_t entryCount = 128;
    uint32_t entrySize = 128;
    uint64_t entryArrayLBA = 2;
    uint64_t firstUsableLBA = 0;       // 0: the first sector after the primary entry array
    uint64_t lastUsableLBA = 0;        // 0: the last sector before the backup entry array
    bool writeBackup = true;           // the backup entry array and header at the end of the drive
    uint64_t backupEntryArrayLBA = 0;  // 0: just before the backup header
    uint64_t backupHeaderLBA = 0;      // 0: the last sector of the drive
    Guid diskGuid{{0x5A, 0x17, 0x3E, 0x90, 0x21, 0x4C, 0x8B, 0x46, 0x9D, 0x02, 0x6F, 0xE1, 0x37, 0xA8, 0x54, 0xC3}};
};

// The basic data partition type, for partitions whose type does not matter.
extern const Guid kGptBasicDataType;

// The CRC-32 of zlib, Ethernet and the GPT (reflected polynomial 0xEDB88320, register and result
// inverted). Not the sector CRC of the controller protocol.
uint32_t StandardCRC32(const uint8_t *data, size_t length);

// Writes an MBR of up to four primary partitions into LBA 0.
void WriteMBR(Drive &drive, const std::vector<MbrPartition> &partitions);

// Writes a protective MBR, the primary GPT header at LBA 1 and its entry array, and (if asked) the
// backup entry array and header.
void WriteProtectiveMBRAndGPT(Drive &drive, std::vector<GptPartition> partitions, GptOptions opts = {});

// Writes raw bytes at the start of a sector (the rest of the sector zero), for tables no tool would
// write: a missing signature, a header that is not a GPT, and so on.
void WriteRawSector(Drive &drive, uint64_t lba, const std::vector<uint8_t> &bytes);

}  // namespace xqsim
