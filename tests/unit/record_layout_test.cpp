// The byte images of the public records. Callers in other languages lay these records out by offset,
// so a record written field by field must land at exactly the documented bytes: every field at its
// offset, little-endian, every byte of the record covered once, nested records at their stride.
#include <xqraidapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Each test zeroes a record, writes its fields through the macros below, and describes the same
// bytes in an Image at literal offsets. The two Fill functions do this for the port records, both
// alone and nested in a controller. ExpectMatches must come last, since it compares the finished
// record with the finished image. Field widths come from the declarations and offsets from the
// literals, so a field that moves or changes size shows up as a wrong byte or a wrong count. The
// macros need variables named image and base in the calling scope.
static_assert(alignof(_CONTROLLER) == 1 && alignof(_DISK_PORT) == 1 && alignof(_RAID_PORT) == 1 &&
                  alignof(_FIRMWARE_INFO) == 1 && alignof(_RAID_VOLUME) == 1 && alignof(_SPARE_DISK) == 1 &&
                  alignof(_SATA_SMART_ATTRIBUTE) == 1 && alignof(_NVME_SMART_INFO) == 1,
              "public records are packed, so arrays of them have no gaps");

// The expected image of a record, built from documented offsets, and a count of how often each byte
// was described.
class Image {
public:
    explicit Image(size_t size) : bytes_(size, 0), described_(size, 0) {}

    // Byte i takes bits 8*i and up, so 0x11121314 with width 4 at offset 69 gives 14 13 12 11 at
    // bytes 69 to 72. The 64-bit parameter keeps the shift defined for widths up to 8.
    void Number(size_t offset, size_t width, uint64_t value) {
        for (size_t i = 0; i < width; ++i) Put(offset + i, static_cast<uint8_t>(value >> (8 * i)));
    }
    // The fill covers the full width with no terminator, so the last byte of a text field is
    // checked like the first.
    void Text(size_t offset, size_t width, uint8_t fill) {
        for (size_t i = 0; i < width; ++i) Put(offset + i, fill);
    }

    // The record must be at least as long as the image; callers size the image with sizeof of the
    // same record. The count is checked as well as the value because a forgotten field would be
    // zero on both sides and still compare equal.
    void ExpectMatches(const void *record) const {
        const uint8_t *actual = static_cast<const uint8_t *>(record);
        for (size_t i = 0; i < bytes_.size(); ++i) {
            EXPECT_EQ(described_[i], 1) << "byte " << i << " described " << described_[i] << " times";
            EXPECT_EQ(actual[i], bytes_[i]) << "byte " << i;
        }
    }

private:
    void Put(size_t offset, uint8_t value) {
        // On failure this returns from Put only, so the byte is reported and not stored while the
        // caller's loop goes on.
        ASSERT_LT(offset, bytes_.size());
        bytes_[offset] = value;
        ++described_[offset];
    }
    std::vector<uint8_t> bytes_;
    // Counts are int so that a failure message prints them as numbers; a uint8_t would print as a
    // character.
    std::vector<int> described_;
};

// Writes a field of record and describes it in the enclosing scope's image at base + offset: numbers
// little-endian, texts filled with one byte.
#define XQ_NUMBER(record, field, offset, value)                         \
    do {                                                                \
        (record).field = (value);                                       \
        image.Number(base + (offset), sizeof((record).field), (value)); \
    } while (0)
#define XQ_TEXT(record, field, offset, fill)                         \
    do {                                                             \
        std::memset((record).field, (fill), sizeof((record).field)); \
        image.Text(base + (offset), sizeof((record).field), (fill)); \
    } while (0)

