// Little-endian field access, ATA text byte swapping and the capacity split. Sector fields sit at any
// offset, so the helpers are checked at every alignment, and the writers must touch only their bytes.
#include "codehelp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// None of the values or texts written in these tests contains this byte, so a byte that still
// holds it was not written.
constexpr uint8_t kFill = 0xCC;

TEST(LittleEndianTest, ReadsAtEveryAlignment) {
    const uint8_t pattern[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    // Eight consecutive offsets cover every alignment modulo 8, wherever the compiler places the
    // buffer. The last pattern ends at byte 15, well inside the 24.
    for (size_t offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE(offset);
        uint8_t buffer[24];
        std::memset(buffer, kFill, sizeof(buffer));
        std::memcpy(buffer + offset, pattern, sizeof(pattern));
        // The lowest address holds the lowest byte, so 08 07 reads as 0x0708. The four bytes from
        // offset 4 on are 04 03 02 01 and read as 0x01020304.
        EXPECT_EQ(LEDataToWORD(buffer + offset), 0x0708u);
        EXPECT_EQ(LEDataToDWORD(buffer + offset + 4), 0x01020304u);
        EXPECT_EQ(LEDataToDWORD64(buffer + offset), 0x0102030405060708ull);
    }
    // High bytes must not be sign-extended into the lower ones.
    const uint8_t high[8] = {0xFF, 0x80, 0xFE, 0x81, 0x7F, 0x00, 0x90, 0xF0};
    // Were the first byte, 0xFF, sign-extended, its ones would cover the 0x80 above it and the
    // result would be 0xFFFF.
    EXPECT_EQ(LEDataToWORD(high), 0x80FFu);
    EXPECT_EQ(LEDataToDWORD(high), 0x81FE80FFu);
    EXPECT_EQ(LEDataToDWORD64(high), 0xF090007F81FE80FFull);
}

TEST(LittleEndianTest, WritesExactlyTheFieldBytesAtEveryAlignment) {
    for (size_t offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE(offset);
        struct Case {
            size_t width;
            void (*write)(uint8_t *);
            uint64_t value;
        };
        // The lambdas capture nothing and so convert to plain function pointers, which lets
        // writers with different argument widths share one table.
        const Case cases[] = {
            {2, [](uint8_t *p) { WORDToLEData(0xA1B2u, p); }, 0xA1B2u},
            {4, [](uint8_t *p) { DWORDToLEData(0xA1B2C3D4u, p); }, 0xA1B2C3D4u},
            {8, [](uint8_t *p) { DWORD64ToLEData(0xA1B2C3D4E5F60718ull, p); }, 0xA1B2C3D4E5F60718ull},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.width);
            uint8_t buffer[24];
            std::memset(buffer, kFill, sizeof(buffer));
            // Leaves at least 8 guard bytes before the field and one after it: at offset 7 the
            // 8-byte field fills bytes 15 to 22 of 24.
            uint8_t *field = buffer + 8 + offset;
            c.write(field);
            // For 0xA1B2, byte 0 must be 0xB2 and byte 1 must be 0xA1.
            for (size_t i = 0; i < c.width; ++i) EXPECT_EQ(field[i], static_cast<uint8_t>(c.value >> (8 * i))) << i;
            for (size_t i = 0; i < sizeof(buffer); ++i)
                if (buffer + i < field || buffer + i >= field + c.width) {
                    EXPECT_EQ(buffer[i], kFill) << "byte " << i;
                }
        }
    }
}

TEST(ReverseWORDDataInArrayTest, SwapsTheBytesOfEachWord) {
    struct Case {
        std::string source;
        uint32_t length;
        std::string written;  // the first length bytes of the destination
        const char *what;
    };
    // 64 bytes of text, and the same text with the two bytes of every word exchanged.
    const std::string sixtyFour = "Hello world, this text is sixty-four bytes long for an ATA test.";
    // Swapping twice gives the text back, so the plain text serves as the expected result for the
    // swapped source.
    std::string swapped = sixtyFour;
    for (size_t j = 0; j + 1 < swapped.size(); j += 2) std::swap(swapped[j], swapped[j + 1]);
    // In the odd case the last character, C, has no partner and is dropped for a zero byte. The
    // expected strings with a zero byte need an explicit length, or they would end before it.
    const Case cases[] = {
        {"ABC", 3, std::string("BA\0", 3), "odd length ends in a zero byte"},
        {"ABCD", 4, "BADC", "even length"},
        {"AB", 1, std::string("\0", 1), "length 1 is a single zero byte"},
        {swapped, 64, sixtyFour, "the longest text, 64 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The destination is longer than the longest text, so a write past the given length lands
        // in the buffer and is found below.
        std::vector<char> destination(80, static_cast<char>(kFill));
        ReverseWORDDataInArray(reinterpret_cast<const uint8_t *>(c.source.data()), destination.data(), c.length);
        EXPECT_EQ(std::string(destination.data(), c.length), c.written);
        for (size_t i = c.length; i < destination.size(); ++i)
            EXPECT_EQ(destination[i], static_cast<char>(kFill)) << "byte " << i;
    }
}

// A length above 64 is refused as a whole, not cut down to 64. 65 is the first refused length, and
// 80 would still fit both buffers, so a copy would show as changed bytes.
TEST(ReverseWORDDataInArrayTest, WritesNothingForLengthsAbove64OrZero) {
    const std::vector<uint8_t> source(80, 'x');
    for (uint32_t length : {0u, 65u, 80u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        std::vector<char> destination(80, static_cast<char>(kFill));
        ReverseWORDDataInArray(source.data(), destination.data(), length);
        EXPECT_EQ(destination, std::vector<char>(80, static_cast<char>(kFill)));
    }
}

// Both bytes of a word must be read before either is written. Otherwise the leading oM would turn
// into MM, because the first store destroys the o.
TEST(ReverseWORDDataInArrayTest, WorksInPlace) {
    char text[41] = "oMed l2143A ATd si k                    ";
    ReverseWORDDataInArray(reinterpret_cast<const uint8_t *>(text), text, 40);
    EXPECT_STREQ(text, "Model 1234 ATA disk                     ");
}

// A unit is 2^25 bytes; the sector count is split into its low 16 bits and the rest. Nine units at
// 4096 bytes are 9 x 8192 = 73728 sectors, or 1 x 65536 + 8192, hence high 1 and low 8192.
TEST(ParseCapacityTest, SplitsTheSectorCountOfA32MiBUnitCapacity) {
    struct Case {
        uint32_t units, sectorSize, high;
        uint16_t low;
    };
    const Case cases[] = {
        {0, 512, 0, 0},
        {1, 512, 1, 0},
        {1, 4096, 0, 8192},
        {3, 4096, 0, 24576},
        {9, 4096, 1, 8192},
        // The products need 64 bits: 2^32 - 1 units are 2^57 - 2^25 bytes.
        {0xFFFFFFFFu, 512, 0xFFFFFFFFu, 0},
        {0xFFFFFFFFu, 4096, 0x1FFFFFFFu, 57344},
        // A size that does not divide 2^25 rounds down.
        {1, 3000, 0, 11184},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.units << " units of sector size " << c.sectorSize);
        // Nonzero start values prove that results of 0 were really written.
        uint32_t high = 0xDEADBEEFu;
        uint16_t low = 0xBEEF;
        ParseCapacityFrom32MiBUnitCapacity(c.units, c.sectorSize, &high, &low);
        EXPECT_EQ(high, c.high);
        EXPECT_EQ(low, c.low);
    }
}

}  // namespace
