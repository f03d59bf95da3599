// The controller commands as the controller lays them out: the responses of the chip information and
// easy mode commands as images of the sector from byte 0 on, the requests of the chip ID and
// notification commands as images of the payload from sector byte 12 on.
#pragma once

#include <cstddef>

#include "command_exchange.h"
#include "wire.h"

#pragma pack(push, 1)

// The chip information response (0x01, 0x01).
struct _CHIP_INFO_RESPONSE_WIRE {
    _LE32 Header;  // the request carries the chip signature here
    uint8_t Reserved1[8];
    _LE32 ChipInfoWord;  // byte 12 and bits 0 and 1 of byte 13 are also read alone
    _LE16 ChipFlagWord;
    uint8_t Reserved2[2];
    _LE32 DWord20;
    uint8_t Reserved3[8];
    uint8_t ChipData[64];
    uint8_t Reserved4[48];
    _LE16 Word144;
    uint8_t Reserved5[14];
    uint8_t SuperUserPassword[8];  // every byte bitwise inverted
    _LE32 ChipValue;
    _LE32 ControllerNumber;
    uint8_t AESPowerOnState;
    uint8_t Reserved6[329];
    _LE16 ChipID;  // the trailer word: the chip ID the controller keeps
};

// The easy mode response (0x01, 0x05).
struct _EASY_MODE_RESPONSE_WIRE {
    uint8_t Header[12];
    uint8_t EasyMode;  // 1: the controller is in easy mode
};

// The chip ID request (0x01, 0x02).
struct _SET_CHIP_ID_WIRE {
    _LE16 ChipID;
};

// The chip notification clearing request (0x01, 0x03): the caller's block, unchanged.
struct _CHIP_NOTIFICATION_WIRE {
    uint8_t Reserved[4];
    uint8_t Block[10];
};

#pragma pack(pop)

static_assert(sizeof(_CHIP_INFO_RESPONSE_WIRE) == 508, "_CHIP_INFO_RESPONSE_WIRE size");
static_assert(offsetof(_CHIP_INFO_RESPONSE_WIRE, ChipInfoWord) == 12, "_CHIP_INFO_RESPONSE_WIRE.ChipInfoWord");
static_assert(offsetof(_CHIP_INFO_RESPONSE_WIRE, ChipFlagWord) == 16, "_CHIP_INFO_RESPONSE_WIRE.ChipFlagWord");
static_assert(offsetof(_CHIP_INFO_RESPONSE_WIRE, DWord20) == 20, "_CHIP_INFO_RESPONSE_WIRE.DWord20");
static_assert(offsetof(_CHIP_INFO_RESPONSE_WIRE, ChipData) == 32, "_CHIP_INFO_RESPONSE_WIRE.ChipData");
static_assert(offsetof(_CHIP_INFO_RESPONSE_WIRE, Word144) == 144, "_CHIP_INFO_RESPONSE_WIRE.Word144");
static_assert(offsetof(_CHIP_INFO_RESPONSE_WIRE, SuperUserPassword) == 160,
              "_CHIP_INFO_RESPONSE_WIRE.SuperUserPassword");
static_assert(offsetof(_CHIP_INFO_RESPONSE_WIRE, ChipValue) == 168, "_CHIP_INFO_RESPONSE_WIRE.ChipValue");
static_assert(offsetof(_CHIP_INFO_RESPONSE_WIRE, ControllerNumber) == 172, "_CHIP_INFO_RESPONSE_WIRE.ControllerNumber");
static_assert(offsetof(_CHIP_INFO_RESPONSE_WIRE, AESPowerOnState) == 176, "_CHIP_INFO_RESPONSE_WIRE.AESPowerOnState");
static_assert(offsetof(_CHIP_INFO_RESPONSE_WIRE, ChipID) == 506, "_CHIP_INFO_RESPONSE_WIRE.ChipID");
static_assert(sizeof(_EASY_MODE_RESPONSE_WIRE) == 13, "_EASY_MODE_RESPONSE_WIRE size");
static_assert(offsetof(_EASY_MODE_RESPONSE_WIRE, EasyMode) == 12, "_EASY_MODE_RESPONSE_WIRE.EasyMode");
static_assert(sizeof(_SET_CHIP_ID_WIRE) == 2, "_SET_CHIP_ID_WIRE size");
static_assert(sizeof(_CHIP_NOTIFICATION_WIRE) == 14, "_CHIP_NOTIFICATION_WIRE size");
static_assert(kCommandPayloadOffset + offsetof(_CHIP_NOTIFICATION_WIRE, Block) == 16, "_CHIP_NOTIFICATION_WIRE.Block");