void FillDiskPort(_DISK_PORT &p, Image &image, size_t base, uint8_t seed) {
    XQ_TEXT(p, ModelNumber, 0, 'M' + seed);
    XQ_TEXT(p, SerialNumber, 40, 'S' + seed);
    XQ_TEXT(p, FirmwareRevision, 60, 'F' + seed);
    XQ_NUMBER(p, SectorSize, 69, 0x11121314u + seed);
    XQ_NUMBER(p, CapacityHigh, 73, 0x21222324u + seed);
    XQ_NUMBER(p, CapacityLow, 77, static_cast<uint16_t>(0x3132 + seed));
    XQ_NUMBER(p, PortState, 79, static_cast<uint8_t>(0x41 + seed));
    XQ_NUMBER(p, PortStateIndex, 80, static_cast<uint8_t>(0x42 + seed));
    XQ_NUMBER(p, NVMePortByte, 81, static_cast<uint8_t>(0x43 + seed));
    XQ_NUMBER(p, SATAPortBit, 82, static_cast<uint8_t>(0x44 + seed));
    XQ_NUMBER(p, PortFlags, 83, static_cast<uint16_t>(0x5152 + seed));
    for (size_t k = 0; k < 3; ++k)
        for (size_t g = 0; g < 2; ++g)
            XQ_NUMBER(p, PortAttribute[k][g], 85 + 2 * k + g, static_cast<uint8_t>(0x60 + 2 * k + g));
    for (size_t b = 0; b < 2; ++b) {
        XQ_TEXT(p, IdentityModelNumber[b], 91 + 40 * b, 'a' + b);
        XQ_TEXT(p, IdentitySerialNumber[b], 171 + 20 * b, 'c' + b);
        XQ_NUMBER(p, IdentityValueA[b], 211 + 4 * b, 0x71727374u + static_cast<uint32_t>(b));
        XQ_NUMBER(p, IdentityValueB[b], 219 + 4 * b, 0x81828384u + static_cast<uint32_t>(b));
        XQ_NUMBER(p, IdentityFlag[b], 227 + b, static_cast<uint8_t>(0x91 + b));
    }
    XQ_NUMBER(p, SATAPortByte, 229, static_cast<uint8_t>(0x93 + seed));
}

// The seed changes the volume fields only; the members and the reserved bytes are the same for
// each port.
void FillRAIDPort(_RAID_PORT &r, Image &image, size_t base, uint8_t seed) {
    XQ_TEXT(r, ModelNumber, 0, 'V' + seed);
    XQ_TEXT(r, SerialNumber, 40, 's' + seed);
    XQ_NUMBER(r, RAIDMode, 60, static_cast<uint8_t>(0x01 + seed));
    XQ_NUMBER(r, CapacityHigh, 61, 0x11121314u + seed);
    XQ_NUMBER(r, CapacityLow, 65, static_cast<uint16_t>(0x2122 + seed));
    XQ_NUMBER(r, RAIDPortState, 67, static_cast<uint16_t>(0x3181 + seed));
    XQ_NUMBER(r, RAIDLevel, 69, static_cast<uint8_t>(0x06 + seed));
    XQ_NUMBER(r, VolumeAttributeA, 70, static_cast<uint8_t>(0x41 + seed));
    XQ_NUMBER(r, VolumeValueA, 71, 0x51525354u + seed);
    XQ_NUMBER(r, VolumeValueB, 75, 0x61626364u + seed);
    XQ_NUMBER(r, VolumeAttributeC, 79, static_cast<uint8_t>(0x43 + seed));
    XQ_NUMBER(r, VolumeAttributeD, 80, static_cast<uint8_t>(0x44 + seed));
    XQ_NUMBER(r, RebuildProgressHigh, 81, 0x71727374u + seed);
    XQ_NUMBER(r, RebuildProgressLow, 85, static_cast<uint16_t>(0x8182 + seed));
    XQ_NUMBER(r, RebuildPriority, 87, static_cast<uint8_t>(0x03 + seed));
    XQ_NUMBER(r, StandbyTimer, 88, 0x91929394u + seed);
    XQ_NUMBER(r, VolumeAttributeB, 92, static_cast<uint8_t>(0x04 + seed));
    for (size_t m = 0; m < 5; ++m) {
        // A member takes 18 bytes, its last field being four bytes at entry + 14. Member 4 starts
        // at 165 and ends just before 183, where Reserved begins.
        const size_t entry = 93 + 18 * m;
        // The tag raises the high digit, so members differ from each other while the low digit
        // still tells the byte fields apart. For m = 4 it is 0x40, and the largest byte value is
        // 0xA7 + 0x40 = 0xE7, which still fits.
        const uint32_t tag = static_cast<uint32_t>(m) << 4;
        XQ_NUMBER(r, Member[m].MemberByte0, entry + 0, static_cast<uint8_t>(0xA0 + tag));
        XQ_NUMBER(r, Member[m].MemberByte7, entry + 1, static_cast<uint8_t>(0xA7 + tag));
        XQ_NUMBER(r, Member[m].CapacityHigh, entry + 2, 0xB1B2B3B4u + tag);
        XQ_NUMBER(r, Member[m].CapacityLow, entry + 6, static_cast<uint16_t>(0xC1C2 + tag));
        XQ_NUMBER(r, Member[m].MemberByte4, entry + 8, static_cast<uint8_t>(0xA4 + tag));
        XQ_NUMBER(r, Member[m].MemberByte6, entry + 9, static_cast<uint8_t>(0xA6 + tag));
        XQ_NUMBER(r, Member[m].MemberValue, entry + 10, 0xD1D2D3D4u + tag);
        XQ_NUMBER(r, Member[m].MemberCapacity32MiB, entry + 14, 0xE1E2E3E4u + tag);
    }
    // Reserved bytes are described too, because an undescribed byte fails the count check.
    XQ_TEXT(r, Reserved, 183, 0xFE);
}

