// Every command's answer from a hostile controller. The simulated controller answers as usual, and the
// fuzzer's bytes then change the answer's status and payload before the firmware seals it (header and
// CRC), so that each answer is one the library accepts as a controller's. The operation must stay inside
// its buffers (the sanitizers see that), write its caller's records only where the operation owns them
// (a canary fill around and inside the records shows any other byte written), and give 1 or 0.
//
// Input: the operation, a parameter byte, the controller (bit 0: the NVMe one), then per command
// answered under the fuzzer: a status byte (0: the controller's own), a count n, and n changes of three
// bytes each: an offset into answer bytes 12 to 507 (16-bit, taken modulo 496) and the byte put there.
// Past the end of the input the answers are the controller's own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <xqraidapi.h>

#include "fuzz_check.h"
#include "machine.h"
#include "sim_platform.h"

namespace {

constexpr uint8_t kCanary = 0xA5;
constexpr size_t kGuard = 64;
constexpr size_t kPayloadBytes = 496;

// A record of T with guard bytes on both sides, everything filled with the canary.
template <class T, size_t N = 1>
struct Guarded {
    uint8_t before[kGuard];
    T record[N];
    uint8_t after[kGuard];

    Guarded() { std::memset(static_cast<void *>(this), kCanary, sizeof(*this)); }
    T *get() { return record; }
    const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(record); }
    bool GuardsIntact() const {
        return std::all_of(before, before + kGuard, [](uint8_t b) { return b == kCanary; }) &&
               std::all_of(after, after + kGuard, [](uint8_t b) { return b == kCanary; });
    }
    bool Untouched(size_t from = 0, size_t to = sizeof(T) * N) const {
        return std::all_of(bytes() + from, bytes() + to, [](uint8_t b) { return b == kCanary; });
    }
};

// The fuzzer's changes to the answers, consumed one answer at a time while armed.
struct Mutation {
    const uint8_t *data = nullptr;
    size_t size = 0;
    bool armed = false;

    uint8_t Apply(uint8_t status, uint8_t *response) {
        if (!armed || size < 2) return status;
        const uint8_t override = data[0];
        size_t changes = data[1];
        data += 2;
        size -= 2;
        for (; changes > 0 && size >= 3; --changes, data += 3, size -= 3)
            response[12 + (data[0] | data[1] << 8) % kPayloadBytes] = data[2];
        return override != 0 ? override : status;
    }
};

