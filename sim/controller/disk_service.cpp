// The controller's disk service commands: the ATA SMART pass-through to a SATA disk, the NVMe health
// log, the port LEDs and the alarm mute; and the ageing of the disks behind the controller.
#include <algorithm>
#include <cstring>

#include "codehelp.h"
#include "controller.h"

namespace xqsim {

namespace {

// The payload ends where the trailer starts.
constexpr uint32_t kPayloadEnd = 506;
constexpr uint32_t kPassThroughData = 32;
constexpr uint32_t kNvmeLogAt = 16;
constexpr uint32_t kLedActionAt = 16;
constexpr uint32_t kLedValueAt = 48;
constexpr uint8_t kLedActionSet = 0x04;

constexpr uint16_t kAtaSmart = 0x00B0;
constexpr uint16_t kSmartSignatureMid = 0x004F;
constexpr uint16_t kSmartSignatureHigh = 0x00C2;
constexpr uint16_t kSmartReadData = 0x00D0;
constexpr uint16_t kSmartReadThresholds = 0x00D1;

bool ZeroBetween(const uint8_t *request, uint32_t from, uint32_t to) {
    return std::all_of(request + from, request + to, [](uint8_t b) { return b == 0; });
}

}  // namespace

void Controller::SoundAlarm() {
    alarm.sounding = true;
    alarm.muted = false;
}

void Controller::AgeDisks(uint64_t elapsedNanoseconds) {
    for (Disk &disk : disks)
        if (disk.kind != DiskKind::None) AgeDisk(disk.health, disk.kind == DiskKind::Nvme, elapsedNanoseconds);
}

void Controller::NoteHostTransfer(bool write, uint64_t bytes) {
    // The model does not stripe: every disk behind the controller serves each host transfer.
    for (Disk &disk : disks)
        if (disk.kind != DiskKind::None) CountDiskTransfer(disk.health, disk.kind == DiskKind::Nvme, write, bytes);
}

// ATA pass-through: bytes 13 to 15 give the pass-through form, bytes 16 to 31 the ATA command block,
// one 16-bit slot per register (data, features, sector count, LBA low, LBA mid, LBA high, device,
// command). Only the SMART command with its signature and the two read subcommands are taken.
uint8_t Controller::SentFISCmd(const uint8_t *request, uint8_t *response) {
    const uint8_t port = request[12];
    if (port >= kDiskPortCount) {
        return kStatusBadPort;
    }
    const uint16_t features = LEDataToWORD(request + 18);
    const bool smart =
        request[13] == 0x02 && request[14] == 0x00 && request[15] == 0xE0 && LEDataToWORD(request + 16) == 0 &&
        LEDataToWORD(request + 20) == 0 && LEDataToWORD(request + 22) == 0 &&
        LEDataToWORD(request + 24) == kSmartSignatureMid && LEDataToWORD(request + 26) == kSmartSignatureHigh &&
        LEDataToWORD(request + 28) == 0x00A0 && LEDataToWORD(request + 30) == kAtaSmart &&
        (features == kSmartReadData || features == kSmartReadThresholds) && ZeroBetween(request, 32, kPayloadEnd);
    if (!smart) {
        return kStatusBadRequest;
    }
    const Disk &disk = disks[port];
    if (disk.kind == DiskKind::None) {
        return kStatusNoDisk;
    }
    uint8_t block[kSmartBlockSize];
    if (features == kSmartReadData) {
        PutSmartDataBlock(disk.health.sata, block);
    } else {
        PutSmartThresholdBlock(disk.health.sata, block);
    }
    // The answer holds the data block's first 474 bytes, up to the trailer.
    std::memcpy(response + kPassThroughData, block, kPayloadEnd - kPassThroughData);
    return kStatusDone;
}

uint8_t Controller::GetNVMeSmartInfo(const uint8_t *request, uint8_t *response) {
    const uint8_t port = request[12];
    if (port >= kDiskPortCount) {
        return kStatusBadPort;
    }
    if (!ZeroBetween(request, 13, kPayloadEnd)) {
        return kStatusBadRequest;
    }
    const Disk &disk = disks[port];
    if (disk.kind == DiskKind::None) {
        return kStatusNoDisk;
    }
    uint8_t page[kNvmeLogSize];
    PutNvmeHealthLog(disk.health.nvme, page);
    std::memcpy(response + kNvmeLogAt, page, kPayloadEnd - kNvmeLogAt);
    return kStatusDone;
}

// The light command: with no port marked it is a query; otherwise every port p marked with the set
// action at byte 16 + p takes the LED value at byte 48 + p. Both answer the LED values at 48 to 53.
uint8_t Controller::SetSATALight(const uint8_t *request, uint8_t *response) {
    const bool outsideArea = !ZeroBetween(request, 12, kLedActionAt) ||
                             !ZeroBetween(request, kLedActionAt + kLedPortCount, kLedValueAt) ||
                             !ZeroBetween(request, kLedValueAt + kLedPortCount, kPayloadEnd);
    if (outsideArea) {
        return kStatusBadRequest;
    }
    for (size_t p = 0; p < kLedPortCount; ++p) {
        const uint8_t action = request[kLedActionAt + p];
        if ((action != 0 && action != kLedActionSet) || (action == 0 && request[kLedValueAt + p] != 0)) {
            return kStatusBadRequest;
        }
    }
    for (size_t p = 0; p < kLedPortCount; ++p) {
        if (request[kLedActionAt + p] == kLedActionSet) {
            leds.values[p] = request[kLedValueAt + p];
        }
    }
    std::memcpy(response + kLedValueAt, leds.values.data(), kLedPortCount);
    return kStatusDone;
}

uint8_t Controller::SetAlarmMute(const uint8_t *request, uint8_t *) {
    if (request[12] != 0x01 || !ZeroBetween(request, 13, kPayloadEnd)) {
        return kStatusBadRequest;
    }
    alarm.muted = true;
    ++alarm.mutes;
    return kStatusDone;
}

}  // namespace xqsim