TEST(RecordLayoutTest, DiskPort) {
    _DISK_PORT port{};
    Image image(sizeof(port));
    FillDiskPort(port, image, 0, 0);
    image.ExpectMatches(&port);
}

TEST(RecordLayoutTest, RAIDPortAndItsMembers) {
    _RAID_PORT port{};
    Image image(sizeof(port));
    FillRAIDPort(port, image, 0, 0);
    image.ExpectMatches(&port);
}

TEST(RecordLayoutTest, ControllerWithItsPorts) {
    // The vector keeps this large record off the stack and starts it zeroed.
    std::vector<_CONTROLLER> records(1);
    _CONTROLLER &c = records[0];
    Image image(sizeof(c));
    // The records below sit at the start of their image, but the macros still add base to each
    // offset.
    const size_t base = 0;
    XQ_NUMBER(c, UsedFlag, 0, uint8_t{1});
    // The next field is at 5, so this enumeration must be stored in four bytes.
    XQ_NUMBER(c, InterfaceType, 1, INTERFACE_NVME);
    XQ_NUMBER(c, ParentControllerIndex, 5, uint8_t{255});
    XQ_TEXT(c, DriveName, 6, 'd');
    XQ_TEXT(c, SuperUserPassword, 262, 0x5A);
    XQ_NUMBER(c, AESPowerOnState, 270, uint8_t{1});
    XQ_NUMBER(c, ChipID, 271, uint16_t{0x0A0B});
    XQ_NUMBER(c, ControllerNumber, 273, 0x01020304u);
    XQ_NUMBER(c, SectorSize, 277, 4096u);
    // Port 4 starts at 281 + 920 = 1201 and ends at 1431, exactly where the first RAID port
    // begins. The index doubles as the seed.
    for (uint8_t p = 0; p < 5; ++p) FillDiskPort(c.DiskPort[p], image, 281 + 230 * p, p);
    // Port 4 starts at 1431 + 744 = 2175 and ends at 2361, which must be the size of the whole
    // record.
    for (uint8_t r = 0; r < 5; ++r) FillRAIDPort(c.RAIDPort[r], image, 1431 + 186 * r, r);
    image.ExpectMatches(&c);
}

TEST(RecordLayoutTest, FirmwareInfo) {
    _FIRMWARE_INFO f{};
    Image image(sizeof(f));
    const size_t base = 0;
    XQ_NUMBER(f, ChipInfo, 0, 0x11121314u);
    XQ_NUMBER(f, ChipMode, 4, uint8_t{2});
    XQ_NUMBER(f, FeatureFlags, 5, 0x000011EFu);
    XQ_NUMBER(f, ChipHeader, 9, 0x21222324u);
    XQ_TEXT(f, ChipData, 13, 0xCD);
    XQ_NUMBER(f, ChipValue, 77, 0x31323334u);
    image.ExpectMatches(&f);
}

