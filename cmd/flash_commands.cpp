/*
 * Turns each serial-flash operation into one controller request and sends it through a single
 * exchange. The public functions describe an instruction as a _FLASH_REQUEST, EncodeFlashRequest
 * lays it out as the wire record, and CompleteCommand sends it and fills the status sector. A page
 * program takes the same path but adds its data behind the record before sending. The load index
 * query bypasses the flash record and uses a controller command of its own. No state is kept
 * between calls.
 */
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

// Serves the instructions that carry no caller data. The null list with count 0 means that no
// extra response fields are named for conversion.
uint8_t SendFlashRequest(const char *driveName, uint8_t bank, const _FLASH_REQUEST &request, _STATUS_SECTOR *status,
                         bool probe, bool handshake) {
    _COMMAND_BUFFERS buffers;
    PrepareFlashRequest(&buffers, bank, request);
    return CompleteCommand(driveName, &buffers, nullptr, 0, status, probe, handshake);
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

uint8_t GetFlashLoadIndex(const char *driveName, uint8_t parameterByte, uint16_t parameterWord, uint8_t *loadIndex,
                          _STATUS_SECTOR *status, bool probe, bool handshake) {
    if (loadIndex == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, kCmdController, kSubGetFlashLoadIndex);
    // *loadIndex is input as well as output, so the caller must initialise it before the call.
    PutWire(_LOAD_INDEX_WIRE{parameterByte, *loadIndex, ToLE16(parameterWord)}, buffers.Request, kCommandPayloadOffset);
    if (CompleteCommand(driveName, &buffers, nullptr, 0, status, probe, handshake) == 0) {
        *loadIndex = kLoadIndexFailed;
        return 0;
    }
    *loadIndex = WireAt<_LOAD_INDEX_WIRE>(buffers.Response, kCommandPayloadOffset).IndexByte;
    return 1;
}

uint8_t FlashClearStatus(const char *driveName, uint8_t bank, _STATUS_SECTOR *status, bool probe, bool handshake) {
    // One data byte, the zero at byte 32 that the cleared buffer already holds.
    return SendFlashRequest(driveName, bank, {kFlashWriteStatusRegister, kControlWriteStatus, true, 1, 0}, status,
                            probe, handshake);
}

uint8_t FlashReadStatus(const char *driveName, uint8_t bank, volatile uint8_t *flashStatus, _STATUS_SECTOR *status,
                        bool probe, bool handshake) {
    // The register value is taken from the caller's status sector, so here status is required too.
    if (flashStatus == nullptr || status == nullptr) return 0;
    if (SendFlashRequest(driveName, bank, {kFlashReadStatusRegister, kControlReadStatus, false, 0, 0}, status, probe,
                         handshake) == 0)
        return 0;
    *flashStatus = status->Bytes[kFlashData];
    return 1;
}

uint8_t FlashErase(const char *driveName, uint8_t bank, _STATUS_SECTOR *status, bool probe, bool handshake) {
    return SendFlashRequest(driveName, bank, {kFlashChipErase, kControlChipErase, true, 0, 0}, status, probe,
                            handshake);
}

uint8_t FlashReadData(const char *driveName, uint8_t bank, uint16_t length, uint32_t address, _STATUS_SECTOR *status,
                      bool probe, bool handshake) {
    // A longer request is shortened without an error: 1000 bytes need three calls of 464, 464 and
    // 72, with the caller advancing the address.
    const uint16_t cut = std::min(length, kFlashReadLimit);
    return SendFlashRequest(driveName, bank, {kFlashReadData, kControlReadData, false, cut, address}, status, probe,
                            handshake);
}

uint8_t FlashWriteData(const char *driveName, uint8_t bank, uint16_t length, uint32_t address, const uint8_t *data,
                       _STATUS_SECTOR *status, bool probe, bool handshake) {
    const uint16_t cut = std::min(length, kFlashPageSize);
    // Null data is accepted only with length 0, which still sends the instruction.
    if (cut > 0 && data == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PrepareFlashRequest(&buffers, bank, {kFlashPageProgram, kControlPageProgram, true, cut, address});
    // The data follows the 20-byte record directly, at byte 12 + 20 = 32.
    if (cut > 0) std::memcpy(buffers.Request + kFlashData, data, cut);
    return CompleteCommand(driveName, &buffers, nullptr, 0, status, probe, handshake);
}
