#include "flash_commands.h"

#include <algorithm>
#include <cstring>

#include "chip_commands.h"
#include "cmd_common.h"
#include "codehelp.h"

namespace {

// PrepareCommand has to run first: it sets up the cleared buffer into which the record is then
// placed at the payload offset.
void PrepareFlashRequest(_COMMAND_BUFFERS *buffers, uint8_t bank, const _FLASH_REQUEST &request) {
    PrepareCommand(buffers, kCmdFlash, kSubFlashInstruction);
    _FLASH_REQUEST_WIRE wire;
    EncodeFlashRequest(request, bank, &wire);
    PutWire(wire, buffers->Request, kCommandPayloadOffset);
}

uint8_t SendFlashRequest(const _CHANNEL *channel, uint8_t bank, const _FLASH_REQUEST &request, _STATUS_SECTOR *status) {
    _COMMAND_BUFFERS buffers;
    PrepareFlashRequest(&buffers, bank, request);
    return CompleteCommand(channel, &buffers, nullptr, 0, status);
}

}  // namespace

void EncodeFlashRequest(const _FLASH_REQUEST &request, uint8_t bank, _FLASH_REQUEST_WIRE *wire) {
    *wire = _FLASH_REQUEST_WIRE{};
    // Derived from the instruction code, so a caller cannot send 0xC7 without the erase mark.
    wire->EraseRequest = request.Instruction == kFlashChipErase ? 0x01 : 0x00;
    wire->ControlWord = ToLE16(request.ControlWord);
    wire->Instruction = request.Instruction;
    wire->FlashSelect = bank;
    // Serial NOR flash drops its write enable after each program, erase or status write, so such a
    // request carries its own prefix. Without it both prefix bytes stay 0 from the reset above.
    if (request.WriteEnableFirst) {
        wire->PrefixPresent = 0x01;
        wire->PrefixInstruction = kFlashWriteEnable;
    }
    wire->Length = ToLE16(request.Length);
    wire->Address = ToLE32(request.Address);
}

uint8_t GetFlashLoadIndexOn(const _CHANNEL *channel, uint8_t parameterByte, uint16_t parameterWord, uint8_t *loadIndex,
                            _STATUS_SECTOR *status) {
    if (loadIndex == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubGetFlashLoadIndex);
    PutWire(_LOAD_INDEX_WIRE{parameterByte, *loadIndex, ToLE16(parameterWord)}, buffers.Request, kCommandPayloadOffset);
    if (CompleteCommand(channel, &buffers, nullptr, 0, status) == 0) {
        *loadIndex = kLoadIndexFailed;
        return 0;
    }
    *loadIndex = WireAt<_LOAD_INDEX_WIRE>(buffers.Response, kCommandPayloadOffset).IndexByte;
    return 1;
}

uint8_t FlashClearStatusOn(const _CHANNEL *channel, uint8_t bank, _STATUS_SECTOR *status) {
    // One data byte, the zero at byte 32 that the cleared buffer already holds.
    return SendFlashRequest(channel, bank, {kFlashWriteStatusRegister, kControlWriteStatus, true, 1, 0}, status);
}

uint8_t FlashReadStatusOn(const _CHANNEL *channel, uint8_t bank, volatile uint8_t *flashStatus,
                          _STATUS_SECTOR *status) {
    if (flashStatus == nullptr || status == nullptr) return 0;
    if (SendFlashRequest(channel, bank, {kFlashReadStatusRegister, kControlReadStatus, false, 0, 0}, status) == 0)
        return 0;
    *flashStatus = status->Bytes[kFlashData];
    return 1;
}

uint8_t FlashEraseOn(const _CHANNEL *channel, uint8_t bank, _STATUS_SECTOR *status) {
    return SendFlashRequest(channel, bank, {kFlashChipErase, kControlChipErase, true, 0, 0}, status);
}

uint8_t FlashReadDataOn(const _CHANNEL *channel, uint8_t bank, uint16_t length, uint32_t address,
                        _STATUS_SECTOR *status) {
    const uint16_t cut = std::min(length, kFlashReadLimit);
    return SendFlashRequest(channel, bank, {kFlashReadData, kControlReadData, false, cut, address}, status);
}

uint8_t FlashWriteDataOn(const _CHANNEL *channel, uint8_t bank, uint16_t length, uint32_t address, const uint8_t *data,
                         _STATUS_SECTOR *status) {
    const uint16_t cut = std::min(length, kFlashPageSize);
    if (cut > 0 && data == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PrepareFlashRequest(&buffers, bank, {kFlashPageProgram, kControlPageProgram, true, cut, address});
    if (cut > 0) std::memcpy(buffers.Request + kFlashData, data, cut);
    return CompleteCommand(channel, &buffers, nullptr, 0, status);
}

// The same commands by drive name.
uint8_t GetFlashLoadIndex(const char *driveName, uint8_t parameterByte, uint16_t parameterWord, uint8_t *loadIndex,
                          _STATUS_SECTOR *status, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, GetFlashLoadIndexOn, parameterByte, parameterWord, loadIndex, status);
}

uint8_t FlashClearStatus(const char *driveName, uint8_t bank, _STATUS_SECTOR *status, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, FlashClearStatusOn, bank, status);
}

uint8_t FlashReadStatus(const char *driveName, uint8_t bank, volatile uint8_t *flashStatus, _STATUS_SECTOR *status,
                        bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, FlashReadStatusOn, bank, flashStatus, status);
}

uint8_t FlashErase(const char *driveName, uint8_t bank, _STATUS_SECTOR *status, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, FlashEraseOn, bank, status);
}

uint8_t FlashReadData(const char *driveName, uint8_t bank, uint16_t length, uint32_t address, _STATUS_SECTOR *status,
                      bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, FlashReadDataOn, bank, length, address, status);
}

uint8_t FlashWriteData(const char *driveName, uint8_t bank, uint16_t length, uint32_t address, const uint8_t *data,
                       _STATUS_SECTOR *status, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, FlashWriteDataOn, bank, length, address, data, status);
}
