#include "disk_service_commands.h"

#include <cstring>

#include "cmd_common.h"
#include "codehelp.h"

uint8_t g_SATALightStatus[kControllerSlots + 1][kLightPortCount] = {};

namespace {

// The wait before the LEDs are restored, so that the identify state stays visible for a moment even
// when an application switches it off at once.
constexpr uint32_t kLightRestoreWaitMs = 3000;

// The saved LED row of the controller a command goes to, or null when a slot command names a drive that
// no slot has (its exchange could not go anywhere either).
uint8_t *SavedLightsOf(const char *driveName, bool probe) {
    if (probe) return g_SATALightStatus[kControllerSlots];
    const uint8_t slot = GetControllerIndexByDriveName(driveName);
    return slot < kControllerSlots ? g_SATALightStatus[slot] : nullptr;
}

void PrepareLightSet(_COMMAND_BUFFERS *buffers, uint8_t port, uint8_t value) {
    buffers->Request[kLightActionOffset + port] = kLightActionSet;
    buffers->Request[kLightValueOffset + port] = value;
}

}  // namespace

void ForgetSavedLights(uint8_t slot) {
    if (slot <= kControllerSlots) std::memset(g_SATALightStatus[slot], 0, sizeof(g_SATALightStatus[slot]));
}

uint8_t GetNVMeSmartInfo(const char *driveName, uint8_t port, _STATUS_SECTOR *status, bool probe, bool handshake) {
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdNVMeDisk, kSubNVMeSmartLog);
    buffers.Request[12] = port;
    return CompleteCommand(driveName, &buffers, nullptr, 0, status, probe, handshake);
}

uint8_t SentFISCmd(const char *driveName, _STATUS_SECTOR *status, uint8_t port, uint16_t features, bool probe,
                   bool handshake) {
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdSATADisk, kSubPassThrough);
    uint8_t *request = buffers.Request;
    request[12] = port;
    request[13] = 0x02;
    request[14] = 0x00;
    request[15] = 0xE0;
    // The ATA command block, one 16-bit slot per register: data, features, sector count, LBA low,
    // LBA mid, LBA high, device, command. B0h with 4Fh/C2h in LBA mid/high is the SMART command.
    WORDToLEData(0, request + 16);
    WORDToLEData(features, request + 18);
    WORDToLEData(0, request + 20);
    WORDToLEData(0, request + 22);
    WORDToLEData(0x004F, request + 24);
    WORDToLEData(0x00C2, request + 26);
    WORDToLEData(0x00A0, request + 28);
    WORDToLEData(0x00B0, request + 30);
    return CompleteCommand(driveName, &buffers, nullptr, 0, status, probe, handshake);
}

uint8_t SetSATALight(const char *driveName, const uint8_t *ports, uint8_t portCount, bool on, _STATUS_SECTOR *status,
                     bool probe, bool handshake) {
    if (status == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    if (!on) {
        SleepInMilliSecond(kLightRestoreWaitMs);
        const uint8_t *saved = SavedLightsOf(driveName, probe);
        if (saved == nullptr) return 0;
        PrepareCommand(&buffers, kCmdSATADisk, kSubPortLight);
        for (uint8_t p = 0; p < kLightPortCount; ++p) PrepareLightSet(&buffers, p, saved[p]);
        return CompleteCommand(driveName, &buffers, nullptr, 0, status, probe, handshake);
    }
    uint8_t *saved = SavedLightsOf(driveName, probe);
    if (saved == nullptr) return 0;
    _STATUS_SECTOR current;
    PrepareCommand(&buffers, kCmdSATADisk, kSubPortLight);
    if (!CompleteCommand(driveName, &buffers, nullptr, 0, &current, probe, handshake)) return 0;
    std::memcpy(saved, current.Bytes + kLightValueOffset, kLightPortCount);
    PrepareCommand(&buffers, kCmdSATADisk, kSubPortLight);
    for (uint8_t i = 0; i < portCount; ++i) PrepareLightSet(&buffers, ports[i], kLightIdentify);
    return CompleteCommand(driveName, &buffers, nullptr, 0, status, probe, handshake);
}

uint8_t SetAlarmMute(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake) {
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubAlarmMute);
    buffers.Request[12] = 0x01;
    return CompleteCommand(driveName, &buffers, nullptr, 0, status, probe, handshake);
}
