#include "chip_commands.h"

#include <cstring>
#include <new>
#include <iterator>

#include "cmd_common.h"
#include "codehelp.h"
#include "command_exchange.h"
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
    for (size_t i = 0; i < sizeof(info->SuperUserPassword); ++i)
        info->SuperUserPassword[i] = static_cast<uint8_t>(~wire.SuperUserPassword[i]);
    info->ChipValue = HostOf(wire.ChipValue);
    info->ControllerNumber = HostOf(wire.ControllerNumber);
    info->AESPowerOnState = wire.AESPowerOnState;
    info->ChipID = HostOf(wire.ChipID);
}

uint8_t GetChipInfoOn(const _CHANNEL *channel, _STATUS_SECTOR *status) {
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubGetChipInfo);
    return CompleteCommand(channel, &buffers, kChipInfoFields, std::size(kChipInfoFields), status);
}

uint8_t ReadChipInfoOn(const _CHANNEL *channel, _CHIP_INFO *info) {
    if (info == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubGetChipInfo);
    return ExchangeAndDecode(channel, &buffers, DecodeChipInfo, info);
}

uint8_t ReadEasyModeOn(const _CHANNEL *channel, uint8_t *easyMode) {
    if (easyMode == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubGetEasyModeStatus);
    if (!ExchangeCommand(channel, &buffers)) return 0;
    *easyMode = WireAt<_EASY_MODE_RESPONSE_WIRE>(buffers.Response).EasyMode;
    return 1;
}

uint8_t SetChipIDOn(const _CHANNEL *channel, uint16_t chipID, _STATUS_SECTOR *status) {
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubSetChipID);
    PutWire(_SET_CHIP_ID_WIRE{ToLE16(chipID)}, buffers.Request, kCommandPayloadOffset);
    return CompleteCommand(channel, &buffers, nullptr, 0, status);
}

uint8_t ClearChipNotificationOn(const _CHANNEL *channel, const uint8_t *block, _STATUS_SECTOR *status) {
    if (block == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubClearChipNotification);
    _CHIP_NOTIFICATION_WIRE wire{};
    std::memcpy(wire.Block, block, sizeof(wire.Block));
    PutWire(wire, buffers.Request, kCommandPayloadOffset);
    return CompleteCommand(channel, &buffers, nullptr, 0, status);
}

uint8_t GetEasyModeStatusOn(const _CHANNEL *channel, _STATUS_SECTOR *status) {
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubGetEasyModeStatus);
    return CompleteCommand(channel, &buffers, nullptr, 0, status);
}

uint8_t LockHandshakeOn(const _CHANNEL *channel) {
    uint8_t opened = 0;
    LockHandshakeOnEach(&channel, 1, &opened);
    return opened;
}

void LockHandshakeOnEach(const _CHANNEL *const *channels, size_t count, uint8_t *opened) {
    if (channels == nullptr || opened == nullptr) return;
    for (size_t i = 0; i < count; ++i) opened[i] = 0;
    // The chip information commands of the loop go without a handshake of their own: the loop sends it.
    _CHANNEL *plain = new (std::nothrow) _CHANNEL[count];
    _COMMAND_BUFFERS *buffers = new (std::nothrow) _COMMAND_BUFFERS[count];
    _EXCHANGE_ORDER *orders = new (std::nothrow) _EXCHANGE_ORDER[count];
    size_t *drive = new (std::nothrow) size_t[count];
    if (plain != nullptr && buffers != nullptr && orders != nullptr && drive != nullptr) {
        for (size_t i = 0; i < count; ++i) {
            if (channels[i] == nullptr) continue;
            plain[i] = *channels[i];
            plain[i].Handshake = false;
        }
        for (int pass = 0; pass < kHandshakePasses; ++pass) {
            size_t waiting = 0;
            for (size_t i = 0; i < count; ++i) {
                if (channels[i] == nullptr || opened[i] != 0) continue;
                SendOpeningSequenceOn(&plain[i]);
                PrepareCommand(&buffers[waiting], kCmdController, kSubGetChipInfo);
                orders[waiting] = {&plain[i], buffers[waiting].Request, buffers[waiting].Response, false};
                drive[waiting++] = i;
            }
            if (waiting == 0) break;
            RAIDCommandOnEach(orders, waiting);
            for (size_t w = 0; w < waiting; ++w)
                if (orders[w].Done) opened[drive[w]] = 1;
        }
    }
    delete[] drive;
    delete[] orders;
    delete[] buffers;
    delete[] plain;
}

uint8_t CloseHandshakeOn(const _CHANNEL *channel) {
    if (channel == nullptr) return 0;
    _CHANNEL plain = *channel;
    plain.Handshake = false;
    _STATUS_SECTOR status;
    for (int pass = 0; pass < kHandshakePasses; ++pass) {
        SendClosingSequenceOn(&plain);
        if (GetChipInfoOn(&plain, &status) == 0) return 1;
    }
    return 0;
}

uint8_t LockHandshake(const char *driveName, bool probe) {
    if (driveName == nullptr) return 0;
    const _CHANNEL channel = NamedChannel(driveName, probe, false);
    return LockHandshakeOn(&channel);
}

uint8_t CloseHandshake(const char *driveName, bool probe) {
    if (driveName == nullptr) return 0;
    const _CHANNEL channel = NamedChannel(driveName, probe, false);
    return CloseHandshakeOn(&channel);
}

// The same commands by drive name.
uint8_t GetChipInfo(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, GetChipInfoOn, status);
}

uint8_t ReadChipInfo(const char *driveName, _CHIP_INFO *info, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, ReadChipInfoOn, info);
}

uint8_t ReadEasyMode(const char *driveName, uint8_t *easyMode, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, ReadEasyModeOn, easyMode);
}

uint8_t SetChipID(const char *driveName, uint16_t chipID, _STATUS_SECTOR *status, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, SetChipIDOn, chipID, status);
}

uint8_t ClearChipNotification(const char *driveName, const uint8_t *block, _STATUS_SECTOR *status, bool probe,
                              bool handshake) {
    return ByName(driveName, probe, handshake, ClearChipNotificationOn, block, status);
}

uint8_t GetEasyModeStatus(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, GetEasyModeStatusOn, status);
}
