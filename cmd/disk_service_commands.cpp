#include "disk_service_commands.h"

#include <cstring>

#include "cmd_common.h"
#include "codehelp.h"

// One row of LED values per controller slot, plus a last row at index kControllerSlots for probe
// commands. Rows start as zeros, so a restore with nothing saved before it writes zeros to the
// ports.
uint8_t g_SATALightStatus[kControllerSlots + 1][kLightPortCount] = {};

namespace {

// The wait before the LEDs are restored, so that the identify state stays visible for a moment even
// when an application switches it off at once.
constexpr uint32_t kLightRestoreWaitMs = 3000;

// The saved LED row of the controller a command goes to (the probe's row while discovery probes), or
// null for a channel of no slot (its exchange could not go anywhere either).
uint8_t *SavedLightsOf(const _CHANNEL *channel) {
    return channel->Slot <= kControllerSlots ? g_SATALightStatus[channel->Slot] : nullptr;
}

// Marks one port in a set request. Written by offset rather than through the record's arrays: the
// command does not check the port number, and one above 5 lands where it always has, in the bytes
// after the port's own.
void PrepareLightSet(_COMMAND_BUFFERS *buffers, uint8_t port, uint8_t value) {
    // Each port has one action byte and one value byte in two separate runs. A port whose action
    // byte stays zero is not marked for setting.
    buffers->Request[kLightActionOffset + port] = kLightActionSet;
    buffers->Request[kLightValueOffset + port] = value;
}

// PrepareCommand has to come first because it clears the whole request, including the payload area
// the record is put in.
void PreparePassThrough(_COMMAND_BUFFERS *buffers, uint8_t port, uint16_t features) {
    PrepareCommand(buffers, kCmdSATADisk, kSubPassThrough);
    _ATA_PASS_THROUGH_WIRE wire;
    EncodeATAPassThrough(port, features, &wire);
    PutWire(wire, buffers->Request, kCommandPayloadOffset);
}

void PrepareNVMeSmart(_COMMAND_BUFFERS *buffers, uint8_t port) {
    PrepareCommand(buffers, kCmdNVMeDisk, kSubNVMeSmartLog);
    buffers->Request[kCommandPayloadOffset] = port;
}

}  // namespace

void EncodeATAPassThrough(uint8_t port, uint16_t features, _ATA_PASS_THROUGH_WIRE *wire) {
    // B0h with 4Fh/C2h in LBA mid/high is the SMART command; the features value picks its subcommand.
    *wire = _ATA_PASS_THROUGH_WIRE{};
    wire->Port = port;
    wire->Protocol = 0x02;
    wire->Reserved = 0x00;
    wire->Marker = 0xE0;
    wire->Data = ToLE16(0);
    wire->Features = ToLE16(features);
    wire->SectorCount = ToLE16(0);
    wire->LBALow = ToLE16(0);
    wire->LBAMid = ToLE16(0x004F);
    wire->LBAHigh = ToLE16(0x00C2);
    wire->Device = ToLE16(0x00A0);
    wire->Command = ToLE16(0x00B0);
}

void DecodeATASmartData(const _ATA_SMART_DATA_RESPONSE_WIRE &wire, _ATA_SMART_DATA *data) {
    data->Revision = HostOf(wire.Revision);
    for (size_t i = 0; i < kSmartAttributeSlots; ++i) {
        const _ATA_SMART_ATTRIBUTE_WIRE &from = wire.Entry[i];
        data->Attribute[i] = {from.AttributeId, HostOf(from.StatusFlags), from.Current,
                              from.Worst,       HostOf(from.RawLow),      HostOf(from.RawHigh)};
    }
}

// The two arrays run in parallel: Threshold[i] belongs to AttributeId[i]. Match them to the SMART
// data by attribute ID.
void DecodeATASmartThresholds(const _ATA_SMART_THRESHOLD_RESPONSE_WIRE &wire, _ATA_SMART_THRESHOLDS *thresholds) {
    thresholds->Revision = HostOf(wire.Revision);
    for (size_t i = 0; i < kSmartAttributeSlots; ++i) {
        thresholds->AttributeId[i] = wire.Entry[i].AttributeId;
        thresholds->Threshold[i] = wire.Entry[i].Threshold;
    }
}

namespace {
// The record carries the upper half first; a field narrower in the log has it in Low.
_NVME_SMART_COUNTER Counter(const _NVME_COUNTER_WIRE &wire) { return {HostOf(wire.High), HostOf(wire.Low)}; }
}  // namespace

// Single bytes are copied as they stand, while the temperature and the counters are converted to
// host order. Each counter stays a High and Low pair, so a caller wanting one number has to
// combine them.
void DecodeNVMeSmartLog(const _NVME_SMART_RESPONSE_WIRE &wire, _NVME_SMART_LOG *log) {
    const _NVME_SMART_LOG_WIRE &from = wire.Log;
    log->CriticalWarning = from.CriticalWarning;
    log->CompositeTemperature = HostOf(from.CompositeTemperature);
    log->AvailableSpare = from.AvailableSpare;
    log->AvailableSpareThreshold = from.AvailableSpareThreshold;
    log->PercentageUsed = from.PercentageUsed;
    log->DataUnitsRead = Counter(from.DataUnitsRead);
    log->DataUnitsWritten = Counter(from.DataUnitsWritten);
    log->HostReadCommands = Counter(from.HostReadCommands);
    log->HostWriteCommands = Counter(from.HostWriteCommands);
    log->ControllerBusyTime = Counter(from.ControllerBusyTime);
    log->PowerCycles = Counter(from.PowerCycles);
    log->PowerOnHours = Counter(from.PowerOnHours);
    log->UnsafeShutdowns = Counter(from.UnsafeShutdowns);
    log->MediaErrors = Counter(from.MediaErrors);
    log->ErrorLogEntries = Counter(from.ErrorLogEntries);
}

