#include "cmd_common.h"

#include <cstring>

#include "codehelp.h"
#include "command_exchange.h"

void PrepareCommand(_COMMAND_BUFFERS *buffers, uint8_t code, uint8_t subCode) {
    std::memset(buffers, 0, sizeof(*buffers));
    buffers->Request[kCommandCodeOffset] = code;
    buffers->Request[kCommandSubCodeOffset] = subCode;
}

bool ExchangeCommand(const _CHANNEL *channel, _COMMAND_BUFFERS *buffers) {
    return RAIDCommandOn(channel, buffers->Request, buffers->Response);
}

namespace {
// Rewrites a little-endian field in place in host order, going through memcpy so the offset need
// not be aligned. Any width other than 2 is treated as 4.
void ConvertField(uint8_t *bytes, uint32_t offset, uint8_t width) {
    if (width == 2) {
        uint16_t value = LEDataToWORD(bytes + offset);
        std::memcpy(bytes + offset, &value, sizeof(value));
    } else {
        uint32_t value = LEDataToDWORD(bytes + offset);
        std::memcpy(bytes + offset, &value, sizeof(value));
    }
}
}  // namespace

void ResponseToStatusSector(const uint8_t *response, const _RESPONSE_FIELD *fields, size_t fieldCount,
                            _STATUS_SECTOR *status) {
    uint8_t *bytes = status->Bytes;
    std::memcpy(bytes, response, sizeof(status->Bytes));
    ConvertField(bytes, kCommandSignatureOffset, 4);
    ConvertField(bytes, kCommandSequenceOffset, 4);
    // List each field once and leave out the common ones: on a big-endian host a second conversion
    // would swap the bytes back.
    for (size_t i = 0; i < fieldCount; ++i) ConvertField(bytes, fields[i].Offset, fields[i].Width);
    ConvertField(bytes, kCommandTrailerOffset, 2);
    ConvertField(bytes, kCommandCRCOffset, 4);
}

uint8_t CompleteCommand(const _CHANNEL *channel, _COMMAND_BUFFERS *buffers, const _RESPONSE_FIELD *fields,
                        size_t fieldCount, _STATUS_SECTOR *status) {
    if (status == nullptr) return 0;
    if (!ExchangeCommand(channel, buffers)) return 0;
    ResponseToStatusSector(buffers->Response, fields, fieldCount, status);
    return 1;
}
