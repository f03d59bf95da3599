#include "plain_protocol.h"

#include "firmware_constants.h"

namespace plain {

uint32_t Word(const uint8_t *p) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

void PutWord(uint32_t value, uint8_t *p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutWord64(uint64_t value, uint8_t *p) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t CrcOfBytes(uint32_t reg, const uint8_t *bytes, size_t count) {
    for (size_t n = 0; n < count; ++n) {
        for (int bit = 7; bit >= 0; --bit) {
            // The message bit meets the bit about to leave the register; when they differ the
            // polynomial is folded into the shifted register.
            const uint32_t in = (bytes[n] >> bit) & 1u;
            const uint32_t out = (reg >> 31) & 1u;
            reg = reg << 1;
            if ((in ^ out) != 0) reg = reg ^ XQProtocol::kCRCPolynomial;
        }
    }
    return reg;
}

uint32_t SectorCrc(const uint8_t *sector) {
    uint32_t reg = XQProtocol::kCRCInitialValue;
    for (int k = 0; k < 127; ++k) {
        const uint8_t mostSignificantFirst[4] = {sector[4 * k + 3], sector[4 * k + 2], sector[4 * k + 1],
                                                 sector[4 * k]};
        reg = CrcOfBytes(reg, mostSignificantFirst, 4);
    }
    return reg;
}

namespace {

uint32_t Bit(uint32_t value, int position) { return (value >> position) & 1u; }

// Keystream bit j is bit P(j) of the seed register.
uint32_t KeystreamOf(uint32_t seed) {
    uint32_t key = 0;
    for (int j = 0; j < 32; ++j) key = key | (Bit(seed, XQProtocol::kScramblerPermutation[j]) << j);
    return key;
}

// Bit i of the next seed register is the exclusive-or of the seed bits in subset i.
uint32_t NextSeed(uint32_t seed) {
    uint32_t next = 0;
    for (int i = 0; i < 32; ++i) {
        uint32_t bit = 0;
        for (int position = 0; position < 32; ++position)
            if (Bit(XQProtocol::kScramblerAdvanceMask[i], position) == 1u) bit = bit ^ Bit(seed, position);
        next = next | (bit << i);
    }
    return next;
}

}  // namespace

uint32_t KeystreamWord(uint32_t k) {
    uint32_t seed = XQProtocol::kScramblerSeed;
    for (uint32_t n = 0; n < k; ++n) seed = NextSeed(seed);
    return KeystreamOf(seed);
}

void Scramble(const uint8_t *source, uint8_t *destination, uint32_t length) {
    uint32_t seed = XQProtocol::kScramblerSeed;
    for (uint32_t start = 0; start < length; start += 4) {
        uint8_t bytes[4] = {0, 0, 0, 0};
        for (uint32_t b = 0; b < 4 && start + b < length; ++b) bytes[b] = source[start + b];
        const uint32_t out = Word(bytes) ^ KeystreamOf(seed);
        for (uint32_t b = 0; b < 4 && start + b < length; ++b)
            destination[start + b] = static_cast<uint8_t>(out >> (8 * b));
        seed = NextSeed(seed);
    }
}

Sector Scrambled(Sector sector) {
    Scramble(sector.data(), sector.data(), static_cast<uint32_t>(sector.size()));
    return sector;
}

Form FormOfChip(int chipType) { return chipType == 2 || chipType == 3 ? Form::Extended : Form::Basic; }

void SealHandshake(Sector &sector) {
    // The checksum word makes the words at offsets 0, 8, ..., 504 add up to zero.
    PutWord(0, &sector[504]);
    uint32_t sum = 0;
    for (int offset = 0; offset <= 496; offset += 8) sum = sum + Word(&sector[offset]);
    PutWord(0u - sum, &sector[504]);
    PutWord(SectorCrc(sector.data()), &sector[508]);
}

Sector HandshakeSector(Form form, int step, uint64_t lba, uint32_t sectorSize) {
    Sector sector(sectorSize, 0);  // every byte from 512 on stays zero
    PutWord(XQProtocol::kHandshakeSignature, &sector[0]);
    PutWord(XQProtocol::kHandshakeStepCode[step], &sector[4]);
    if (form == Form::Basic) {
        // Bytes 8 to 15 stay zero; the byte at offset k from 16 to 503 holds k mod 256.
        for (int k = 16; k <= 503; ++k) sector[k] = static_cast<uint8_t>(k % 256);
    } else {
        PutWord(XQProtocol::kHandshakeExtendedWord[0], &sector[8]);
        PutWord(XQProtocol::kHandshakeExtendedWord[1], &sector[12]);
        PutWord(XQProtocol::kHandshakeExtendedWord[2], &sector[16]);
        PutWord(XQProtocol::kHandshakeExtendedWord[3], &sector[20]);
        PutWord64(lba, &sector[24]);
        PutWord(XQProtocol::kHandshakeExtendedWord[4], &sector[32]);
        // The byte at offset k from 36 to 503 holds (k - 20) mod 256.
        for (int k = 36; k <= 503; ++k) sector[k] = static_cast<uint8_t>((k - 20) % 256);
    }
    SealHandshake(sector);
    return sector;
}

Sector CommandSector(uint32_t signature, uint32_t sequence, uint8_t code, uint8_t subCode,
                     const std::vector<uint8_t> &payload, uint32_t sectorSize) {
    Sector sector(sectorSize, 0);
    for (size_t i = 0; i < payload.size(); ++i) sector[12 + i] = payload[i];
    PutWord(signature, &sector[0]);
    PutWord(sequence, &sector[4]);
    sector[8] = 0;
    sector[9] = code;
    sector[10] = subCode;
    sector[11] = 0xFF;
    sector[506] = 0;
    sector[507] = 0;
    PutWord(SectorCrc(sector.data()), &sector[508]);
    return sector;
}

}  // namespace plain