Mutation g_Mutation;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const uint8_t operation = data[0], parameter = data[1];
    const bool nvme = data[2] & 1;
    g_Mutation = {data + 3, size - 3, false};

    xqsim::SimPlatform platform;
    xqsim::BuildDefaultMachine(platform);
    const char *driveName = nvme ? "sim1" : "sim0";
    xqsim::Drive *drive = platform.FindDrive(driveName);
    xqsim::Controller *controller = drive->GetController();
    drive->GetFirmware()->SetHandler(
        [controller](const uint8_t *request, uint8_t *response, uint32_t sectorSize, uint64_t now) {
            const uint8_t status = controller->Execute(request, response, sectorSize, now);
            return g_Mutation.Apply(status, response);
        });
    platform.Install();
    const char *const candidates[] = {driveName};
    XQSetCandidateDriveList(candidates, 1);
    XQSetChipType(nvme ? CHIP_NVME_A : CHIP_SATA_A);
    XQInitAPISettings();

    const uint8_t port = parameter % 5;
    constexpr unsigned kOperations = 15;
    const unsigned op = operation % kOperations;
    // Discovery itself under the fuzzer; every other operation on a controller found with clean answers.
    Guarded<_CONTROLLER, 8> list;
    if (op == 0) g_Mutation.armed = true;
    const int32_t found = XQGetControllerList(list.get());
    FUZZ_CHECK(list.GuardsIntact());
    FUZZ_CHECK(found == 0 || found == 1);
    {
        // One candidate drive: at most one element is written.
        int written = 0;
        for (size_t i = 0; i < 8; ++i)
            written += !list.Untouched(i * sizeof(_CONTROLLER), (i + 1) * sizeof(_CONTROLLER));
        FUZZ_CHECK(written <= 1);
    }
    if (op == 0 || found != 1) {
        XQSetCandidateDriveList(nullptr, 0);
        platform.Uninstall();
        return 0;
    }
    uint8_t index = 0;
    for (uint8_t i = 0; i < 8; ++i)
        if (list.get()[i].UsedFlag == 1) index = i;
    const _CONTROLLER clean = list.get()[index];
    g_Mutation.armed = true;

    uint8_t result = 0;
    switch (op) {
    case 1: {
        Guarded<_FIRMWARE_INFO> info;
        result = XQGetFirmwareInfo(index, info.get());
        FUZZ_CHECK(info.GuardsIntact());
        FUZZ_CHECK(result == 1 || info.Untouched());
        break;
    }
    case 2: {
        Guarded<_DISK_PORT> record;
        result = XQGetDiskPortInfo(index, port, record.get());
        FUZZ_CHECK(record.GuardsIntact());
        if (nvme) {
            // The SATA fields of the record are not the NVMe controller's to fill.
            FUZZ_CHECK(record.Untouched(offsetof(_DISK_PORT, FirmwareRevision), offsetof(_DISK_PORT, SectorSize)));
            FUZZ_CHECK(record.Untouched(offsetof(_DISK_PORT, IdentityModelNumber), sizeof(_DISK_PORT)));
        } else {
            FUZZ_CHECK(record.Untouched(offsetof(_DISK_PORT, NVMePortByte), offsetof(_DISK_PORT, SATAPortBit)));
            for (uint8_t flag : record.get()->IdentityFlag) FUZZ_CHECK(flag == kCanary || flag == 1);
        }
        break;
    }
    case 3: {
        Guarded<_RAID_PORT> record;
        result = XQGetRAIDPortInfo(index, port, record.get());
        FUZZ_CHECK(record.GuardsIntact());
        FUZZ_CHECK(result == 1 || record.Untouched());
        FUZZ_CHECK(record.Untouched(offsetof(_RAID_PORT, Reserved), sizeof(_RAID_PORT)));
        if (nvme) {
            // The SATA fields are not the NVMe controller's to fill.
            FUZZ_CHECK(
                record.Untouched(offsetof(_RAID_PORT, VolumeAttributeC), offsetof(_RAID_PORT, VolumeAttributeD)));
            for (size_t m = 0; m < 5; ++m) {
                const size_t member = offsetof(_RAID_PORT, Member) + m * sizeof(_RAID_PORT_MEMBER);
                FUZZ_CHECK(record.Untouched(member + offsetof(_RAID_PORT_MEMBER, MemberByte4),
                                            member + sizeof(_RAID_PORT_MEMBER)));
            }
        }
        break;
    }
    case 4: {
        Guarded<uint8_t> percentage;
        result = XQGetRebuildPercentage(index, port, percentage.get());
        FUZZ_CHECK(percentage.GuardsIntact());
        FUZZ_CHECK(result == 1 ? *percentage.get() <= 100 : percentage.Untouched());
        break;
    }
    case 5: {
        Guarded<_SATA_SMART_ATTRIBUTE, 30> attributes;
        result = XQGetSataSMARTInfo(index, port, attributes.get());
        FUZZ_CHECK(attributes.GuardsIntact());
        FUZZ_CHECK(result == 1 || attributes.Untouched());
        break;
    }
    case 6: {
        Guarded<_NVME_SMART_INFO> info;
        result = XQGetNVMeSMARTInfo(index, port, info.get());
        FUZZ_CHECK(info.GuardsIntact());
        FUZZ_CHECK(result == 1 || info.Untouched());
        break;
    }
    case 7:
    case 8: {
        // A two-member volume over the first two ports, as a user would ask for it.
        _RAID_VOLUME volume{};
        volume.RAIDLevel = 1;
        volume.MemberCount = 2;
        // A SATA volume is named through its first member first (the disk page name command).
        std::memcpy(volume.PageName, "fuzz", 4);
        for (uint8_t m = 0; m < 2; ++m) {
            volume.MemberPort[m] = m;
            volume.MemberCapacityHigh[m] = clean.DiskPort[m].CapacityHigh;
        }
        result = op == 7 ? XQCreateRAID(index, 1, &volume, &clean) : XQDeleteRAID(index, 1, &volume, &clean);
        break;
    }
    case 9: {
        _SPARE_DISK spare{};
        spare.Port = port;
        spare.CapacityHigh = clean.DiskPort[port].CapacityHigh;
        result = XQAddSpareDisk(index, 1, 0, &spare);
        break;
    }
    case 10: result = XQSetRebuildPriority(index, port, static_cast<uint8_t>(1 + parameter % 5)); break;
    case 11: result = XQSetStandbyTimer(index, port, parameter); break;
    case 12: {
        const uint8_t ports[2] = {port, static_cast<uint8_t>((port + 1) % 5)};
        result = XQIdentifyDisk(index, ports, 2, true);
        FUZZ_CHECK(result == 0 || result == 1);
        // And the LEDs put back, from what the identify saved.
        result = XQIdentifyDisk(index, ports, 2, false);
        break;
    }
    case 13: result = XQSetAlarmMute(index); break;
    case 14: {
        // The flash's answers: load index, status register polls, read-back for verification.
        std::vector<uint8_t> image =
            xqsim::MakeFirmwareImage(xqsim::ImageRecipeOf(*controller, 1024, controller->chipValue + 1));
        result = XQUpgradeFirmware(index, static_cast<uint8_t>(1 + (parameter & 1)),
                                   static_cast<uint32_t>(image.size()), image.data());
        uint8_t percentage = 0;
        FUZZ_CHECK(XQGetUpgradeFirmwarePercentage(&percentage) == 1 && percentage <= 100);
        break;
    }
    }
    FUZZ_CHECK(result == 0 || result == 1);
    XQSetCandidateDriveList(nullptr, 0);
    platform.Uninstall();
    return 0;
}
