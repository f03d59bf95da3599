// Commands addressed to the controller itself, and the opening and closing of its vendor channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip_wire.h"
#include "drive_access.h"
#include "status_sector.h"
#include <xqraidapi.h>

// Command code 0x01 and the sub-codes of the controller commands.
inline constexpr uint8_t kCmdController = 0x01;
inline constexpr uint8_t kSubGetChipInfo = 0x01;
inline constexpr uint8_t kSubSetChipID = 0x02;
inline constexpr uint8_t kSubClearChipNotification = 0x03;
inline constexpr uint8_t kSubGetEasyModeStatus = 0x05;

// Fields of the chip information response, where the status sector holds them.
inline constexpr uint32_t kChipInfoWord = offsetof(_CHIP_INFO_RESPONSE_WIRE, ChipInfoWord);
inline constexpr uint32_t kChipFlagWord = offsetof(_CHIP_INFO_RESPONSE_WIRE, ChipFlagWord);
inline constexpr uint32_t kChipDataBlock = offsetof(_CHIP_INFO_RESPONSE_WIRE, ChipData);
inline constexpr uint32_t kChipPassword = offsetof(_CHIP_INFO_RESPONSE_WIRE, SuperUserPassword);
inline constexpr uint32_t kChipValue = offsetof(_CHIP_INFO_RESPONSE_WIRE, ChipValue);
inline constexpr uint32_t kChipControllerNumber = offsetof(_CHIP_INFO_RESPONSE_WIRE, ControllerNumber);
inline constexpr uint32_t kChipAESPowerOnState = offsetof(_CHIP_INFO_RESPONSE_WIRE, AESPowerOnState);
inline constexpr uint8_t kAESPowerOnStateOn = 0x20;
inline constexpr uint32_t kEasyModeByte = offsetof(_EASY_MODE_RESPONSE_WIRE, EasyMode);

// The decoded chip information, in host order.
struct _CHIP_INFO {
    uint32_t Header;
    uint32_t ChipInfoWord;
    uint16_t ChipFlagWord;
    uint8_t ChipData[64];
    uint8_t SuperUserPassword[8];  // as the controller holds it, no longer inverted
    uint32_t ChipValue;
    uint32_t ControllerNumber;
    uint8_t AESPowerOnState;
    uint16_t ChipID;
};

XQRAIDAPI void DecodeChipInfo(const _CHIP_INFO_RESPONSE_WIRE &wire, _CHIP_INFO *info);

// Each returns 1 when the exchange succeeded and the host value was written, else 0 with it untouched;
// a null pointer is refused before any I/O.
XQRAIDAPI uint8_t ReadChipInfo(const char *driveName, _CHIP_INFO *info, bool probe, bool handshake);
XQRAIDAPI uint8_t ReadChipInfoOn(const _CHANNEL *channel, _CHIP_INFO *info);
XQRAIDAPI uint8_t ReadEasyMode(const char *driveName, uint8_t *easyMode, bool probe, bool handshake);
XQRAIDAPI uint8_t ReadEasyModeOn(const _CHANNEL *channel, uint8_t *easyMode);

// Attempts of the channel opening and closing loops.
inline constexpr int kHandshakePasses = 20;

XQRAIDAPI uint8_t GetChipInfo(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t GetChipInfoOn(const _CHANNEL *channel, _STATUS_SECTOR *status);
XQRAIDAPI uint8_t SetChipID(const char *driveName, uint16_t chipID, _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t SetChipIDOn(const _CHANNEL *channel, uint16_t chipID, _STATUS_SECTOR *status);
struct _COMMAND_BUFFERS;
// The request of SetChipID in prepared command buffers, for a caller that sends it with others.
XQRAIDAPI void PrepareSetChipID(_COMMAND_BUFFERS *buffers, uint16_t chipID);
XQRAIDAPI uint8_t ClearChipNotification(const char *driveName, const uint8_t *block, _STATUS_SECTOR *status, bool probe,
                                        bool handshake);
XQRAIDAPI uint8_t ClearChipNotificationOn(const _CHANNEL *channel, const uint8_t *block, _STATUS_SECTOR *status);
XQRAIDAPI uint8_t GetEasyModeStatus(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t GetEasyModeStatusOn(const _CHANNEL *channel, _STATUS_SECTOR *status);

// Opens the controller's vendor channel: 1 when it answers a chip information command.
XQRAIDAPI uint8_t LockHandshake(const char *driveName, bool probe);
// Closes it: 1 once a chip information command goes unanswered.
XQRAIDAPI uint8_t CloseHandshake(const char *driveName, bool probe);
// The same on a channel found already.
XQRAIDAPI uint8_t LockHandshakeOn(const _CHANNEL *channel);
// Opens the vendor channels of distinct drives side by side: each drive gets the passes LockHandshakeOn
// would give it alone, in the same order, and opened[i] says whether channels[i] answered. A null
// channel is passed over.
XQRAIDAPI void LockHandshakeOnEach(const _CHANNEL *const *channels, size_t count, uint8_t *opened);
XQRAIDAPI uint8_t CloseHandshakeOn(const _CHANNEL *channel);
// Closes the vendor channels of distinct drives side by side, each with the passes CloseHandshakeOn
// would give it alone; closed[i] says whether channels[i] went quiet. A null channel is passed over.
XQRAIDAPI void CloseHandshakeOnEach(const _CHANNEL *const *channels, size_t count, uint8_t *closed);
