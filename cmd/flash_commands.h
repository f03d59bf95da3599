// Commands that drive the controller's serial NOR flash one instruction at a time, and the query of
// the bank the controller loaded its firmware from. None of them waits for the flash: a successful
// exchange means only that the controller accepted the instruction; polling the write-in-progress bit
// is the caller's job.
#pragma once

#include <cstdint>

#include "status_sector.h"
#include <xqraidapi.h>

// Codes: the load index is a controller command (0x01, 0x04); every flash instruction travels as
// command 0x04, 0x01.
inline constexpr uint8_t kSubGetFlashLoadIndex = 0x04;
inline constexpr uint8_t kCmdFlash = 0x04;
inline constexpr uint8_t kSubFlashInstruction = 0x01;

// Load index request and response.
inline constexpr uint32_t kLoadIndexParameterByte = 12;
inline constexpr uint32_t kLoadIndexByte = 13;
inline constexpr uint32_t kLoadIndexParameterWord = 14;
inline constexpr uint8_t kLoadIndexFailed = 0x7F;

// Serial-flash request layout.
inline constexpr uint32_t kFlashEraseRequest = 12;
inline constexpr uint32_t kFlashControlWord = 16;
inline constexpr uint32_t kFlashInstruction = 18;
inline constexpr uint32_t kFlashSelect = 19;
inline constexpr uint32_t kFlashPrefixPresent = 20;
inline constexpr uint32_t kFlashPrefixInstruction = 22;
inline constexpr uint32_t kFlashLength = 26;
inline constexpr uint32_t kFlashAddress = 28;
inline constexpr uint32_t kFlashData = 32;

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

// On success *loadIndex receives the controller's flash load index; on failure 0x7F. Its value on
// entry travels in request byte 13.
XQRAIDAPI uint8_t GetFlashLoadIndex(const char *driveName, uint8_t parameterByte, uint16_t parameterWord,
                                    uint8_t *loadIndex, _STATUS_SECTOR *status, bool probe, bool handshake);
// Writes the flash status register of bank with 0 (after a Write Enable).
XQRAIDAPI uint8_t FlashClearStatus(const char *driveName, uint8_t bank, _STATUS_SECTOR *status, bool probe,
                                   bool handshake);
// Reads the flash status register of bank into *flashStatus; on failure *flashStatus is not written.
XQRAIDAPI uint8_t FlashReadStatus(const char *driveName, uint8_t bank, volatile uint8_t *flashStatus,
                                  _STATUS_SECTOR *status, bool probe, bool handshake);
// Erases the whole chip of bank (after a Write Enable).
XQRAIDAPI uint8_t FlashErase(const char *driveName, uint8_t bank, _STATUS_SECTOR *status, bool probe, bool handshake);
// Reads length bytes (cut to 464) from address; they arrive at status sector bytes 32 on.
XQRAIDAPI uint8_t FlashReadData(const char *driveName, uint8_t bank, uint16_t length, uint32_t address,
                                _STATUS_SECTOR *status, bool probe, bool handshake);
// Programs the first length bytes (cut to 256) of data at address (after a Write Enable).
XQRAIDAPI uint8_t FlashWriteData(const char *driveName, uint8_t bank, uint16_t length, uint32_t address,
                                 const uint8_t *data, _STATUS_SECTOR *status, bool probe, bool handshake);
