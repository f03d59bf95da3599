#include "chip_commands.h"

#include <cstring>
#include <iterator>

#include "cmd_common.h"
#include "codehelp.h"
#include "handshake.h"

uint8_t GetChipInfo(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake) {
    static const _RESPONSE_FIELD kFields[] = {{14, 2}, {16, 2}, {20, 4}, {144, 2}, {168, 4}, {172, 4}};
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubGetChipInfo);
    return CompleteCommand(driveName, &buffers, kFields, std::size(kFields), status, probe, handshake);
}

uint8_t SetChipID(const char *driveName, uint16_t chipID, _STATUS_SECTOR *status, bool probe, bool handshake) {
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubSetChipID);
    WORDToLEData(chipID, buffers.Request + 12);
    return CompleteCommand(driveName, &buffers, nullptr, 0, status, probe, handshake);
}

uint8_t ClearChipNotification(const char *driveName, const uint8_t *block, _STATUS_SECTOR *status, bool probe,
                              bool handshake) {
    if (block == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubClearChipNotification);
    std::memcpy(buffers.Request + 16, block, 10);
    return CompleteCommand(driveName, &buffers, nullptr, 0, status, probe, handshake);
}

uint8_t GetEasyModeStatus(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake) {
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubGetEasyModeStatus);
    return CompleteCommand(driveName, &buffers, nullptr, 0, status, probe, handshake);
}

uint8_t LockHandshake(const char *driveName, bool probe) {
    _STATUS_SECTOR status;
    uint8_t result = 0;
    SetHandshakeState(true);
    for (int pass = 0; pass < kHandshakePasses && result == 0; ++pass) {
        SendOpeningSequence(driveName, probe);
        result = GetChipInfo(driveName, &status, probe, false);
    }
    SetHandshakeState(false);
    return result;
}

uint8_t CloseHandshake(const char *driveName, bool probe) {
    _STATUS_SECTOR status;
    SetHandshakeState(true);
    for (int pass = 0; pass < kHandshakePasses; ++pass) {
        SendClosingSequence(driveName, probe);
        if (GetChipInfo(driveName, &status, probe, false) == 0) {
            SetHandshakeState(false);
            return 1;
        }
    }
    SetHandshakeState(false);
    return 0;
}
