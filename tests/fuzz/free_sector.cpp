// Free sector placement over any first sector and GPT a drive may carry, of both sector sizes. The
// sector chosen (the search's answer as discovery stores it, raised to 33 when below) must be at least
// LBA 33 and lie outside both headers, both partition entry arrays and every partition the entries
// name, and so must the search's answer itself; or there is none.
//
// Input: a flags byte (bit 0: 4096-byte sectors; bit 1: no backup header; bit 2: no backup entries),
// four bytes of the drive's size in sectors, 512 bytes of LBA 0, 96 bytes of the primary header at LBA
// 1, 96 bytes of the backup header (at the primary's AlternateLBA), then the entry array, written where
// the primary header places it and, as a copy, where the backup header places its own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codehelp.h"
#include "controller_table.h"
#include "drive_access.h"
#include "free_sector.h"
#include "fuzz_check.h"
#include "sim_platform.h"

namespace {

struct Range {
    uint64_t first, last;
};

constexpr size_t kHeaderBytes = 96;

// Writes bytes from lba on, sector by sector; sectors past the drive are dropped as the store drops them.
void WriteAt(xqsim::Drive &drive, uint64_t lba, const uint8_t *bytes, size_t size) {
    const uint32_t sectorSize = drive.SectorSize();
    std::vector<uint8_t> sector(sectorSize);
    for (size_t offset = 0; offset < size && lba < drive.SectorCount(); offset += sectorSize, ++lba) {
        std::fill(sector.begin(), sector.end(), 0);
        std::memcpy(sector.data(), bytes + offset, std::min<size_t>(sectorSize, size - offset));
        drive.WriteSector(lba, sector.data());
    }
}

bool IsGPTHeader(const std::vector<uint8_t> &sector) { return std::memcmp(sector.data(), "EFI PART", 8) == 0; }

// What the drive's tables occupy, read back from the drive itself, independently of the search.
std::vector<Range> Occupied(xqsim::Drive &drive) {
    const uint32_t sectorSize = drive.SectorSize();
    std::vector<Range> taken = {{0, 1}};
    const std::vector<uint8_t> primary = drive.SectorBytes(1);
    const uint64_t alternate = LEDataToDWORD64(primary.data() + 32);
    const uint64_t entryLBA = LEDataToDWORD64(primary.data() + 72);
    const uint32_t count = LEDataToDWORD(primary.data() + 80);
    const uint32_t entrySize = LEDataToDWORD(primary.data() + 84);
    const uint64_t arraySectors = (uint64_t{count} * entrySize + sectorSize - 1) / sectorSize;
    auto run = [&](uint64_t first) {
        if (arraySectors == 0) return;
        taken.push_back({first, first > UINT64_MAX - (arraySectors - 1) ? UINT64_MAX : first + arraySectors - 1});
    };
    run(entryLBA);
    taken.push_back({alternate, alternate});
    if (alternate < drive.SectorCount() && IsGPTHeader(drive.SectorBytes(alternate)))
        run(LEDataToDWORD64(drive.SectorBytes(alternate).data() + 72));
    else if (alternate >= arraySectors)
        run(alternate - arraySectors);
    for (uint64_t i = 0; i < count && entrySize >= 48; ++i) {
        const uint64_t byte = i * entrySize;
        const uint64_t lba = entryLBA + byte / sectorSize;
        if (lba >= drive.SectorCount()) break;
        const std::vector<uint8_t> sector = drive.SectorBytes(lba);
        const uint8_t *entry = sector.data() + byte % sectorSize;
        if (byte % sectorSize + 48 > sectorSize) break;
        static const uint8_t kUnused[16] = {};
        if (std::memcmp(entry, kUnused, sizeof(kUnused)) == 0) continue;
        taken.push_back({LEDataToDWORD64(entry + 32), LEDataToDWORD64(entry + 40)});
    }
    return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    const uint8_t flags = data[0];
    const uint32_t sectorSize = (flags & 1) ? 4096 : 512;
    // Small drives reach the end of the LBA space; large ones keep the backup far away.
    const uint64_t sectors = 2 + LEDataToDWORD(data + 1) % (1u << 24);
    data += 5;
    size -= 5;

    xqsim::SimPlatform platform;
    platform.Install();
    XQInitAPISettings();
    InitUserDefinedSetting();
    xqsim::Drive &drive = platform.AddDrive("disk", sectors, sectorSize);

    auto take = [&](size_t bytes) {
        const size_t n = std::min(bytes, size);
        const uint8_t *at = data;
        data += n;
        size -= n;
        return std::vector<uint8_t>(at, at + n);
    };
    const std::vector<uint8_t> first = take(512), primary = take(kHeaderBytes), backup = take(kHeaderBytes);
    const std::vector<uint8_t> entries = take(size);
    WriteAt(drive, 0, first.data(), first.size());
    WriteAt(drive, 1, primary.data(), primary.size());
    const std::vector<uint8_t> header = drive.SectorBytes(1);
    const uint64_t alternate = LEDataToDWORD64(header.data() + 32);
    if (!(flags & 2)) WriteAt(drive, alternate, backup.data(), backup.size());
    WriteAt(drive, LEDataToDWORD64(header.data() + 72), entries.data(), entries.size());
    if (!(flags & 2) && !(flags & 4) && alternate < drive.SectorCount() && IsGPTHeader(drive.SectorBytes(alternate)))
        WriteAt(drive, LEDataToDWORD64(drive.SectorBytes(alternate).data() + 72), entries.data(), entries.size());
    // The search must not change a byte of the drive.
    const uint64_t before = drive.Hash();

    XQDriveHandle handle = -1;
    FUZZ_CHECK(CreateDeviceHandle("disk", &handle));
    SetDeviceHandleToUserDefinedSetting(&handle);
    g_UserDefineSetting.SectorSize = sectorSize;
    uint64_t found = 0;
    const bool ok = FindFreeSectorByReadSector("disk", &found, sectorSize);
    SetDeviceHandleToUserDefinedSetting(nullptr);
    CloseDeviceHandle(&handle);
    FUZZ_CHECK(drive.Hash() == before);

    if (ok) {
        // As discovery stores it: the setter raises an answer below 33 to 33.
        SetFreeSectorToUserDefinedSetting(found);
        const uint64_t chosen = GetFreeSectorFromUserDefinedSetting();
        FUZZ_CHECK_MSG(chosen >= kLowestFreeSector, "free sector %llu is below %llu", (unsigned long long)chosen,
                       (unsigned long long)kLowestFreeSector);
        const std::vector<uint8_t> lba0 = drive.SectorBytes(0);
        const bool protectiveMBR = lba0[446] == 0x00 && lba0[450] == 0xEE && lba0[454] == 0x01;
        if (protectiveMBR) {
            for (const Range &range : Occupied(drive))
                for (uint64_t lba : {found, chosen})
                    FUZZ_CHECK_MSG(lba < range.first || lba > range.last, "free sector %llu lies in %llu..%llu",
                                   (unsigned long long)lba, (unsigned long long)range.first,
                                   (unsigned long long)range.last);
        } else {
            FUZZ_CHECK(found == 33 || found == 62);
        }
    }
    platform.Uninstall();
    return 0;
}