TEST(RecordLayoutTest, RAIDVolume) {
    _RAID_VOLUME v{};
    Image image(sizeof(v));
    const size_t base = 0;
    XQ_NUMBER(v, RAIDLevel, 0, uint8_t{5});
    XQ_NUMBER(v, RAIDMode, 1, uint8_t{1});
    XQ_NUMBER(v, CapacityHigh, 2, 0x11121314u);
    // Unlike in _RAID_PORT, this field is four bytes wide. Its upper two bytes are zero here, so
    // the count check is what proves they are covered.
    XQ_NUMBER(v, CapacityLow, 6, 0x0000FFFFu);
    XQ_TEXT(v, PageName, 10, 'p');
    XQ_NUMBER(v, MemberCount, 42, uint8_t{5});
    // One member's data is spread over five parallel arrays. For m = 4 the offsets are 47, 52, 69,
    // 77 and 94, and the last value ends just before Param1 at 98.
    for (size_t m = 0; m < 5; ++m) {
        XQ_NUMBER(v, MemberType[m], 43 + m, static_cast<uint8_t>(0x20 + m));
        XQ_NUMBER(v, MemberPort[m], 48 + m, static_cast<uint8_t>(0x30 + m));
        XQ_NUMBER(v, MemberCapacityHigh[m], 53 + 4 * m, 0x41424344u + static_cast<uint32_t>(m));
        XQ_NUMBER(v, MemberPortAux[m], 73 + m, static_cast<uint8_t>(0x50 + m));
        XQ_NUMBER(v, MemberValue[m], 78 + 4 * m, 0x61626364u + static_cast<uint32_t>(m));
    }
    XQ_NUMBER(v, Param1, 98, 0x71727374u);
    XQ_NUMBER(v, Param2, 102, 0x81828384u);
    image.ExpectMatches(&v);
}

TEST(RecordLayoutTest, SpareDiskAndSATASMARTAttribute) {
    {
        // The fields add up to 11 bytes, so padding at the end would leave undescribed bytes and
        // fail.
        _SPARE_DISK s{};
        Image image(sizeof(s));
        const size_t base = 0;
        XQ_NUMBER(s, SpareType, 0, uint8_t{1});
        XQ_NUMBER(s, PortAux, 1, uint8_t{0x22});
        XQ_NUMBER(s, Port, 2, uint8_t{4});
        XQ_NUMBER(s, MemberValue, 3, 0x31323334u);
        XQ_NUMBER(s, CapacityHigh, 7, 0x41424344u);
        image.ExpectMatches(&s);
    }
    {
        _SATA_SMART_ATTRIBUTE a{};
        Image image(sizeof(a));
        const size_t base = 0;
        XQ_NUMBER(a, AttributeId, 0, uint8_t{0xC2});
        XQ_NUMBER(a, StatusFlags, 1, uint16_t{0x1122});
        XQ_NUMBER(a, Current, 3, uint8_t{100});
        XQ_NUMBER(a, Worst, 4, uint8_t{99});
        XQ_NUMBER(a, Threshold, 5, uint8_t{10});
        XQ_NUMBER(a, RawLow, 6, 0x31323334u);
        XQ_NUMBER(a, RawHigh, 10, uint16_t{0x4142});
        image.ExpectMatches(&a);
    }
}

TEST(RecordLayoutTest, NVMeSMARTInfoCountersHoldTheUpperHalfFirst) {
    _NVME_SMART_INFO info{};
    _NVME_SMART_COUNTER *counters[] = {
        &info.CriticalWarning,   &info.CompositeTemperature, &info.AvailableSpare,   &info.AvailableSpareThreshold,
        &info.PercentageUsed,    &info.DataUnitsRead,        &info.DataUnitsWritten, &info.HostReadCommands,
        &info.HostWriteCommands, &info.ControllerBusyTime,   &info.PowerCycles,      &info.PowerOnHours,
        &info.UnsafeShutdowns,   &info.MediaErrors,          &info.ErrorLogEntries,
    };
    Image image(sizeof(info));
    const size_t base = 0;
    for (size_t i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(reinterpret_cast<uint8_t *>(counters[i]) - reinterpret_cast<uint8_t *>(&info),
                  static_cast<ptrdiff_t>(16 * i));
        XQ_NUMBER(*counters[i], High, 16 * i, 0x1011121314151617ull + i);
        XQ_NUMBER(*counters[i], Low, 16 * i + 8, 0x2021222324252627ull + i);
    }
    image.ExpectMatches(&info);
}

#undef XQ_NUMBER
#undef XQ_TEXT

}  // namespace