uint8_t ReadATASmartDataOn(const _CHANNEL *channel, uint8_t port, _ATA_SMART_DATA *data) {
    if (data == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PreparePassThrough(&buffers, port, kSmartReadData);
    return ExchangeAndDecode(channel, &buffers, DecodeATASmartData, data);
}

uint8_t ReadATASmartThresholdsOn(const _CHANNEL *channel, uint8_t port, _ATA_SMART_THRESHOLDS *thresholds) {
    if (thresholds == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PreparePassThrough(&buffers, port, kSmartReadThresholds);
    return ExchangeAndDecode(channel, &buffers, DecodeATASmartThresholds, thresholds);
}

uint8_t ReadNVMeSmartLogOn(const _CHANNEL *channel, uint8_t port, _NVME_SMART_LOG *log) {
    if (log == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PrepareNVMeSmart(&buffers, port);
    return ExchangeAndDecode(channel, &buffers, DecodeNVMeSmartLog, log);
}

// The comparison is <= on purpose: slot kControllerSlots is the probe row and may be cleared as
// well. Larger values are ignored.
void ForgetSavedLights(uint8_t slot) {
    if (slot <= kControllerSlots) std::memset(g_SATALightStatus[slot], 0, sizeof(g_SATALightStatus[slot]));
}

uint8_t GetNVMeSmartInfoOn(const _CHANNEL *channel, uint8_t port, _STATUS_SECTOR *status) {
    _COMMAND_BUFFERS buffers;
    PrepareNVMeSmart(&buffers, port);
    return CompleteCommand(channel, &buffers, nullptr, 0, status);
}

uint8_t SentFISCmdOn(const _CHANNEL *channel, _STATUS_SECTOR *status, uint8_t port, uint16_t features) {
    _COMMAND_BUFFERS buffers;
    PreparePassThrough(&buffers, port, features);
    return CompleteCommand(channel, &buffers, nullptr, 0, status);
}

uint8_t SetSATALightOn(const _CHANNEL *channel, const uint8_t *ports, uint8_t portCount, bool on,
                       _STATUS_SECTOR *status) {
    if (status == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    if (!on) {
        SleepInMilliSecond(kLightRestoreWaitMs);
        const uint8_t *saved = SavedLightsOf(channel);
        if (saved == nullptr) return 0;
        PrepareCommand(&buffers, kCmdSATADisk, kSubPortLight);
        for (uint8_t p = 0; p < kLightPortCount; ++p) PrepareLightSet(&buffers, p, saved[p]);
        return CompleteCommand(channel, &buffers, nullptr, 0, status);
    }
    uint8_t *saved = SavedLightsOf(channel);
    if (saved == nullptr) return 0;
    _STATUS_SECTOR current;
    PrepareCommand(&buffers, kCmdSATADisk, kSubPortLight);
    if (!CompleteCommand(channel, &buffers, nullptr, 0, &current)) return 0;
    std::memcpy(saved, WireAt<_PORT_LIGHT_WIRE>(current.Bytes, kCommandPayloadOffset).Value, kLightPortCount);
    PrepareCommand(&buffers, kCmdSATADisk, kSubPortLight);
    for (uint8_t i = 0; i < portCount; ++i) PrepareLightSet(&buffers, ports[i], kLightIdentify);
    return CompleteCommand(channel, &buffers, nullptr, 0, status);
}

uint8_t SetAlarmMuteOn(const _CHANNEL *channel, _STATUS_SECTOR *status) {
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubAlarmMute);
    buffers.Request[kCommandPayloadOffset] = 0x01;
    return CompleteCommand(channel, &buffers, nullptr, 0, status);
}

// The same commands by drive name.
uint8_t ReadATASmartData(const char *driveName, uint8_t port, _ATA_SMART_DATA *data, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, ReadATASmartDataOn, port, data);
}

uint8_t ReadATASmartThresholds(const char *driveName, uint8_t port, _ATA_SMART_THRESHOLDS *thresholds, bool probe,
                               bool handshake) {
    return ByName(driveName, probe, handshake, ReadATASmartThresholdsOn, port, thresholds);
}

uint8_t ReadNVMeSmartLog(const char *driveName, uint8_t port, _NVME_SMART_LOG *log, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, ReadNVMeSmartLogOn, port, log);
}

uint8_t GetNVMeSmartInfo(const char *driveName, uint8_t port, _STATUS_SECTOR *status, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, GetNVMeSmartInfoOn, port, status);
}

uint8_t SentFISCmd(const char *driveName, _STATUS_SECTOR *status, uint8_t port, uint16_t features, bool probe,
                   bool handshake) {
    return ByName(driveName, probe, handshake, SentFISCmdOn, status, port, features);
}

uint8_t SetSATALight(const char *driveName, const uint8_t *ports, uint8_t portCount, bool on, _STATUS_SECTOR *status,
                     bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, SetSATALightOn, ports, portCount, on, status);
}

uint8_t SetAlarmMute(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, SetAlarmMuteOn, status);
}
