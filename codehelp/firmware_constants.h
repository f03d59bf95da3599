// Constants that the controller firmware shares with the library. They are part of the sector
// protocol: the firmware checks command sectors, handshake sectors and firmware images against exactly
// these values, so they are compiled in and never configurable.
#pragma once

#include <cstdint>

#include <xqraidapi.h>

namespace XQProtocol {

// Initial register of the sector CRC and initial seed of the sector scrambler (one value for both).
inline constexpr uint32_t kCRCInitialValue = 0x3C5A9E71u;
inline constexpr uint32_t kScramblerSeed = kCRCInitialValue;
inline constexpr uint32_t kCRCPolynomial = 0x04C11DB7u;

// Keystream bit j of the scrambler is bit kScramblerPermutation[j] of the seed register.
inline constexpr uint8_t kScramblerPermutation[32] = {
    13, 2,  27, 8, 19, 30, 5,  24, 11, 0,  17, 28, 7,  22, 1,  14,
    31, 20, 9,  4, 25, 16, 29, 10, 3,  18, 23, 6,  12, 26, 21, 15,
};

// Advance step of the scrambler seed: bit i of the next seed is the parity of (seed & mask i). The
// masks form the step matrix of a 32-bit Galois shift register with taps 0xEDB88320, which is
// invertible and has a period far longer than the 1024 words of a 4096-byte sector.
inline constexpr uint32_t kScramblerAdvanceMask[32] = {
    0x00000002u, 0x00000004u, 0x00000008u, 0x00000010u, 0x00000020u, 0x00000041u, 0x00000080u, 0x00000100u,
    0x00000201u, 0x00000401u, 0x00000800u, 0x00001000u, 0x00002000u, 0x00004000u, 0x00008000u, 0x00010001u,
    0x00020000u, 0x00040000u, 0x00080000u, 0x00100001u, 0x00200001u, 0x00400001u, 0x00800000u, 0x01000001u,
    0x02000001u, 0x04000000u, 0x08000001u, 0x10000001u, 0x20000000u, 0x40000001u, 0x80000001u, 0x00000001u,
};

// Bus vendor identifiers of the chip makers and the model numbers of the four chips. A chip signature
// is vendor identifier * 65536 + model number.
inline constexpr uint16_t kVendorSATA = 0x1D17u;
inline constexpr uint16_t kVendorNVMe = 0x2A6Bu;
inline constexpr uint16_t kModelSATA_A = 0x9235u;
inline constexpr uint16_t kModelSATA_B = 0x9240u;
inline constexpr uint16_t kModelSATA_C = 0x9250u;
inline constexpr uint16_t kModelNVMe_A = 0x8250u;
inline constexpr uint32_t ChipSignature(uint16_t vendor, uint16_t model) {
    return (static_cast<uint32_t>(vendor) << 16) | model;
}
inline constexpr uint32_t kSignatureSATA_A = ChipSignature(kVendorSATA, kModelSATA_A);
inline constexpr uint32_t kSignatureSATA_B = ChipSignature(kVendorSATA, kModelSATA_B);
inline constexpr uint32_t kSignatureSATA_C = ChipSignature(kVendorSATA, kModelSATA_C);
inline constexpr uint32_t kSignatureNVMe_A = ChipSignature(kVendorNVMe, kModelNVMe_A);

// What each chip family's firmware expects: the chip signature stamped into its command sectors, and
// the form of its handshake sectors (the extended form adds constant words and the LBA the sector is
// written to). Stated here once for the library's chip table and handshake and for the simulated
// firmware. CHIP_UNSET and values outside the enumeration have no signature and the basic form.
enum class HandshakeForm : uint8_t { Basic, Extended };

struct ChipProtocol {
    _XQChipType chipType;
    uint32_t signature;
    HandshakeForm handshakeForm;
};

inline constexpr ChipProtocol kChipProtocols[] = {
    {CHIP_SATA_A, kSignatureSATA_A, HandshakeForm::Basic},
    {CHIP_SATA_B, kSignatureSATA_B, HandshakeForm::Basic},
    {CHIP_SATA_C, kSignatureSATA_C, HandshakeForm::Extended},
    {CHIP_NVME_A, kSignatureNVMe_A, HandshakeForm::Extended},
};

inline constexpr const ChipProtocol *FindChipProtocol(_XQChipType chipType) {
    for (const ChipProtocol &chip : kChipProtocols)
        if (chip.chipType == chipType) return &chip;
    return nullptr;
}

// The chip signature of a family, 0 for one without.
inline constexpr uint32_t ChipSignatureOf(_XQChipType chipType) {
    const ChipProtocol *chip = FindChipProtocol(chipType);
    return chip != nullptr ? chip->signature : 0;
}

inline constexpr HandshakeForm HandshakeFormOf(_XQChipType chipType) {
    const ChipProtocol *chip = FindChipProtocol(chipType);
    return chip != nullptr ? chip->handshakeForm : HandshakeForm::Basic;
}

// Handshake sectors: the signature word (its upper half is the SATA vendor identifier), the step
// codes of steps 0 to 3, and the constant words of the extended form.
inline constexpr uint32_t kHandshakeSignature = (static_cast<uint32_t>(kVendorSATA) << 16) | 0x4B48u;
inline constexpr uint32_t kHandshakeStepCode[4] = {0x3A61D407u, 0x7E92B5C1u, 0xC4E8391Du, 0x15BF6A82u};
inline constexpr uint32_t kHandshakeExtendedWord[5] = {0x51E0A7C3u, 0x0F3D92B6u, 0xA84C17E5u, 0x6B2F0D91u, 0xD3975E28u};

// Firmware image header: maker identifier (bytes 0 and 1), the three image format bytes (bytes 3, 7
// and 11) and the base value of byte 4.
inline constexpr uint16_t kImageMakerIdentifier = kVendorSATA;
inline constexpr uint8_t kImageFormatByte1 = 0x58u;
inline constexpr uint8_t kImageFormatByte2 = 0x51u;
inline constexpr uint8_t kImageFormatByte3 = 0xA5u;
inline constexpr uint8_t kImageFormatBase = 0x40u;

}  // namespace XQProtocol
