// Commands that drive the controller's serial NOR flash one instruction at a time, and the query of
// the bank the controller loaded its firmware from. None of them waits for the flash: a successful
// exchange means only that the controller accepted the instruction; polling the write-in-progress bit
// is the caller's job.
#pragma once

#include <cstddef>
#include <cstdint>

#include "command_exchange.h"
#include "drive_access.h"
#include "status_sector.h"
#include "wire.h"
#include <xqraidapi.h>

// Codes: the load index is a controller command (0x01, 0x04); every flash instruction travels as
// command 0x04, 0x01.
inline constexpr uint8_t kSubGetFlashLoadIndex = 0x04;
inline constexpr uint8_t kCmdFlash = 0x04;
inline constexpr uint8_t kSubFlashInstruction = 0x01;

#pragma pack(push, 1)

// The load index request (0x01, 0x04), an image of the payload from sector byte 12 on; the response
// answers the index at the same place as IndexByte.
struct _LOAD_INDEX_WIRE {
    uint8_t ParameterByte;
    uint8_t IndexByte;
    _LE16 ParameterWord;
};

// The serial-flash request (0x04, 0x01), an image of the payload from sector byte 12 on.
struct _FLASH_REQUEST_WIRE {
    uint8_t EraseRequest;  // 0x01 for the chip erase
    uint8_t Reserved1[3];
    _LE16 ControlWord;
    uint8_t Instruction;
    uint8_t FlashSelect;
    uint8_t PrefixPresent;  // 0x01: the instruction at PrefixInstruction goes first
    uint8_t Reserved2;
    uint8_t PrefixInstruction;
    uint8_t Reserved3[3];
    _LE16 Length;
    _LE32 Address;
};

#pragma pack(pop)

static_assert(sizeof(_LOAD_INDEX_WIRE) == 4, "_LOAD_INDEX_WIRE size");
static_assert(kCommandPayloadOffset + offsetof(_LOAD_INDEX_WIRE, IndexByte) == 13, "_LOAD_INDEX_WIRE.IndexByte");
static_assert(kCommandPayloadOffset + offsetof(_LOAD_INDEX_WIRE, ParameterWord) == 14,
              "_LOAD_INDEX_WIRE.ParameterWord");
static_assert(sizeof(_FLASH_REQUEST_WIRE) == 20, "_FLASH_REQUEST_WIRE size");
static_assert(kCommandPayloadOffset + offsetof(_FLASH_REQUEST_WIRE, ControlWord) == 16,
              "_FLASH_REQUEST_WIRE.ControlWord");
static_assert(kCommandPayloadOffset + offsetof(_FLASH_REQUEST_WIRE, Instruction) == 18,
              "_FLASH_REQUEST_WIRE.Instruction");
static_assert(kCommandPayloadOffset + offsetof(_FLASH_REQUEST_WIRE, FlashSelect) == 19,
              "_FLASH_REQUEST_WIRE.FlashSelect");
static_assert(kCommandPayloadOffset + offsetof(_FLASH_REQUEST_WIRE, PrefixPresent) == 20,
              "_FLASH_REQUEST_WIRE.PrefixPresent");
static_assert(kCommandPayloadOffset + offsetof(_FLASH_REQUEST_WIRE, PrefixInstruction) == 22,
              "_FLASH_REQUEST_WIRE.PrefixInstruction");
static_assert(kCommandPayloadOffset + offsetof(_FLASH_REQUEST_WIRE, Length) == 26, "_FLASH_REQUEST_WIRE.Length");
static_assert(kCommandPayloadOffset + offsetof(_FLASH_REQUEST_WIRE, Address) == 28, "_FLASH_REQUEST_WIRE.Address");

inline constexpr uint8_t kLoadIndexFailed = 0x7F;
// Where the data of a flash request, and of a read's or a status read's answer, begins.
inline constexpr uint32_t kFlashData = kCommandPayloadOffset + sizeof(_FLASH_REQUEST_WIRE);

