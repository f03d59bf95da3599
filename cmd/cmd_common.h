// The shape that every controller command shares: a zeroed request with the command code, sub-code and
// payload, one exchange, and the response decoded into the caller's status sector.
#pragma once

#include <cstddef>
#include <cstdint>

#include "status_sector.h"
#include <xqraidapi.h>

// A multi-byte response field that the decoding converts to host order.
struct _RESPONSE_FIELD {
    uint16_t Offset;
    uint8_t Width;  // 2 or 4
};

// Request and response buffers of one command, zero-filled, large enough for the largest sector.
struct _COMMAND_BUFFERS {
    uint8_t Request[4096];
    uint8_t Response[4096];
};

// Starts a command: clears both buffers and writes the two code bytes.
XQRAIDAPI void PrepareCommand(_COMMAND_BUFFERS *buffers, uint8_t code, uint8_t subCode);

// Runs the exchange of a prepared command and, on success, converts the common fields and the given
// ones to host order and copies bytes 0 to 511 into status. Returns 1 on success; on failure status
// is untouched and the result is 0. A null status is refused before any I/O.
XQRAIDAPI uint8_t CompleteCommand(const char *driveName, _COMMAND_BUFFERS *buffers, const _RESPONSE_FIELD *fields,
                                  size_t fieldCount, _STATUS_SECTOR *status, bool probe, bool handshake);
