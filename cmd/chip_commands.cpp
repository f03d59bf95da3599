/*
 * Builds the requests for the controller's own commands and returns each answer as a status
 * sector, a decoded host struct or a single value. Each command fills a local buffer pair and
 * hands it to a shared exchange helper, so no request outlives its call. The open and close loops
 * send a sequence and then use the chip information command as a test of whether the channel
 * answers, holding the handshake state on while they run.
 */
#include "chip_commands.h"

#include <cstring>
#include <iterator>

#include "cmd_common.h"
#include "codehelp.h"
#include "handshake.h"

namespace {

using ChipInfo = _CHIP_INFO_RESPONSE_WIRE;
// The upper half of the chip information word is converted on its own, as a 16-bit word.
constexpr _RESPONSE_FIELD kChipInfoFields[] = {
    {static_cast<uint16_t>(offsetof(ChipInfo, ChipInfoWord) + 2), 2}, XQ_RESPONSE_FIELD(ChipInfo, ChipFlagWord),
    XQ_RESPONSE_FIELD(ChipInfo, DWord20),   XQ_RESPONSE_FIELD(ChipInfo, Word144),
    XQ_RESPONSE_FIELD(ChipInfo, ChipValue), XQ_RESPONSE_FIELD(ChipInfo, ControllerNumber)};

}  // namespace

void DecodeChipInfo(const _CHIP_INFO_RESPONSE_WIRE &wire, _CHIP_INFO *info) {
    info->Header = HostOf(wire.Header);
    info->ChipInfoWord = HostOf(wire.ChipInfoWord);
    info->ChipFlagWord = HostOf(wire.ChipFlagWord);
    std::memcpy(info->ChipData, wire.ChipData, sizeof(info->ChipData));
    // Undoes the bitwise inversion on the wire, so 0xCE becomes 0x31. The cast is needed because ~
    // works on a promoted int.
    for (size_t i = 0; i < sizeof(info->SuperUserPassword); ++i)
        info->SuperUserPassword[i] = static_cast<uint8_t>(~wire.SuperUserPassword[i]);
    info->ChipValue = HostOf(wire.ChipValue);
    info->ControllerNumber = HostOf(wire.ControllerNumber);
    info->AESPowerOnState = wire.AESPowerOnState;
    info->ChipID = HostOf(wire.ChipID);
}

uint8_t GetChipInfo(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake) {
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubGetChipInfo);
    return CompleteCommand(driveName, &buffers, kChipInfoFields, std::size(kChipInfoFields), status, probe, handshake);
}

// Sends the same request as GetChipInfo but decodes straight from the raw response, so the
// conversion table plays no part here.
uint8_t ReadChipInfo(const char *driveName, _CHIP_INFO *info, bool probe, bool handshake) {
    if (info == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubGetChipInfo);
    return ExchangeAndDecode(driveName, &buffers, DecodeChipInfo, info, probe, handshake);
}

uint8_t ReadEasyMode(const char *driveName, uint8_t *easyMode, bool probe, bool handshake) {
    if (easyMode == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubGetEasyModeStatus);
    if (!ExchangeCommand(driveName, &buffers, probe, handshake)) return 0;
    *easyMode = WireAt<_EASY_MODE_RESPONSE_WIRE>(buffers.Response).EasyMode;
    return 1;
}

uint8_t SetChipID(const char *driveName, uint16_t chipID, _STATUS_SECTOR *status, bool probe, bool handshake) {
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubSetChipID);
    PutWire(_SET_CHIP_ID_WIRE{ToLE16(chipID)}, buffers.Request, kCommandPayloadOffset);
    return CompleteCommand(driveName, &buffers, nullptr, 0, status, probe, handshake);
}

uint8_t ClearChipNotification(const char *driveName, const uint8_t *block, _STATUS_SECTOR *status, bool probe,
                              bool handshake) {
    if (block == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubClearChipNotification);
    _CHIP_NOTIFICATION_WIRE wire{};
    // Copies exactly 10 bytes, so the caller's block must be at least that long. The four reserved
    // bytes before it stay zero from the initialiser.
    std::memcpy(wire.Block, block, sizeof(wire.Block));
    PutWire(wire, buffers.Request, kCommandPayloadOffset);
    return CompleteCommand(driveName, &buffers, nullptr, 0, status, probe, handshake);
}

// EasyMode is a single byte, so no field beyond the common ones needs converting.
uint8_t GetEasyModeStatus(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake) {
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubGetEasyModeStatus);
    return CompleteCommand(driveName, &buffers, nullptr, 0, status, probe, handshake);
}

uint8_t LockHandshake(const char *driveName, bool probe) {
    _STATUS_SECTOR status;
    uint8_t result = 0;
    SetHandshakeState(true);
    // Stops at the first answered command. Otherwise all 20 passes run and the last result, 0, is
    // returned.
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
        // Here a failed exchange is the wanted outcome: any 0 from GetChipInfo counts as closed.
        // This early return must reset the handshake state itself, as it bypasses the reset after
        // the loop.
        if (GetChipInfo(driveName, &status, probe, false) == 0) {
            SetHandshakeState(false);
            return 1;
        }
    }
    SetHandshakeState(false);
    return 0;
}