// Standard serial NOR flash instruction codes.
inline constexpr uint8_t kFlashWriteStatusRegister = 0x01;
inline constexpr uint8_t kFlashPageProgram = 0x02;
inline constexpr uint8_t kFlashReadData = 0x03;
inline constexpr uint8_t kFlashReadStatusRegister = 0x05;
inline constexpr uint8_t kFlashWriteEnable = 0x06;
inline constexpr uint8_t kFlashChipErase = 0xC7;
// Bit 0 of the flash status register: an erase or program is still running.
inline constexpr uint8_t kFlashWriteInProgress = 0x01;

// Transfer control words of the instructions, as the controller expects them.
inline constexpr uint16_t kControlWriteStatus = 0x0431;
inline constexpr uint16_t kControlReadStatus = 0x0831;
inline constexpr uint16_t kControlChipErase = 0x0031;
inline constexpr uint16_t kControlReadData = 0xE933;
inline constexpr uint16_t kControlPageProgram = 0xE533;

// Most bytes one read or one program moves.
inline constexpr uint16_t kFlashReadLimit = 464;
inline constexpr uint16_t kFlashPageSize = 256;

// One serial-flash instruction in host terms: the request fields every flash command fills.
struct _FLASH_REQUEST {
    uint8_t Instruction;
    uint16_t ControlWord;
    bool WriteEnableFirst;
    uint16_t Length;
    uint32_t Address;
};

// The wire record of an instruction for bank; the chip erase is marked as an erase request.
XQRAIDAPI void EncodeFlashRequest(const _FLASH_REQUEST &request, uint8_t bank, _FLASH_REQUEST_WIRE *wire);

// On success *loadIndex receives the controller's flash load index; on failure 0x7F. Its value on
// entry travels in request byte 13.
XQRAIDAPI uint8_t GetFlashLoadIndex(const char *driveName, uint8_t parameterByte, uint16_t parameterWord,
                                    uint8_t *loadIndex, _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t GetFlashLoadIndexOn(const _CHANNEL *channel, uint8_t parameterByte, uint16_t parameterWord,
                                      uint8_t *loadIndex, _STATUS_SECTOR *status);
// Writes the flash status register of bank with 0 (after a Write Enable).
XQRAIDAPI uint8_t FlashClearStatus(const char *driveName, uint8_t bank, _STATUS_SECTOR *status, bool probe,
                                   bool handshake);
XQRAIDAPI uint8_t FlashClearStatusOn(const _CHANNEL *channel, uint8_t bank, _STATUS_SECTOR *status);
// Reads the flash status register of bank into *flashStatus; on failure *flashStatus is not written.
XQRAIDAPI uint8_t FlashReadStatus(const char *driveName, uint8_t bank, volatile uint8_t *flashStatus,
                                  _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t FlashReadStatusOn(const _CHANNEL *channel, uint8_t bank, volatile uint8_t *flashStatus,
                                    _STATUS_SECTOR *status);
// Erases the whole chip of bank (after a Write Enable).
XQRAIDAPI uint8_t FlashErase(const char *driveName, uint8_t bank, _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t FlashEraseOn(const _CHANNEL *channel, uint8_t bank, _STATUS_SECTOR *status);
// Reads length bytes (cut to 464) from address; they arrive at status sector bytes 32 on.
XQRAIDAPI uint8_t FlashReadData(const char *driveName, uint8_t bank, uint16_t length, uint32_t address,
                                _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t FlashReadDataOn(const _CHANNEL *channel, uint8_t bank, uint16_t length, uint32_t address,
                                  _STATUS_SECTOR *status);
// Programs the first length bytes (cut to 256) of data at address (after a Write Enable).
XQRAIDAPI uint8_t FlashWriteData(const char *driveName, uint8_t bank, uint16_t length, uint32_t address,
                                 const uint8_t *data, _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t FlashWriteDataOn(const _CHANNEL *channel, uint8_t bank, uint16_t length, uint32_t address,
                                   const uint8_t *data, _STATUS_SECTOR *status);
