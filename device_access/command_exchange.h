// The command exchange: one command sector written to the free sector, one response sector read back
// from it. The layout here is common to every command; each command's own bytes belong to its command
// function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drive_access.h"
#include <xqraidapi.h>

// Offsets of the common fields of a command and a response sector (before scrambling).
inline constexpr uint32_t kCommandSignatureOffset = 0;
inline constexpr uint32_t kCommandSequenceOffset = 4;
inline constexpr uint32_t kCommandReservedOffset = 8;
inline constexpr uint32_t kCommandCodeOffset = 9;
inline constexpr uint32_t kCommandSubCodeOffset = 10;
inline constexpr uint32_t kCommandStatusOffset = 11;
inline constexpr uint32_t kCommandPayloadOffset = 12;
inline constexpr uint32_t kCommandTrailerOffset = 506;
inline constexpr uint32_t kCommandCRCOffset = 508;

// Byte 11 of a request, and the status bytes of a response.
inline constexpr uint8_t kRequestStatusMarker = 0xFF;
inline constexpr uint8_t kStatusDone = 0;
inline constexpr uint8_t kStatusBusy = 7;

// Results of one attempt (WriteRaidCommand).
inline constexpr uint8_t kExchangeDone = 0;        // echo matched, status done; the response is valid
inline constexpr uint8_t kExchangeUnanswered = 1;  // the sector still holds the request
inline constexpr uint8_t kExchangeRefused = 2;     // echo matched, the controller reported an error
inline constexpr uint8_t kExchangeUnusable = 3;    // wrong echo, or still busy after the last read
inline constexpr uint8_t kExchangeNoTransfer = 4;  // nothing could be written or read

// Reads allowed per attempt while the controller reports busy, with this wait before each.
inline constexpr uint32_t kBusyReadLimit = 100;
inline constexpr uint32_t kResponseWaitMilliseconds = 5;
// Pause before each attempt, and how long unusable answers are retried.
inline constexpr uint32_t kAttemptPauseMilliseconds = 1;
inline constexpr uint64_t kRetryWindowSeconds = 6;
// Sequence IDs run from 1 to this value and then start again at 1.
inline constexpr uint32_t kLastSequenceID = 0x7FFFFFFF;

// The sequence ID of the next command.
XQRAIDAPI extern uint32_t g_SeqID;

// Frames request (chip signature, next sequence ID, markers, CRC) and exchanges it with the controller
// behind the drive, repeating while its answers are unusable for up to 6 seconds of the monotonic
// clock. With handshake set, the opening sequence precedes every attempt, and on the chips that need
// it the closing sequence follows the exchange. On true response holds the sector-size bytes of the
// descrambled response; on false it is untouched.
XQRAIDAPI bool RAIDCommand(const char *name, uint8_t *request, uint8_t *response, bool probe, bool handshake);
// The same exchange on a channel found already; the channel's handshake flag and chip type stand for
// the flag and the selected chip type.
XQRAIDAPI bool RAIDCommandOn(const _CHANNEL *channel, uint8_t *request, uint8_t *response);

// Whether sector (of sectorSize bytes, as it lies on the drive) is a command request this library wrote
// for a controller of chip signature signature: descrambled, it carries that signature, the request
// marker and a matching sector CRC.
XQRAIDAPI bool IsRequestSector(const uint8_t *sector, uint32_t sectorSize, uint32_t signature);

// One attempt: scramble the framed request, write it to lba, read back after 5 ms and every 5 ms while
// the controller is busy, descramble into response. Returns one of the exchange results above.
XQRAIDAPI uint8_t WriteRaidCommand(const char *name, uint64_t lba, uint32_t sectorSize, uint8_t *request,
                                   uint8_t *response, bool probe);
// The same attempt on a channel found already.
XQRAIDAPI uint8_t WriteRaidCommandOn(const _CHANNEL *channel, uint64_t lba, uint32_t sectorSize, uint8_t *request,
                                     uint8_t *response);

// The two halves of an attempt. SendAttempt scrambles the framed request into scrambled (sector-size
// bytes) and writes it to lba: false when lba is below 10 or the write fails. ReadAnswer reads lba back
// into raw, descrambles it into response and judges it against the request: an exchange result, or
// kAnswerBusy when the controller reports busy and the caller is to wait 5 ms and read again.
inline constexpr uint8_t kAnswerBusy = 0xFF;
XQRAIDAPI bool SendAttempt(const _CHANNEL *channel, uint64_t lba, uint32_t sectorSize, const uint8_t *request,
                           uint8_t *scrambled);
XQRAIDAPI uint8_t ReadAnswer(const _CHANNEL *channel, uint64_t lba, uint32_t sectorSize, const uint8_t *request,
                             const uint8_t *scrambled, uint8_t *raw, uint8_t *response);
// The judging half of ReadAnswer, for a sector raw that has been read back already.
XQRAIDAPI uint8_t JudgeAnswer(uint32_t sectorSize, const uint8_t *request, const uint8_t *scrambled, const uint8_t *raw,
                              uint8_t *response);

// One exchange of a set that runs side by side: its channel, request and response (as RAIDCommandOn
// takes them), and on return whether it succeeded.
struct _EXCHANGE_ORDER {
    const _CHANNEL *Channel;
    uint8_t *Request;
    uint8_t *Response;
    bool Done;
};
// Runs the exchanges of distinct drives side by side, each exactly as RAIDCommandOn runs it alone:
// every drive sees its own sequence of sectors, with at least the waits an exchange prescribes between
// them, and the sequence IDs are taken in order. Each shared wait is slept once for all the drives, so
// the exchanges of many drives take about the time of one.
XQRAIDAPI void RAIDCommandOnEach(_EXCHANGE_ORDER *orders, size_t count);
