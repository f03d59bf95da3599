// A deliberately plain rendering of the sector protocol's integrity words and patterns: the CRC one bit
// at a time, the scrambler one keystream bit and one advance bit at a time, handshake sectors byte by
// byte from their layout. Nothing here calls the library or the simulator; it takes only the shared
// protocol constants. It made the known-answer vectors once (known_answers.h), and the tests keep it
// to show how they were made and to check that it still gives them.
//
// Slow on purpose: every step is written the way the protocol states it, so that a reader can check it
// line by line rather than trust an optimisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plain {

using Sector = std::vector<uint8_t>;

// The two handshake forms. The extended form carries constant words and the sector's own LBA.
enum class Form { Basic, Extended };
// Chips A and B of the SATA family (chip types 0 and 1) write the basic form; chip C and the NVMe chip
// (chip types 2 and 3) write the extended form.
Form FormOfChip(int chipType);

// Little-endian field access, written out.
uint32_t Word(const uint8_t *p);
void PutWord(uint32_t value, uint8_t *p);
void PutWord64(uint64_t value, uint8_t *p);

// The CRC engine: register starting at `reg`, fed `count` bytes in the order given, each most
// significant bit first; polynomial 0x04C11DB7, nothing reflected, no final exclusive-or.
uint32_t CrcOfBytes(uint32_t reg, const uint8_t *bytes, size_t count);

// The sector CRC: the engine from the shared initial value over the 127 little-endian words at offsets
// 0 to 504, each word fed most significant byte first (bytes 4k+3, 4k+2, 4k+1, 4k).
uint32_t SectorCrc(const uint8_t *sector);

// The keystream word of word position k: the seed register starts at the shared seed and advances k
// times.
uint32_t KeystreamWord(uint32_t k);

// Scrambles (and descrambles) length bytes word by word; a final partial word is padded with zero
// bytes that are not written.
void Scramble(const uint8_t *source, uint8_t *destination, uint32_t length);
Sector Scrambled(Sector sector);

// The handshake sector of a step (0 to 3) in a form, written to lba, sectorSize bytes long.
Sector HandshakeSector(Form form, int step, uint64_t lba, uint32_t sectorSize);
// Puts the checksum word at 504 (with it zero first) and then the CRC at 508 of a handshake sector.
void SealHandshake(Sector &sector);

// A framed command sector before scrambling: chip signature, sequence ID, 0 at 8, codes, 0xFF at 11,
// the payload bytes from offset 12, 0 at 506, the CRC at 508; zero elsewhere.
Sector CommandSector(uint32_t signature, uint32_t sequence, uint8_t code, uint8_t subCode,
                     const std::vector<uint8_t> &payload, uint32_t sectorSize);

}  // namespace plain
