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
constexpr _RESPONSE_FIELD kChipInfoFields[] = {{static_cast<uint16_t>(offsetof(ChipInfo, ChipInfoWord) + 2), 2},
                                               XQ_RESPONSE_FIELD(ChipInfo, ChipFlagWord),
                                               XQ_RESPONSE_FIELD(ChipInfo, DWord20),
                                               XQ_RESPONSE_FIELD(ChipInfo, Word144),
                                               XQ_RESPONSE_FIELD(ChipInfo, ChipValue),
                                               XQ_RESPONSE_FIELD(ChipInfo, ControllerNumber)};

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

void PrepareSetChipID(_COMMAND_BUFFERS *buffers, uint16_t chipID) {
    PrepareCommand(buffers, kCmdController, kSubSetChipID);
    PutWire(_SET_CHIP_ID_WIRE{ToLE16(chipID)}, buffers->Request, kCommandPayloadOffset);
}

uint8_t SetChipIDOn(const _CHANNEL *channel, uint16_t chipID, _STATUS_SECTOR *status) {
    _COMMAND_BUFFERS buffers;
    PrepareSetChipID(&buffers, chipID);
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

namespace {

// The opening (or closing) loop on each channel: the opening (closing) sequence, then a chip information
// command, sent without a handshake of its own, up to 20 passes; ended[i] says whether channel i's loop
// reached its end, an answer when opening, none when closing.
void HandshakeLoopOnEach(const _CHANNEL *const *channels, size_t count, bool opening, uint8_t *ended) {
    if (channels == nullptr || ended == nullptr) return;
    for (size_t i = 0; i < count; ++i) ended[i] = 0;
    _CHANNEL *plain = new (std::nothrow) _CHANNEL[count];
    const _CHANNEL **through = new (std::nothrow) const _CHANNEL *[count];
    if (plain != nullptr && through != nullptr) {
        for (size_t i = 0; i < count; ++i) {
            through[i] = nullptr;
            if (channels[i] == nullptr) continue;
            plain[i] = *channels[i];
            plain[i].Handshake = false;
            through[i] = &plain[i];
        }
        RunCommandRounds(
            through, count, false,
            [&](size_t i, uint32_t pass, _COMMAND_BUFFERS *buffers, SentFirst *first) {
                if (through[i] == nullptr || pass >= static_cast<uint32_t>(kHandshakePasses)) return false;
                *first = opening ? SentFirst::OpeningSequence : SentFirst::ClosingSequence;
                PrepareCommand(buffers, kCmdController, kSubGetChipInfo);
                return true;
            },
            [&](size_t i, uint32_t, bool done, _COMMAND_BUFFERS *) {
                if (done != opening) return true;
                ended[i] = 1;
                return false;
            });
    }
    delete[] through;
    delete[] plain;
}

}  // namespace

void LockHandshakeOnEach(const _CHANNEL *const *channels, size_t count, uint8_t *opened) {
    HandshakeLoopOnEach(channels, count, true, opened);
}

void CloseHandshakeOnEach(const _CHANNEL *const *channels, size_t count, uint8_t *closed) {
    HandshakeLoopOnEach(channels, count, false, closed);
}

uint8_t CloseHandshakeOn(const _CHANNEL *channel) {
    uint8_t closed = 0;
    CloseHandshakeOnEach(&channel, 1, &closed);
    return closed;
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
