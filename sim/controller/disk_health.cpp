#include "disk_health.h"

#include <cstring>

#include "codehelp.h"

namespace xqsim {

namespace {

constexpr uint64_t kNanosecondsPerHour = 3600ull * 1000000000ull;
constexpr uint64_t kNanosecondsPerMinute = 60ull * 1000000000ull;
// How long the controller of an NVMe disk counts as busy for one host command.
constexpr uint64_t kBusyNanosecondsPerCommand = 100000;
// NVMe counts data in thousands of 512-byte units.
constexpr uint32_t kUnitsPerDataUnit = 1000;

// An attribute as disks of either media report it: flags, normalised values, thresholds per media.
struct KnownAttribute {
    uint8_t id;
    // These two say which media list the attribute at all; the flags and threshold of a medium
    // that does not list it go unused.
    bool ssd;
    bool hdd;
    uint16_t ssdFlags;
    uint16_t hddFlags;
    uint8_t current;
    uint8_t worst;
    uint8_t ssdThreshold;
    uint8_t hddThreshold;
};

constexpr KnownAttribute kKnownAttributes[] = {
    {1, true, true, 0x002F, 0x000F, 100, 100, 0, 6},     // read error rate
    {3, false, true, 0x0000, 0x0003, 97, 97, 0, 0},      // spin-up time
    {4, false, true, 0x0000, 0x0032, 100, 100, 0, 20},   // start/stop count
    {5, true, true, 0x0033, 0x0033, 100, 100, 10, 36},   // reallocated sectors
    {7, false, true, 0x0000, 0x000F, 80, 60, 0, 30},     // seek error rate
    {9, true, true, 0x0032, 0x0032, 99, 99, 0, 0},       // power-on hours
    {10, false, true, 0x0000, 0x0013, 100, 100, 0, 97},  // spin retry count
    {12, true, true, 0x0032, 0x0032, 100, 100, 0, 20},   // power cycle count
    {194, true, true, 0x0022, 0x0022, 0, 0, 0, 0},       // temperature (normalised from celsius)
    {197, true, true, 0x0012, 0x0012, 100, 100, 0, 0},   // current pending sectors
    {198, true, true, 0x0030, 0x0010, 100, 100, 0, 0},   // offline uncorrectable
    {199, true, true, 0x003E, 0x003E, 200, 200, 0, 0},   // interface CRC errors
    {241, true, true, 0x0032, 0x0032, 100, 100, 0, 0},   // total LBAs written
    {242, true, true, 0x0032, 0x0032, 100, 100, 0, 0},   // total LBAs read
};

void PutCounter(const Counter128 &counter, uint8_t *p) {
    DWORD64ToLEData(counter.low, p);
    DWORD64ToLEData(counter.high, p + 8);
}

void PutRaw48(uint64_t raw, uint8_t *p) {
    for (int i = 0; i < 6; ++i) p[i] = static_cast<uint8_t>(raw >> (8 * i));
}

void AddRaw(SataSmart &smart, uint8_t id, uint64_t amount) {
    // A disk without the attribute is passed over silently. The mask limits the stored sum to the
    // bits of kMostRaw.
    if (SmartAttribute *attribute = FindAttribute(smart, id)) attribute->raw = (attribute->raw + amount) & kMostRaw;
}

void PutChecksum(uint8_t *block) {
    uint8_t sum = 0;
    // The last byte makes the whole block add up to 0 modulo 256: a sum of 0x30 gives 0xD0, and a
    // sum of 0 gives 0x100, which the cast turns into 0.
    for (size_t i = 0; i + 1 < kSmartBlockSize; ++i) sum = static_cast<uint8_t>(sum + block[i]);
    block[kSmartBlockSize - 1] = static_cast<uint8_t>(0x100 - sum);
}

}  // namespace

DiskHealth::DiskHealth() : sata(DefaultSataSmart(Media::Ssd)) {}

uint8_t DefaultThresholdOf(uint8_t id, Media media) {
    for (const KnownAttribute &known : kKnownAttributes)
        if (known.id == id) return media == Media::Ssd ? known.ssdThreshold : known.hddThreshold;
    // An unknown id gets the same answer as an attribute whose threshold is 0.
    return 0;
}

SataSmart DefaultSataSmart(Media media, uint32_t powerOnHours, uint32_t powerCycles, uint8_t celsius) {
    SataSmart smart;
    smart.media = media;
    size_t slot = 0;
    for (const KnownAttribute &known : kKnownAttributes) {
        if (media == Media::Ssd ? !known.ssd : !known.hdd) continue;
        SmartAttribute &attribute = smart.attributes[slot];
        attribute.id = known.id;
        attribute.flags = media == Media::Ssd ? known.ssdFlags : known.hddFlags;
        attribute.current = known.current;
        attribute.worst = known.worst;
        switch (known.id) {
        case 4:
        case 12: attribute.raw = powerCycles; break;
        case 9: attribute.raw = powerOnHours; break;
        case 194:
            // Current temperature in the low byte, the lowest and highest seen in bytes 2 and 4.
            attribute.current = celsius;
            attribute.worst = static_cast<uint8_t>(celsius + 10);
            attribute.raw = celsius | (uint64_t{20} << 16) | (uint64_t{celsius + 10u} << 32);
            break;
        default: break;
        }
        smart.thresholds[slot] = {known.id, media == Media::Ssd ? known.ssdThreshold : known.hddThreshold};
        ++slot;
    }
    return smart;
}

SmartAttribute *FindAttribute(SataSmart &smart, uint8_t id) {
    // Id 0 marks an empty slot, so asking for it returns null and not the first free slot.
    for (SmartAttribute &attribute : smart.attributes)
        if (attribute.id == id && id != 0) return &attribute;
    return nullptr;
}

// Thresholds are matched by id, not by slot, and one of 0 never trips. Reaching the threshold is
// enough: with 36 for attribute 5, a current value of 36 predicts failure and 37 does not.
bool SmartPredictsFailure(const SataSmart &smart) {
    for (const SmartAttribute &attribute : smart.attributes) {
        if (attribute.id == 0) continue;
        for (const SmartThreshold &threshold : smart.thresholds)
            if (threshold.id == attribute.id && threshold.value != 0 && attribute.current <= threshold.value)
                return true;
    }
    return false;
}

void PutSmartDataBlock(const SataSmart &smart, uint8_t *block) {
    std::memset(block, 0, kSmartBlockSize);
    WORDToLEData(smart.revision, block);
    for (size_t i = 0; i < kSmartAttributeSlots; ++i) {
        const SmartAttribute &attribute = smart.attributes[i];
        // Each entry takes 12 bytes after the 2-byte revision; the raw value fills bytes 5 to 10
        // of it.
        uint8_t *entry = block + 2 + 12 * i;
        entry[0] = attribute.id;
        WORDToLEData(attribute.flags, entry + 1);
        entry[3] = attribute.current;
        entry[4] = attribute.worst;
        PutRaw48(attribute.raw, entry + 5);
        entry[11] = attribute.reserved;
    }
    const bool hdd = smart.media == Media::Hdd;
    block[362] = 0x82;  // offline data collection completed without error, automatic collection on
    block[363] = 0x00;  // the last self-test completed without error
    WORDToLEData(hdd ? 600 : 120, block + 364);  // seconds to complete an offline collection
    block[367] = 0x7B;                           // offline collection and self-test capabilities
    WORDToLEData(0x0003, block + 368);           // SMART data saved across power saving, auto save
    block[370] = 0x01;                           // error logging supported
    block[372] = 2;                              // short self-test, minutes
    block[373] = hdd ? 0xFF : 10;                // extended self-test; 0xFF: see the word at 375
    block[374] = hdd ? 5 : 0;                    // conveyance self-test
    WORDToLEData(hdd ? 240 : 10, block + 375);
    // The checksum covers everything before it, so it must be written last.
    PutChecksum(block);
}

void PutSmartThresholdBlock(const SataSmart &smart, uint8_t *block) {
    std::memset(block, 0, kSmartBlockSize);
    WORDToLEData(smart.thresholdRevision, block);
    for (size_t i = 0; i < kSmartAttributeSlots; ++i) {
        // Entries keep the 12-byte spacing of the data block, though only the first two bytes are
        // used.
        uint8_t *entry = block + 2 + 12 * i;
        entry[0] = smart.thresholds[i].id;
        entry[1] = smart.thresholds[i].value;
    }
    PutChecksum(block);
}

void PutNvmeHealthLog(const NvmeSmart &log, uint8_t *page) {
    std::memset(page, 0, kNvmeLogSize);
    page[0] = log.criticalWarning;
    WORDToLEData(log.compositeTemperature, page + 1);
    page[3] = log.availableSpare;
    page[4] = log.availableSpareThreshold;
    page[5] = log.percentageUsed;
    page[6] = log.enduranceGroupWarning;
    PutCounter(log.dataUnitsRead, page + 32);
    PutCounter(log.dataUnitsWritten, page + 48);
    PutCounter(log.hostReadCommands, page + 64);
    PutCounter(log.hostWriteCommands, page + 80);
    PutCounter(log.controllerBusyTime, page + 96);
    PutCounter(log.powerCycles, page + 112);
    PutCounter(log.powerOnHours, page + 128);
    PutCounter(log.unsafeShutdowns, page + 144);
    PutCounter(log.mediaErrors, page + 160);
    PutCounter(log.errorLogEntries, page + 176);
    DWORDToLEData(log.warningTemperatureMinutes, page + 192);
    DWORDToLEData(log.criticalTemperatureMinutes, page + 196);
    for (size_t i = 0; i < log.temperatureSensors.size(); ++i)
        WORDToLEData(log.temperatureSensors[i], page + 200 + 2 * i);
    for (size_t i = 0; i < 2; ++i) {
        DWORDToLEData(log.thermalTransitions[i], page + 216 + 4 * i);
        DWORDToLEData(log.thermalSeconds[i], page + 224 + 4 * i);
    }
}

void AgeDisk(DiskHealth &health, bool nvme, uint64_t elapsedNanoseconds) {
    const uint64_t powered = health.partialHourNanoseconds + elapsedNanoseconds;
    const uint64_t hours = powered / kNanosecondsPerHour;
    // The remainder is stored before the early return, otherwise short steps would be lost: two
    // steps of 40 minutes add one hour and leave 20 minutes.
    health.partialHourNanoseconds = powered % kNanosecondsPerHour;
    if (hours == 0) return;
    if (nvme)
        health.nvme.powerOnHours.Add(hours);
    else
        AddRaw(health.sata, 9, hours);
}

void CountDiskTransfer(DiskHealth &health, bool nvme, bool write, uint64_t bytes) {
    // Bytes short of a full 512 are dropped, so 1000 bytes count as one unit.
    const uint64_t units = bytes / 512;
    if (!nvme) {
        AddRaw(health.sata, write ? 241 : 242, units);
        return;
    }
    NvmeSmart &log = health.nvme;
    // Reads and writes carry separate remainders. Two writes of 700 units each add 0 and then 1
    // data unit, leaving 400.
    uint32_t &partial = write ? health.partialUnitsWritten : health.partialUnitsRead;
    const uint64_t total = partial + units;
    (write ? log.dataUnitsWritten : log.dataUnitsRead).Add(total / kUnitsPerDataUnit);
    partial = static_cast<uint32_t>(total % kUnitsPerDataUnit);
    (write ? log.hostWriteCommands : log.hostReadCommands).Add(1);
    const uint64_t busy = health.partialBusyNanoseconds + kBusyNanosecondsPerCommand;
    // At 100000 ns per command, 600000 commands make one busy minute.
    log.controllerBusyTime.Add(busy / kNanosecondsPerMinute);
    health.partialBusyNanoseconds = busy % kNanosecondsPerMinute;
}

}  // namespace xqsim
