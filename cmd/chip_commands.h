// Commands addressed to the controller itself, and the opening and closing of its vendor channel.
#pragma once

#include <cstdint>

#include "status_sector.h"
#include <xqraidapi.h>

// Command code 0x01 and the sub-codes of the controller commands.
inline constexpr uint8_t kCmdController = 0x01;
inline constexpr uint8_t kSubGetChipInfo = 0x01;
inline constexpr uint8_t kSubSetChipID = 0x02;
inline constexpr uint8_t kSubClearChipNotification = 0x03;
inline constexpr uint8_t kSubGetEasyModeStatus = 0x05;

// Fields of the chip information response.
inline constexpr uint32_t kChipInfoWord = 12;
inline constexpr uint32_t kChipFlagWord = 16;
inline constexpr uint32_t kChipDataBlock = 32;
inline constexpr uint32_t kChipPassword = 160;
inline constexpr uint32_t kChipValue = 168;
inline constexpr uint32_t kChipControllerNumber = 172;
inline constexpr uint32_t kChipAESPowerOnState = 176;
inline constexpr uint8_t kAESPowerOnStateOn = 0x20;
inline constexpr uint32_t kEasyModeByte = 12;

// Attempts of the channel opening and closing loops.
inline constexpr int kHandshakePasses = 20;

XQRAIDAPI uint8_t GetChipInfo(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t SetChipID(const char *driveName, uint16_t chipID, _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t ClearChipNotification(const char *driveName, const uint8_t *block, _STATUS_SECTOR *status, bool probe,
                                        bool handshake);
XQRAIDAPI uint8_t GetEasyModeStatus(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake);

// Opens the controller's vendor channel: 1 when it answers a chip information command.
XQRAIDAPI uint8_t LockHandshake(const char *driveName, bool probe);
// Closes it: 1 once a chip information command goes unanswered.
XQRAIDAPI uint8_t CloseHandshake(const char *driveName, bool probe);
