// Disk health and identification: the SMART attributes of a SATA disk with their thresholds, the SMART /
// health log of an NVMe disk, and the identify state of disk port LEDs.
#include <cstring>

#include "api_frame.h"
#include "controller_table.h"
#include "disk_service_commands.h"
#include "library_lock.h"
#include "log.h"
#include <xqraidapi.h>

namespace {

// Slot i of the attribute block with the threshold at the same position of the threshold block: the
// disk pairs them by position, whatever identifier the threshold entry carries.
void FillSmartAttribute(const _ATA_SMART_ATTRIBUTE &attribute, uint8_t threshold, _SATA_SMART_ATTRIBUTE *record) {
    record->AttributeId = attribute.AttributeId;
    record->StatusFlags = attribute.StatusFlags;
    record->Current = attribute.Current;
    record->Worst = attribute.Worst;
    record->Threshold = threshold;
    record->RawLow = attribute.RawLow;
    record->RawHigh = attribute.RawHigh;
}

_NVME_SMART_COUNTER NarrowCounter(uint64_t value) { return {0, value}; }

void FillNVMeSmartInfo(const _NVME_SMART_LOG &log, _NVME_SMART_INFO *info) {
    info->CriticalWarning = NarrowCounter(log.CriticalWarning);
    info->CompositeTemperature = NarrowCounter(log.CompositeTemperature);
    info->AvailableSpare = NarrowCounter(log.AvailableSpare);
    info->AvailableSpareThreshold = NarrowCounter(log.AvailableSpareThreshold);
    info->PercentageUsed = NarrowCounter(log.PercentageUsed);
    info->DataUnitsRead = log.DataUnitsRead;
    info->DataUnitsWritten = log.DataUnitsWritten;
    info->HostReadCommands = log.HostReadCommands;
    info->HostWriteCommands = log.HostWriteCommands;
    info->ControllerBusyTime = log.ControllerBusyTime;
    info->PowerCycles = log.PowerCycles;
    info->PowerOnHours = log.PowerOnHours;
    info->UnsafeShutdowns = log.UnsafeShutdowns;
    info->MediaErrors = log.MediaErrors;
    info->ErrorLogEntries = log.ErrorLogEntries;
}

// Ports an identify may name: the six LED bytes of the light command. A larger number would put its
// mark into another port's LED value.
bool IdentifyListUsable(const uint8_t *ports, uint8_t portCount) {
    if (portCount == 0) return true;
    if (RefuseNullArgument(ports, "XQIdentifyDisk", "ports")) return false;
    for (uint8_t i = 0; i < portCount; ++i) {
        if (ports[i] >= kLightPortCount) {
            XQReport({.code = XQ_REASON_BAD_ARGUMENT}, kLogError,
                     "XQIdentifyDisk: refused: port %u has no LED (ports 0 to %u)", ports[i], kLightPortCount - 1);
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
    _ATA_SMART_DATA data;
    _ATA_SMART_THRESHOLDS thresholds;
    if (ReadATASmartDataOn(frame.Channel(), port, &data) == 0) return 0;
    if (ReadATASmartThresholdsOn(frame.Channel(), port, &thresholds) == 0) return 0;
    _SATA_SMART_ATTRIBUTE records[kSmartAttributeSlots];
    for (size_t i = 0; i < kSmartAttributeSlots; ++i)
        FillSmartAttribute(data.Attribute[i], thresholds.Threshold[i], &records[i]);
    std::memcpy(attributes, records, sizeof(records));
    return 1;
}

uint8_t XQGetNVMeSMARTInfo(uint8_t index, uint8_t port, _NVME_SMART_INFO *info) {
    const LibraryLock libraryLock;
    if (RefuseControllerIndex(index, "XQGetNVMeSMARTInfo") || RefuseNullArgument(info, "XQGetNVMeSMARTInfo", "info"))
        return 0;
    ApiFrame frame(index, FrameInterface::NotRequired, "XQGetNVMeSMARTInfo");
    if (!frame.Locked()) return 0;
    _NVME_SMART_LOG log;
    if (ReadNVMeSmartLogOn(frame.Channel(), port, &log) == 0) return 0;
    _NVME_SMART_INFO record;
    FillNVMeSmartInfo(log, &record);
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
    return SetSATALightOn(frame.Channel(), ports, portCount, on, &status);
}
