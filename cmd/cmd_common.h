// The shape that every controller command shares: a zeroed request with the command code, sub-code and
// payload, one exchange, and the response decoded into the caller's status sector.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "command_exchange.h"
#include "drive_access.h"
#include "handshake.h"
#include "status_sector.h"
#include "wire.h"
#include <xqraidapi.h>

// A multi-byte response field that the status sector holds in host order.
struct _RESPONSE_FIELD {
    uint16_t Offset;
    uint8_t Width;  // 2 or 4
};

// The field Field of the wire record Record, which is an image of the response from byte 0 on.
#define XQ_RESPONSE_FIELD(Record, Field)                                        \
    _RESPONSE_FIELD {                                                           \
        static_cast<uint16_t>(offsetof(Record, Field)),                         \
            static_cast<uint8_t>(sizeof(static_cast<Record *>(nullptr)->Field)) \
    }

// The fields of a block repeated count times, stride bytes apart; fields hold the offsets of the first.
template <size_t Count, size_t PerBlock>
constexpr std::array<_RESPONSE_FIELD, Count * PerBlock> RepeatResponseFields(
    size_t stride, const std::array<_RESPONSE_FIELD, PerBlock> &fields) {
    std::array<_RESPONSE_FIELD, Count * PerBlock> all{};
    for (size_t b = 0; b < Count; ++b)
        for (size_t f = 0; f < PerBlock; ++f)
            all[b * PerBlock + f] = {static_cast<uint16_t>(fields[f].Offset + stride * b), fields[f].Width};
    return all;
}

template <size_t A, size_t B>
constexpr std::array<_RESPONSE_FIELD, A + B> JoinResponseFields(const std::array<_RESPONSE_FIELD, A> &a,
                                                                const std::array<_RESPONSE_FIELD, B> &b) {
    std::array<_RESPONSE_FIELD, A + B> all{};
    for (size_t i = 0; i < A; ++i) all[i] = a[i];
    for (size_t i = 0; i < B; ++i) all[A + i] = b[i];
    return all;
}

// Request and response buffers of one command, zero-filled, large enough for the largest sector.
struct _COMMAND_BUFFERS {
    uint8_t Request[4096];
    uint8_t Response[4096];
};

// Starts a command: clears both buffers and writes the two code bytes.
XQRAIDAPI void PrepareCommand(_COMMAND_BUFFERS *buffers, uint8_t code, uint8_t subCode);

// Runs the exchange of a prepared command on the channel: true with the raw response sector in
// buffers->Response.
XQRAIDAPI bool ExchangeCommand(const _CHANNEL *channel, _COMMAND_BUFFERS *buffers);

// Runs the exchange of a prepared command and decodes its raw response sector with decode into *host.
// Returns 1 on success; on failure *host is untouched and the result is 0.
template <typename Wire, typename Host>
uint8_t ExchangeAndDecode(const _CHANNEL *channel, _COMMAND_BUFFERS *buffers, void (*decode)(const Wire &, Host *),
                          Host *host) {
    if (!ExchangeCommand(channel, buffers)) return 0;
    decode(WireAt<Wire>(buffers->Response), host);
    return 1;
}

// A command function called by drive name, with the probe and handshake flags: the command on the
// channel of that name. A null name sends nothing.
template <typename... Params, typename... Args>
uint8_t ByName(const char *driveName, bool probe, bool handshake, uint8_t (*command)(const _CHANNEL *, Params...),
               Args &&...args) {
    if (driveName == nullptr) return 0;
    const _CHANNEL channel = NamedChannel(driveName, probe, handshake);
    return command(&channel, std::forward<Args>(args)...);
}

// The status sector of a raw response: bytes 0 to 511 with the common fields and the given ones in host
// order, every other byte as the controller sent it.
XQRAIDAPI void ResponseToStatusSector(const uint8_t *response, const _RESPONSE_FIELD *fields, size_t fieldCount,
                                      _STATUS_SECTOR *status);

