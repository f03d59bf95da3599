#include "cmd_common.h"

#include <cstring>

#include "codehelp.h"
#include "command_exchange.h"

void PrepareCommand(_COMMAND_BUFFERS *buffers, uint8_t code, uint8_t subCode) {
    std::memset(buffers, 0, sizeof(*buffers));
    buffers->Request[kCommandCodeOffset] = code;
    buffers->Request[kCommandSubCodeOffset] = subCode;
}

namespace {
void ConvertField(uint8_t *response, uint32_t offset, uint8_t width) {
    if (width == 2) {
        uint16_t value = LEDataToWORD(response + offset);
        std::memcpy(response + offset, &value, sizeof(value));
    } else {
        uint32_t value = LEDataToDWORD(response + offset);
        std::memcpy(response + offset, &value, sizeof(value));
    }
}
}  // namespace

uint8_t CompleteCommand(const char *driveName, _COMMAND_BUFFERS *buffers, const _RESPONSE_FIELD *fields,
                        size_t fieldCount, _STATUS_SECTOR *status, bool probe, bool handshake) {
    if (status == nullptr) return 0;
    if (!RAIDCommand(driveName, buffers->Request, buffers->Response, probe, handshake)) return 0;
    uint8_t *response = buffers->Response;
    ConvertField(response, kCommandSignatureOffset, 4);
    ConvertField(response, kCommandSequenceOffset, 4);
    for (size_t i = 0; i < fieldCount; ++i) ConvertField(response, fields[i].Offset, fields[i].Width);
    ConvertField(response, kCommandTrailerOffset, 2);
    ConvertField(response, kCommandCRCOffset, 4);
    std::memcpy(status->Bytes, response, sizeof(status->Bytes));
    return 1;
}
