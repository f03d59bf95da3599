// What a disk behind the simulated controller knows about its own health, and how it ages: the ATA
// SMART attributes and thresholds of a SATA disk, the SMART / Health Information log of an NVMe disk,
// and the counters that move with the simulated clock and with the I/O the disk serves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace xqsim {

inline constexpr size_t kSmartAttributeSlots = 30;
inline constexpr size_t kSmartBlockSize = 512;
inline constexpr size_t kNvmeLogSize = 512;
inline constexpr uint64_t kMostRaw = (1ull << 48) - 1;  // the raw value of an attribute has six bytes

// One entry of the ATA SMART data: identifier (0 for an empty slot), status flags, normalised current
// and worst values, the 48-bit raw value and the entry's last, vendor-specific byte.
struct SmartAttribute {
    uint8_t id = 0;
    uint16_t flags = 0;
    uint8_t current = 0;
    uint8_t worst = 0;
    uint64_t raw = 0;
    uint8_t reserved = 0;
};

// One entry of the ATA SMART threshold data.
struct SmartThreshold {
    uint8_t id = 0;
    uint8_t value = 0;
};

enum class Media : uint8_t { Ssd, Hdd };

// SMART data and threshold data of a SATA disk. The two lists are independent, as on a disk: the
// library pairs them by position, and a disk may keep its thresholds in another order.
struct SataSmart {
    Media media = Media::Ssd;  // decides the capability bytes of the data block
    uint16_t revision = 0x0010;
    std::array<SmartAttribute, kSmartAttributeSlots> attributes{};
    uint16_t thresholdRevision = 0x0010;
    std::array<SmartThreshold, kSmartAttributeSlots> thresholds{};
};

// A 128-bit counter of the NVMe log.
struct Counter128 {
    uint64_t low = 0;
    uint64_t high = 0;
    void Add(uint64_t amount) {
        const uint64_t before = low;
        low += amount;
        if (low < before) ++high;
    }
    bool operator==(const Counter128 &) const = default;
};

// The SMART / Health Information log page (log identifier 02h), every field of it.
struct NvmeSmart {
    uint8_t criticalWarning = 0;
    uint16_t compositeTemperature = 308;  // kelvin
    uint8_t availableSpare = 100;         // percent
    uint8_t availableSpareThreshold = 10;
    uint8_t percentageUsed = 0;
    uint8_t enduranceGroupWarning = 0;
    Counter128 dataUnitsRead;  // thousands of 512-byte units
    Counter128 dataUnitsWritten;
    Counter128 hostReadCommands;
    Counter128 hostWriteCommands;
    Counter128 controllerBusyTime;  // minutes
    Counter128 powerCycles;
    Counter128 powerOnHours;
    Counter128 unsafeShutdowns;
    Counter128 mediaErrors;
    Counter128 errorLogEntries;
    uint32_t warningTemperatureMinutes = 0;
    uint32_t criticalTemperatureMinutes = 0;
    std::array<uint16_t, 8> temperatureSensors{};  // kelvin, 0: no such sensor
    std::array<uint32_t, 2> thermalTransitions{};
    std::array<uint32_t, 2> thermalSeconds{};
};

// The health state of one disk. Both forms are kept; the disk's kind decides which one the controller
// reports and ages. The partial amounts carry what has not yet made a whole hour, minute or data unit.
struct DiskHealth {
    SataSmart sata;
    NvmeSmart nvme;
    uint64_t partialHourNanoseconds = 0;
    uint64_t partialBusyNanoseconds = 0;
    uint32_t partialUnitsRead = 0;  // 512-byte units below the next thousand
    uint32_t partialUnitsWritten = 0;

    DiskHealth();
};

// The attributes a disk of the given media reports when its description names none, with the given
// power-on hours and power cycles; thresholds in the same order.
SataSmart DefaultSataSmart(Media media, uint32_t powerOnHours = 0, uint32_t powerCycles = 0, uint8_t celsius = 35);
// The threshold a disk of the media gives an attribute of this identifier (0 for identifiers without one).
uint8_t DefaultThresholdOf(uint8_t id, Media media);

SmartAttribute *FindAttribute(SataSmart &smart, uint8_t id);
// A disk predicts its failure when an attribute with a nonzero threshold has a current value at or
// below it (the threshold entry of the same identifier).
bool SmartPredictsFailure(const SataSmart &smart);

// The 512-byte blocks as a disk returns them: revision word, thirty 12-byte entries, the rest of the
// ATA layout, and the checksum byte 511 that makes all 512 bytes sum to 0 modulo 256.
void PutSmartDataBlock(const SataSmart &smart, uint8_t *block);
void PutSmartThresholdBlock(const SataSmart &smart, uint8_t *block);
// The 512-byte NVMe log page.
void PutNvmeHealthLog(const NvmeSmart &log, uint8_t *page);

// Lets elapsed nanoseconds of powered time pass on a disk: power-on hours (attribute 9, or the log's
// field) move once per whole hour.
void AgeDisk(DiskHealth &health, bool nvme, uint64_t elapsedNanoseconds);
// Counts bytes that the disk read or wrote for the host: total LBAs read and written (attributes 242
// and 241), or data units, host commands and controller busy time of the log.
void CountDiskTransfer(DiskHealth &health, bool nvme, bool write, uint64_t bytes);

}  // namespace xqsim