// Runs the exchange of a prepared command and, on success, writes the status sector of its response.
// Returns 1 on success; on failure status is untouched and the result is 0. A null status is refused
// before any I/O.
XQRAIDAPI uint8_t CompleteCommand(const _CHANNEL *channel, _COMMAND_BUFFERS *buffers, const _RESPONSE_FIELD *fields,
                                  size_t fieldCount, _STATUS_SECTOR *status);

// What goes to a drive's free sector before a command of RunCommandRounds, once, outside the exchange.
enum class SentFirst : uint8_t { Nothing, OpeningSequence, ClosingSequence };

// Runs a sequence of commands on each of count distinct drives. prepare(i, step, buffers, first) starts
// step (0, 1, ...) of drive i's sequence in buffers (PrepareCommand and the command's own bytes), may
// set *first to a handshake sequence to send before it, and returns false when drive i has no such
// step; took(i, step, done, buffers) hears how the exchange went and returns false to end drive i's
// sequence there. Side by side, every round sends the next step of every sequence still going, in
// drive order, as one set of exchanges (RAIDCommandOnEach), after the round's handshake sequences as
// one set of transfers, so that a round costs about one exchange however many drives there are; one
// by one, each drive's sequence runs to its end before the next one's starts. Either way each drive
// sees exactly the sectors, in the order and with at least the waits, of its sequence alone. Without
// memory for the rounds the sequences run one by one.
template <typename Prepare, typename Took>
void RunCommandRounds(const _CHANNEL *const *channels, size_t count, bool oneByOne, Prepare prepare, Took took) {
    struct Going {
        _COMMAND_BUFFERS Buffers;
        size_t Drive;
    };
    Going *going = oneByOne || count < 2 ? nullptr : new (std::nothrow) Going[count];
    _EXCHANGE_ORDER *orders = going == nullptr ? nullptr : new (std::nothrow) _EXCHANGE_ORDER[count];
    const _CHANNEL **opening = orders == nullptr ? nullptr : new (std::nothrow) const _CHANNEL *[2 * count];
    uint8_t *ended = opening == nullptr ? nullptr : new (std::nothrow) uint8_t[count]();
    if (ended == nullptr) {
        delete[] opening;
        delete[] orders;
        delete[] going;
        _COMMAND_BUFFERS *one = new (std::nothrow) _COMMAND_BUFFERS;
        for (size_t i = 0; i < count && one != nullptr; ++i) {
            for (uint32_t step = 0;; ++step) {
                SentFirst first = SentFirst::Nothing;
                if (!prepare(i, step, one, &first)) break;
                if (first == SentFirst::OpeningSequence) SendOpeningSequenceOn(channels[i]);
                if (first == SentFirst::ClosingSequence) SendClosingSequenceOn(channels[i]);
                if (!took(i, step, ExchangeCommand(channels[i], one), one)) break;
            }
        }
        delete one;
        return;
    }
    const _CHANNEL **closing = opening + count;
    for (uint32_t step = 0;; ++step) {
        size_t sent = 0, opened = 0, closed = 0;
        for (size_t i = 0; i < count; ++i) {
            if (ended[i] != 0) continue;
            SentFirst first = SentFirst::Nothing;
            if (!prepare(i, step, &going[sent].Buffers, &first)) {
                ended[i] = 1;
                continue;
            }
            if (first == SentFirst::OpeningSequence) opening[opened++] = channels[i];
            if (first == SentFirst::ClosingSequence) closing[closed++] = channels[i];
            orders[sent] = {channels[i], going[sent].Buffers.Request, going[sent].Buffers.Response, false};
            going[sent++].Drive = i;
        }
        if (sent == 0) break;
        SendOpeningSequenceOnEach(opening, opened);
        SendClosingSequenceOnEach(closing, closed);
        RAIDCommandOnEach(orders, sent);
        for (size_t s = 0; s < sent; ++s)
            if (!took(going[s].Drive, step, orders[s].Done, &going[s].Buffers)) ended[going[s].Drive] = 1;
    }
    delete[] ended;
    delete[] opening;
    delete[] orders;
    delete[] going;
}
