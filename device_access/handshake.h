// Handshake sectors: the fixed patterns whose sequences open and close a controller's vendor channel
// when they are written to the free sector.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drive_access.h"
#include <xqraidapi.h>

// Steps of the handshake, each with its own step code.
inline constexpr uint8_t kHandshakeSteps = 4;

// Builds the handshake sector of step (0 to 3) in the form of the selected chip type and writes it to
// the free sector of the user-defined setting (probe) or of the drive's slot. True when the whole
// sector was written. Nothing is written with no chip type selected, for an unknown step, or when the
// free sector lies below LBA 10.
XQRAIDAPI bool HandShakeCmd(const char *name, uint8_t step, bool probe);
// The same on a channel found already, in the form of the channel's chip type.
XQRAIDAPI bool HandShakeOn(const _CHANNEL *channel, uint8_t step);

// Whether sector (of sectorSize bytes) is a handshake sector this library writes, of any step and
// either form: the handshake signature, a step code, the checksum and the sector CRC in place, and
// nothing past the first 512 bytes.
XQRAIDAPI bool IsHandshakeSector(const uint8_t *sector, uint32_t sectorSize);

// Marks the start and end of a handshake sequence; it has no effect.
XQRAIDAPI void SetHandshakeState(bool state);

// The sequences that open (steps 2, 3, 0, 1) and close (steps 2, 3) the vendor channel. The result of
// each step is not examined: whether the channel opened shows in the next command.
XQRAIDAPI void SendOpeningSequence(const char *name, bool probe);
XQRAIDAPI void SendClosingSequence(const char *name, bool probe);
XQRAIDAPI void SendOpeningSequenceOn(const _CHANNEL *channel);
XQRAIDAPI void SendClosingSequenceOn(const _CHANNEL *channel);
// The sequences on the channels of distinct drives side by side: step after step, each step's sectors
// of all the drives as one set of transfers. Each drive gets the sectors, in the order, that the
// sequence alone gives it.
XQRAIDAPI void SendOpeningSequenceOnEach(const _CHANNEL *const *channels, size_t count);
XQRAIDAPI void SendClosingSequenceOnEach(const _CHANNEL *const *channels, size_t count);
// The steps given on each channel that way.
XQRAIDAPI void SendSequenceOnEach(const _CHANNEL *const *channels, size_t count, const uint8_t *steps,
                                  size_t stepCount);
