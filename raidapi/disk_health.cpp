// Disk health and identification: the SMART attributes of a SATA disk with their thresholds, the SMART /
// health log of an NVMe disk, and the identify state of disk port LEDs.
#include <cstring>

#include "api_frame.h"
#include "codehelp.h"
#include "controller_table.h"
#include "disk_service_commands.h"
#include "library_lock.h"
#include "log.h"
#include <xqraidapi.h>

namespace {

constexpr uint32_t kSmartEntries = 30;
constexpr uint32_t kSmartEntrySize = 12;
// The data blocks start with a 2-byte revision word, then the thirty entries.
constexpr uint32_t kSmartFirstEntry = kPassThroughDataOffset + 2;

_NVME_SMART_COUNTER NarrowCounter(uint64_t value) {
    return {0, value};
}

// A 128-bit counter of the log: the little-endian lower half at the field's first byte, the upper
// half 8 bytes further on. The record carries the upper half first.
_NVME_SMART_COUNTER WideCounter(const uint8_t *log, uint32_t offset) {
    return {LEDataToDWORD64(log + offset + 8), LEDataToDWORD64(log + offset)};
}

void FillNVMeSmartInfo(const uint8_t *log, _NVME_SMART_INFO *info) {
    info->CriticalWarning = NarrowCounter(log[0]);
    info->CompositeTemperature = NarrowCounter(LEDataToWORD(log + 1));
    info->AvailableSpare = NarrowCounter(log[3]);
    info->AvailableSpareThreshold = NarrowCounter(log[4]);
    info->PercentageUsed = NarrowCounter(log[5]);
    info->DataUnitsRead = WideCounter(log, 32);
    info->DataUnitsWritten = WideCounter(log, 48);
    info->HostReadCommands = WideCounter(log, 64);
    info->HostWriteCommands = WideCounter(log, 80);
    info->ControllerBusyTime = WideCounter(log, 96);
    info->PowerCycles = WideCounter(log, 112);
    info->PowerOnHours = WideCounter(log, 128);
    info->UnsafeShutdowns = WideCounter(log, 144);
    info->MediaErrors = WideCounter(log, 160);
    info->ErrorLogEntries = WideCounter(log, 176);
}

// Entry i of the attribute block with the threshold at the same position of the threshold block: the
// disk pairs them by position, whatever identifier the threshold entry carries.
void FillSmartAttribute(const uint8_t *entry, const uint8_t *thresholdEntry, _SATA_SMART_ATTRIBUTE *record) {
    record->AttributeId = entry[0];
    record->StatusFlags = LEDataToWORD(entry + 1);
    record->Current = entry[3];
    record->Worst = entry[4];
    record->Threshold = thresholdEntry[1];
    record->RawLow = LEDataToDWORD(entry + 5);
    record->RawHigh = LEDataToWORD(entry + 9);
}

// Ports an identify may name: the six LED bytes of the light command. A larger number would put its
// mark into another port's LED value.
bool IdentifyListUsable(const uint8_t *ports, uint8_t portCount) {
    if (portCount == 0) return true;
    if (RefuseNullArgument(ports, "XQIdentifyDisk", "ports")) return false;
    for (uint8_t i = 0; i < portCount; ++i) {
        if (ports[i] >= kLightPortCount) {
            XQLog(kLogError, "XQIdentifyDisk: refused: port %u has no LED (ports 0 to %u)", ports[i],
                  kLightPortCount - 1);
            return false;
        }
    }
    return true;
}

}  // namespace

uint8_t XQGetSataSMARTInfo(uint8_t index, uint8_t port, _SATA_SMART_ATTRIBUTE *attributes) {
    const LibraryLock libraryLock;
    if (RefuseControllerIndex(index, "XQGetSataSMARTInfo") ||
        RefuseNullArgument(attributes, "XQGetSataSMARTInfo", "attributes"))
        return 0;
    ApiFrame frame(index, FrameInterface::NotRequired, "XQGetSataSMARTInfo");
    if (!frame.Locked()) return 0;
    _STATUS_SECTOR data, thresholds;
    if (SentFISCmd(frame.DriveName(), &data, port, kSmartReadData, false, false) == 0) return 0;
    if (SentFISCmd(frame.DriveName(), &thresholds, port, kSmartReadThresholds, false, false) == 0) return 0;
    _SATA_SMART_ATTRIBUTE records[kSmartEntries];
    for (uint32_t i = 0; i < kSmartEntries; ++i) {
        const uint32_t at = kSmartFirstEntry + kSmartEntrySize * i;
        FillSmartAttribute(data.Bytes + at, thresholds.Bytes + at, &records[i]);
    }
    std::memcpy(attributes, records, sizeof(records));
    return 1;
}

uint8_t XQGetNVMeSMARTInfo(uint8_t index, uint8_t port, _NVME_SMART_INFO *info) {
    const LibraryLock libraryLock;
    if (RefuseControllerIndex(index, "XQGetNVMeSMARTInfo") || RefuseNullArgument(info, "XQGetNVMeSMARTInfo", "info"))
        return 0;
    ApiFrame frame(index, FrameInterface::NotRequired, "XQGetNVMeSMARTInfo");
    if (!frame.Locked()) return 0;
    _STATUS_SECTOR status;
    if (GetNVMeSmartInfo(frame.DriveName(), port, &status, false, false) == 0) return 0;
    _NVME_SMART_INFO record;
    FillNVMeSmartInfo(status.Bytes + kNVMeLogOffset, &record);
    std::memcpy(info, &record, sizeof(record));
    return 1;
}

uint8_t XQIdentifyDisk(uint8_t index, const uint8_t *ports, uint8_t portCount, bool on) {
    const LibraryLock libraryLock;
    if (RefuseControllerIndex(index, "XQIdentifyDisk")) return 0;
    // The restore writes all six ports and does not look at the list.
    if (on && !IdentifyListUsable(ports, portCount)) return 0;
    ApiFrame frame(index, FrameInterface::NotRequired, "XQIdentifyDisk");
    if (!frame.Locked()) return 0;
    _STATUS_SECTOR status;
    return SetSATALight(frame.DriveName(), ports, portCount, on, &status, false, false);
}
