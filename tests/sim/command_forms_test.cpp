// The command forms as fixed bytes, beside the known answers of the framing. The
// library states each layout once (its wire records) and the simulated firmware states it again on its
// own; each literal image below is held against both, so that a layout misread the same way on both
// sides still fails here.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "chip_commands.h"
#include "controller.h"
#include "disk_service_commands.h"
#include "flash_commands.h"
#include "port_commands.h"
#include "raid_config_commands.h"

namespace {

// Bytes at an offset of a sector image.
struct ByteRun {
    // The offset counts from the start of the 512-byte sector, not from the start of the payload,
    // so the first payload byte is at 12.
    size_t offset;
    std::vector<uint8_t> bytes;
};

// Text as it stands in the sector, padded with the spaces the firmware puts after it.
std::vector<uint8_t> Padded(const std::string &text, size_t width) {
    // The text must not be longer than width, because its whole length is copied into a buffer of
    // width bytes. Padded("IDKS", 40) gives four letters and 36 spaces; an empty text gives spaces
    // only.
    std::vector<uint8_t> bytes(width, ' ');
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

// Bytes that no run covers stay zero and are compared as zero, so an image also states where
// nothing may be written. A run must end within the 512 bytes; where two overlap, the later one
// wins.
std::vector<uint8_t> Image(const std::vector<ByteRun> &runs) {
    std::vector<uint8_t> sector(512, 0);
    for (const ByteRun &run : runs) std::memcpy(sector.data() + run.offset, run.bytes.data(), run.bytes.size());
    return sector;
}

// Compares the payload bytes, and with the trailer word those the firmware answers in it.
void ExpectPayload(const std::vector<uint8_t> &actual, const std::vector<uint8_t> &expected, size_t end = 506) {
    // The bytes before 12 hold the header, with the command code at 9 and the sub-code at 10, and
    // are not compared. With the default end the last byte checked is 505; an end of 508 takes in
    // the trailer word at 506 and 507. A difference is reported and the loop goes on, so one run
    // shows the full extent of a shift.
    for (size_t i = 12; i < end; ++i) EXPECT_EQ(actual[i], expected[i]) << "byte " << i;
}

// ---- Responses: the firmware's answer is the image, and the library decodes the image ----------------

struct ResponseCase {
    // The table fills these members by position, so a change of their order has to be followed in
    // each of its rows.
    const char *name;
    _XQChipType chip;
    uint8_t code, subCode, port;
    // Runs on a newly built controller before the command and sets the state that the answer is
    // made from.
    std::function<void(xqsim::Controller &)> state;
    std::vector<ByteRun> image;
    // Gets the literal image and not the firmware's answer, so the decoder is judged on its own
    // even when the simulation answers wrongly.
    std::function<void(const uint8_t *)> decoded;
};

// Shared by the all-ports and the single-port case, which answer different parts of the same disk.
// The attribute, flag and identity values differ from one another, so that two swapped fields show
// up.
xqsim::Disk SataDisk() {
    xqsim::Disk disk;
    disk.kind = xqsim::DiskKind::Sata;
    disk.model = "DISK";
    disk.serial = "S1";
    disk.firmwareRevision = "FW01";
    // The two halves differ because the all-ports block carries them apart: the high half 0x1234
    // at byte 156 and the low half 0x5678 at byte 174.
    disk.capacitySectors = 0x12345678;
    disk.sectorSize = 4096;
    disk.portState = 2;
    disk.stateIndex = 3;
    // The block groups these pairs by position in the pair: 0x11, 0x12, 0x13 stand together at 161
    // and 0x21, 0x22, 0x23 at 165.
    disk.attributes = {{{0x11, 0x21}, {0x12, 0x22}, {0x13, 0x23}}};
    disk.flagsLow = 0x3F;
    disk.flagsHigh = 0xB2;
    disk.sataPortByte = 0x5A;
    disk.sataPortBit = 1;
    // Only the second identity is filled. The first keeps its defaults, which the single-port
    // image expects as space-padded empty texts at 144 and 184 and zero values after them.
    disk.identity[1] = {"ID", "IS", 0x0001, 0xA1A2A3A4, 0xB1B2B3B4};
    return disk;
}

// SATA texts stand in the sector with the two bytes of each pair swapped, as ATA identify strings
// do: "DISK" is "IDKS" and "FW01" is "WF10". NVMe texts stand in plain order. Numbers are
// little-endian in both.
const ResponseCase kResponses[] = {
    {"chip information",
     CHIP_SATA_B,
     0x01,
     0x01,
     0,
     [](xqsim::Controller &c) {
         c.chipInfoWord = 0x04030201;
         c.chipFlagWord = 0x0A0B;
         // The 64 bytes run from 0x40 to 0x7F, each different, so a block that starts one byte off
         // fails at once.
         for (uint8_t i = 0; i < 64; ++i) c.chipData[i] = static_cast<uint8_t>(0x40 + i);
         // The password travels with its bits inverted: 'p' is 0x70 and becomes 0x8F, and the zero
         // bytes that fill it up become 0xFF.
         c.superUserPassword = {'p', 'a', 's', 's', 0, 0, 0, 0};
         c.chipValue = 0xC0C1C2C3;
         c.controllerNumber = 0x01020304;
         // The state is answered as the byte 0x20 at 176, not as a plain 1.
         c.aesPowerOn = true;
         // The chip number is answered in the trailer word at 506, which is why responses are
         // compared up to byte 508.
         c.chipId = 13;
     },
     {{12, {0x01, 0x02, 0x03, 0x04, 0x0B, 0x0A}},
      {32, {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
            0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
            0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
            0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F}},
      {160, {0x8F, 0x9E, 0x8C, 0x8C, 0xFF, 0xFF, 0xFF, 0xFF, 0xC3, 0xC2, 0xC1, 0xC0, 0x04, 0x03, 0x02, 0x01, 0x20}},
      {506, {13, 0}}},
     [](const uint8_t *image) {
         _CHIP_INFO info;
         DecodeChipInfo(WireAt<_CHIP_INFO_RESPONSE_WIRE>(image), &info);
         EXPECT_EQ(info.ChipInfoWord, 0x04030201u);
         EXPECT_EQ(info.ChipFlagWord, 0x0A0Bu);
         EXPECT_EQ(info.ChipData[63], 0x7F);
         // Decoding undoes the inversion, so 0x8F reads as 'p' again and the 0xFF filler as zero.
         EXPECT_EQ(std::string(reinterpret_cast<const char *>(info.SuperUserPassword), 4), "pass");
         EXPECT_EQ(info.SuperUserPassword[4], 0);
         EXPECT_EQ(info.ChipValue, 0xC0C1C2C3u);
         EXPECT_EQ(info.ControllerNumber, 0x01020304u);
         EXPECT_EQ(info.AESPowerOnState, kAESPowerOnStateOn);
         EXPECT_EQ(info.ChipID, 13u);
     }},
    {"easy mode",
     CHIP_SATA_B,
     0x01,
     0x05,
     0,
     [](xqsim::Controller &c) { c.easyMode = true; },
     {{12, {0x01}}},
     [](const uint8_t *image) { EXPECT_EQ(WireAt<_EASY_MODE_RESPONSE_WIRE>(image).EasyMode, 1); }},
    {"SATA all-ports block of port 1",
     CHIP_SATA_A,
     0x02,
     0x01,
     0,
     [](xqsim::Controller &c) { c.disks[1] = SataDisk(); },
     {{96, Padded("IDKS", 40)},
      {136, Padded("1S", 20)},
      {156, {0x34, 0x12, 0x00, 0x00}},
      {161, {0x11, 0x12, 0x13}},
      {165, {0x21, 0x22, 0x23}},
      {168, {0x02, 0x5A, 0x03, 0x3F, 0x03, 0xB2, 0x78, 0x56}}},
     [](const uint8_t *image) {
         // Taking the second element also tests the size of one wire block: a record one byte too
         // long or too short would move the fields checked here.
         _SATA_PORT_BLOCK block;
         DecodeSATAPortBlock(WireAt<_ALL_SATA_PORTS_RESPONSE_WIRE>(image).Port[1], &block);
         EXPECT_EQ(std::string(block.ModelNumber, 4), "DISK");
         EXPECT_EQ(std::string(block.SerialNumber, 2), "S1");
         EXPECT_EQ(block.CapacityHigh, 0x1234u);
         EXPECT_EQ(block.CapacityLow, 0x5678u);
         // Each group is four bytes with the first left zero, so the three attribute values have
         // the indexes 1 to 3. Group 0 starts at 160, and its index 3 is the 0x13 at 163.
         EXPECT_EQ(block.AttributeGroup[0][3], 0x13);
         EXPECT_EQ(block.AttributeGroup[1][1], 0x21);
         EXPECT_EQ(block.PortState, 2);
         EXPECT_EQ(block.SATAPortByte, 0x5A);
         EXPECT_EQ(block.PortStateIndex, 3);
         EXPECT_EQ(block.PortFlagsLow, 0x3F);
         EXPECT_EQ(block.PortBits, 0x03);
         EXPECT_EQ(block.PortFlagsHigh, 0xB2);
     }},
    {"SATA single port",
     CHIP_SATA_A,
     0x02,
     0x02,
     1,
     [](xqsim::Controller &c) { c.disks[1] = SataDisk(); },
     {{80, {'W', 'F', '1', '0', ' ', ' ', ' ', ' '}},
      {144, Padded("", 40)},
      {184, Padded("", 20)},
      {272, Padded("DI", 40)},
      {312, Padded("SI", 20)},
      {338, {0x01, 0x00}},
      {344, {0xA4, 0xA3, 0xA2, 0xA1, 0xB4, 0xB3, 0xB2, 0xB1}}},
     [](const uint8_t *image) {
         _SATA_PORT_IDENTITY identity;
         DecodeSATAPortIdentity(WireAt<_SATA_PORT_RESPONSE_WIRE>(image), &identity);
         // The padding is kept by the decoder, so the eight characters include four trailing
         // spaces.
         EXPECT_EQ(std::string(identity.FirmwareRevision, 8), "FW01    ");
         EXPECT_EQ(std::string(identity.Identity[1].ModelNumber, 2), "ID");
         EXPECT_EQ(std::string(identity.Identity[1].SerialNumber, 2), "IS");
         // The identities are 128 bytes apart: the model text of the first is at 144 and that of
         // the second at 272. The flags of the second follow at 338 and its two values at 344 and
         // 348.
         EXPECT_EQ(identity.Identity[1].IdentityFlags, 1u);
         EXPECT_EQ(identity.Identity[1].IdentityValueA, 0xA1A2A3A4u);
         EXPECT_EQ(identity.Identity[1].IdentityValueB, 0xB1B2B3B4u);
         EXPECT_EQ(identity.Identity[0].IdentityFlags, 0u);
     }},
    {"NVMe all-ports block of port 0",
     CHIP_NVME_A,
     0x06,
     0x01,
     0,
     [](xqsim::Controller &c) {
         xqsim::Disk disk;
         disk.kind = xqsim::DiskKind::Nvme;
         disk.model = "NVME";
         disk.serial = "N1";
         // The capacity takes six bytes here, low word first: 0x1234, 0xABCD, 0x0000. The decoder
         // gives the lower two words as CapacityLow and CapacityHigh.
         disk.capacitySectors = 0x0000ABCD1234ull;
         disk.portState = 1;
         disk.stateIndex = 4;
         // The NVMe image holds only the first value of each pair, at 84 to 86.
         disk.attributes = {{{0x31, 0}, {0x32, 0}, {0x33, 0}}};
         disk.flagsLow = 0x01;
         disk.flagsHigh = 0x20;
         disk.nvmePortByte = 0x77;
         c.disks[0] = disk;
     },
     {{16, Padded("NVME", 20)},
      {56, Padded("N1", 20)},
      {76, {0x34, 0x12, 0xCD, 0xAB, 0x00, 0x00}},
      {84, {0x31, 0x32, 0x33, 0x00, 0x01, 0x00, 0x04, 0x01, 0x00, 0x20, 0x77}}},
     [](const uint8_t *image) {
         _NVME_PORT_BLOCK block;
         DecodeNVMePortBlock(WireAt<_ALL_NVME_PORTS_RESPONSE_WIRE>(image).Port[0], &block);
         EXPECT_EQ(std::string(block.ModelNumber, 4), "NVME");
         EXPECT_EQ(block.CapacityHigh, 0xABCDu);
         EXPECT_EQ(block.CapacityLow, 0x1234u);
         EXPECT_EQ(block.PortAttribute[2], 0x33);
         EXPECT_EQ(block.LargeSectors, 0);
         EXPECT_EQ(block.PortState, 1);
         EXPECT_EQ(block.PortStateIndex, 4);
         EXPECT_EQ(block.PortFlagsHigh, 0x20);
         EXPECT_EQ(block.NVMePortByte, 0x77);
     }},
    {"SATA RAID port",
     CHIP_SATA_A,
     0x03,
     0x02,
     0,
     [](xqsim::Controller &c) {
         // The request names port 0, so this is the volume that the answer describes.
         xqsim::Volume &v = c.volumes[0];
         v.present = true;
         v.model = "VOL1";
         v.serial = "V1";
         // The halves are split in the sector as they are for a single disk: 0x5678 is at 14,
         // ahead of the model text, and 0x1234 at 76.
         v.capacitySectors = 0x12345678;
         v.stateWord = 0x0102;
         v.levelCode = 2;
         v.flagWord = 0x00A1;
         v.attributeA = 0xA1;
         v.attributeB = 0xB2;
         v.attributeC = 0xC3;
         v.attributeD = 0xD4;
         v.valueA = 0x11223344;
         v.valueB = 0x55667788;
         // Progress is sent as a low word and a high part, 0xCDEF at 106 and 0x00AB at 108. The
         // decoder hands them out as two separate numbers.
         v.rebuiltSectors = 0x00ABCDEF;
         v.rebuildCount = 0x0321;
         v.standbyTimer = 0x0045;
         // Members take 32 bytes each from 176 on, so the second starts at 208. The first is left
         // untouched and has to come out as zeros.
         v.members[1].byte0 = 1;
         v.members[1].byte4 = 4;
         v.members[1].byte6 = 6;
         v.members[1].byte7 = 7;
         v.members[1].value = 0x01020304;
         // SATA members report their capacity in units of 65536 sectors, which is 32 MiB at 512
         // bytes a sector, so this size is answered as 3.
         v.members[1].capacitySectors = 3 * 65536;
     },
     {{14, {0x78, 0x56}},
      {16, Padded("OV1L", 40)},
      {56, Padded("1V", 20)},
      {76, {0x34, 0x12, 0x00, 0x00, 0x02, 0x01, 0x02}},
      {96, {0xA1, 0xB2}},
      {102, {0xA1, 0x00, 0xC3, 0xD4, 0xEF, 0xCD, 0xAB, 0x00, 0x00, 0x00, 0x21, 0x03, 0x45, 0x00}},
      {136, {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}},
      {208, {0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x06, 0x07, 0x04, 0x03, 0x02, 0x01, 0x03, 0x00, 0x00, 0x00}}},
     [](const uint8_t *image) {
         _SATA_RAID_PORT_INFO info;
         DecodeSATARAIDPort(WireAt<_SATA_RAID_PORT_RESPONSE_WIRE>(image), &info);
         EXPECT_EQ(std::string(info.ModelNumber, 4), "VOL1");
         EXPECT_EQ(std::string(info.SerialNumber, 2), "V1");
         EXPECT_EQ(info.CapacityHigh, 0x1234u);
         EXPECT_EQ(info.CapacityLow, 0x5678u);
         EXPECT_EQ(info.RAIDPortState, 0x0102u);
         EXPECT_EQ(info.RAIDLevel, 2);
         EXPECT_EQ(info.VolumeFlags, 0x00A1u);
         EXPECT_EQ(info.VolumeAttributeC, 0xC3);
         EXPECT_EQ(info.VolumeAttributeD, 0xD4);
         EXPECT_EQ(info.RebuildProgressHigh, 0x00ABu);
         EXPECT_EQ(info.RebuildProgressLow, 0xCDEFu);
         EXPECT_EQ(info.RebuildCount, 0x0321u);
         EXPECT_EQ(info.StandbyTimer, 0x0045u);
         EXPECT_EQ(info.VolumeValueA, 0x11223344u);
         EXPECT_EQ(info.VolumeValueB, 0x55667788u);
         EXPECT_EQ(info.Member[1].MemberByte4, 4);
         EXPECT_EQ(info.Member[1].MemberByte7, 7);
         EXPECT_EQ(info.Member[1].MemberValue, 0x01020304u);
         EXPECT_EQ(info.Member[1].MemberCapacity32MiB, 3u);
     }},
    {"NVMe RAID port",
     CHIP_NVME_A,
     0x03,
     0x02,
     0,
     [](xqsim::Controller &c) {
         xqsim::Volume &v = c.volumes[0];
         v.present = true;
         v.model = "NV";
         v.serial = "NS";
         // Unlike the SATA volume, the capacity stands in one piece of six bytes at 88.
         v.capacitySectors = 0x0000ABCD1234ull;
         v.stateWord = 0x0201;
         v.levelCode = 1;
         v.flagWord = 0x0001;
         v.attributeA = 0x0A;
         v.attributeB = 0x0B;
         // The third attribute is left unset on purpose of the layout: byte 104 must be zero
         // between the flag word at 102 and this value at 105.
         v.attributeD = 0x0D;
         v.valueA = 0xA0A1A2A3;
         v.valueB = 0xB0B1B2B3;
         // The progress has its own place at 168 for NVMe, again as words with the low one first:
         // 3, then 2.
         v.rebuiltSectors = 0x00020003;
         // The count is 32 bits wide at 112 here, where the SATA record has only a 16-bit word. A
         // decoder that read it as a word would return 0x0304.
         v.rebuildCount = 0x01020304;
         // The timer sits at 76 as 32 bits, the place where the SATA record has the high half of
         // the capacity.
         v.standbyTimer = 125;
         v.members[0].byte0 = 0x10;
         v.members[0].byte7 = 0x17;
         // NVMe members give the capacity in sectors, not in units of 65536: 0x00050006 is sent
         // from 188 on and decodes to the halves 5 and 6.
         v.members[0].capacitySectors = 0x00050006;
     },
     {{16, Padded("NV", 16)},
      {56, Padded("NS", 20)},
      {76, {125, 0x00, 0x00, 0x00, 0x01, 0x02, 0x01}},
      {88, {0x34, 0x12, 0xCD, 0xAB, 0x00, 0x00}},
      {96, {0x0A, 0x0B}},
      {102, {0x01, 0x00, 0x00, 0x0D}},
      {112, {0x04, 0x03, 0x02, 0x01}},
      {136, {0xA3, 0xA2, 0xA1, 0xA0, 0xB3, 0xB2, 0xB1, 0xB0}},
      {168, {0x03, 0x00, 0x02, 0x00, 0x00, 0x00}},
      {176, {0x10, 0, 0, 0, 0, 0, 0, 0x17, 0, 0, 0, 0, 0x06, 0x00, 0x05, 0x00, 0x00, 0x00}}},
     [](const uint8_t *image) {
         _NVME_RAID_PORT_INFO info;
         DecodeNVMeRAIDPort(WireAt<_NVME_RAID_PORT_RESPONSE_WIRE>(image), &info);
         EXPECT_EQ(std::string(info.ModelNumber, 2), "NV");
         EXPECT_EQ(info.StandbyTimer, 125u);
         EXPECT_EQ(info.RAIDPortState, 0x0201u);
         EXPECT_EQ(info.RAIDLevel, 1);
         EXPECT_EQ(info.CapacityHigh, 0xABCDu);
         EXPECT_EQ(info.CapacityLow, 0x1234u);
         EXPECT_EQ(info.VolumeFlags, 0x0001u);
         EXPECT_EQ(info.VolumeAttributeD, 0x0D);
         EXPECT_EQ(info.RebuildCount, 0x01020304u);
         EXPECT_EQ(info.VolumeValueB, 0xB0B1B2B3u);
         EXPECT_EQ(info.RebuildProgressHigh, 0x0002u);
         EXPECT_EQ(info.RebuildProgressLow, 0x0003u);
         EXPECT_EQ(info.Member[0].MemberByte0, 0x10);
         EXPECT_EQ(info.Member[0].MemberByte7, 0x17);
         EXPECT_EQ(info.Member[0].CapacityHigh, 0x0005u);
         EXPECT_EQ(info.Member[0].CapacityLow, 0x0006u);
     }},
};

TEST(CommandForms, ResponsesAreTheKnownImagesAndDecodeToTheirFields) {
    for (const ResponseCase &c : kResponses) {
        SCOPED_TRACE(c.name);
        // A controller for each case keeps the state set by one from reaching the next.
        xqsim::Controller controller(c.chip);
        c.state(controller);
        std::vector<uint8_t> request(512, 0), response(512, 0);
        // The request goes straight to Execute, with nothing set but code, sub-code and port.
        request[9] = c.code;
        request[10] = c.subCode;
        request[12] = c.port;
        // A refused command leaves nothing worth comparing, so a status other than 0 ends the
        // whole test, including the cases still to come.
        ASSERT_EQ(controller.Execute(request.data(), response.data(), 512), 0);
        const std::vector<uint8_t> image = Image(c.image);
        ExpectPayload(response, image, 508);
        c.decoded(image.data());
    }
}

// ---- Requests: the library encodes the image, and the firmware reads the image -----------------------

struct RequestCase {
    const char *name;
    std::function<std::vector<uint8_t>()> encoded;  // the payload the library's encoder gives, as a sector
    // Like the response images this covers only the payload; the bytes before 12 and from 506 on
    // are not compared.
    std::vector<ByteRun> image;
};

// The sector starts as zeros, so bytes outside the wire record compare as zero.
template <typename Wire>
std::vector<uint8_t> AsSector(const Wire &wire) {
    std::vector<uint8_t> sector(512, 0);
    PutWire(wire, sector.data(), kCommandPayloadOffset);
    return sector;
}

// Every record byte that no wire field carries is 0xA5, so that it would show in the image.
template <typename Record>
Record Filled() {
    // The fill writes over the raw bytes, so Record has to be plain data. The caller then sets the
    // fields that the wire carries; a 0xA5 it did not set itself points to a field that was copied
    // by mistake.
    Record record;
    std::memset(&record, 0xA5, sizeof(record));
    return record;
}

// The encoders are stored as functions, so they run inside the test under the name of their case
// and not while the table is built.
const RequestCase kRequests[] = {
    {"SATA configuration",
     [] {
         auto config = Filled<_CSP_RAID_CONFIG_INFO_SATA>();
         // The entries are cleared because they are carried on the wire; the fields around them
         // keep the 0xA5 fill.
         for (auto &entry : config.MemberAction) entry = {};
         for (auto &volume : config.VolumeInfo) volume = {};
         // The fourth value is not carried, so its 0xA5 must appear as 0x00 at byte 35. Entries
         // are 16 bytes each from 16 on, which puts this one at 32.
         config.MemberAction[1] = {0xF4, 1, 2, 0xA5, 3, 4, 0x0102, 0x11223344, 0x55667788};
         // The 0x00A5 here belongs to a carried word and does appear, at 374. The two numbers
         // after it are separate 32-bit fields at 376 and 380.
         config.VolumeInfo[1] = {1, 5, 2, 1, 3, 4, 0x00A5, 0x0000ABCD, 0x00001234, {}, 0xC1C2C3C4, 0xD1D2D3D4};
         _RAID_CONFIG_SATA_WIRE wire;
         EncodeRAIDConfigSATA(config, &wire);
         return AsSector(wire);
     },
     {{32, {0xF4, 0x01, 0x02, 0x00, 0x03, 0x04, 0x02, 0x01, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}},
      {368, {0x01, 0x05, 0x02, 0x01, 0x03, 0x04, 0xA5, 0x00, 0xCD, 0xAB, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00}},
      {392, {0xC4, 0xC3, 0xC2, 0xC1, 0xD4, 0xD3, 0xD2, 0xD1}}}},
    {"NVMe configuration, entries and descriptors beyond the second left out",
     [] {
         auto config = Filled<_CSP_RAID_CONFIG_INFO_NVME>();
         // Filling the entries with nonzero values makes any entry encoded beyond the second show
         // between 48 and 335, where the image is zero.
         for (auto &entry : config.MemberAction) entry = {0x90, 9, 9, 0, 9, 9, 9, 9};
         for (auto &volume : config.VolumeInfo) volume = {1, 1, 1, 1, 1, 1, 1, 1, {}, 1, 1};
         config.MemberAction[0] = {0xB5, 0, 1, 0xA5, 2, 0, 0x0001, 0x0102030405060708ull};
         // The 64-bit number is stored low byte first from 376 on, as 00 00 04 00 03 00 00 00. The
         // SATA form has two 32-bit fields in that place.
         config.VolumeInfo[1] = {1, 1, 2, 0, 0, 0, 0x0004, 0x0000000300040000ull, {}, 7, 8};
         _RAID_CONFIG_NVME_WIRE wire;
         EncodeRAIDConfigNVMe(config, &wire);
         return AsSector(wire);
     },
     {{16, {0xB5, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {32, {0x90, 0x09, 0x09, 0x00, 0x09, 0x09, 0x09, 0x00, 0x09, 0, 0, 0, 0, 0, 0, 0}},
      {336, {1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
      {368, {0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x03, 0x00, 0x00, 0x00}},
      {392, {0x07, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}}}},
    {"SATA modify",
     [] {
         auto modify = Filled<_CSP_RAID_MODIFY_SATA>();
         modify.RAIDPort = 2;
         modify.ModifyItem = 4;
         // Both values are encoded whatever the item says: item 4 here still carries the standby
         // time at 90. Choosing between them is left to the firmware.
         modify.RebuildCount = 0x1234;
         modify.StandbyTime = 0x5678;
         _RAID_MODIFY_SATA_WIRE wire;
         EncodeRAIDModifySATA(modify, &wire);
         return AsSector(wire);
     },
     {{12, {0x02, 0x04}}, {88, {0x34, 0x12, 0x78, 0x56}}}},
    {"NVMe modify",
     [] {
         auto modify = Filled<_CSP_RAID_MODIFY_NVME>();
         modify.RAIDPort = 1;
         modify.ModifyItem = 8;
         // The values are 32 bits wide at 88 and 92, where the SATA form has 16-bit words at 88
         // and 90.
         modify.RebuildCount = 0x01020304;
         modify.StandbyTime = 0x0A0B0C0D;
         _RAID_MODIFY_NVME_WIRE wire;
         EncodeRAIDModifyNVMe(modify, &wire);
         return AsSector(wire);
     },
     {{12, {0x01, 0x08}}, {88, {0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A}}}},
    {"disk page name",
     [] {
         uint8_t name[32];
         // The letters start again after Z, so 'A' returns at index 26 and the name ends in F. The
         // 32 bytes fill the field and leave no room for a terminator.
         for (uint8_t i = 0; i < 32; ++i) name[i] = static_cast<uint8_t>('A' + i % 26);
         _DISK_PAGE_NAME_WIRE wire;
         EncodeDiskPageName(3, 0x81, name, &wire);
         return AsSector(wire);
     },
     {{12, {0x03, 0x81}}, {14, Padded("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF", 32)}}},
    {"flash page program",
     [] {
         _FLASH_REQUEST_WIRE wire;
         // The length 256 is stored as 00 01 at 26 and the address as 40 23 01 00 at 28.
         EncodeFlashRequest({kFlashPageProgram, kControlPageProgram, true, 256, 0x00012340}, 1, &wire);
         return AsSector(wire);
     },
     {{16, {0x33, 0xE5, 0x02, 0x01, 0x01, 0x00, 0x06}}, {26, {0x00, 0x01, 0x40, 0x23, 0x01, 0x00}}}},
    {"flash chip erase",
     [] {
         _FLASH_REQUEST_WIRE wire;
         // Length and address are zero, so bytes 26 to 31 stay zero. Byte 12 is 1 here, while the
         // page program above leaves it 0.
         EncodeFlashRequest({kFlashChipErase, kControlChipErase, true, 0, 0}, 0, &wire);
         return AsSector(wire);
     },
     {{12, {0x01}}, {16, {0x31, 0x00, 0xC7, 0x00, 0x01, 0x00, 0x06}}}},
    {"ATA SMART pass-through, thresholds",
     [] {
         _ATA_PASS_THROUGH_WIRE wire;
         // The registers are sent as 16-bit words from 18 on: the SMART feature 0xD1, then the
         // 0x4F and 0xC2 that ATA demands at 24 and 26, and the SMART command 0xB0 at 30.
         EncodeATAPassThrough(3, kSmartReadThresholds, &wire);
         return AsSector(wire);
     },
     {{12, {0x03, 0x02, 0x00, 0xE0, 0x00, 0x00, 0xD1, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x4F, 0x00, 0xC2, 0x00, 0xA0, 0x00, 0xB0, 0x00}}}},
};

TEST(CommandForms, EncodersGiveTheKnownRequestImages) {
    for (const RequestCase &c : kRequests) {
        SCOPED_TRACE(c.name);
        ExpectPayload(c.encoded(), Image(c.image));
    }
}

// The firmware reads the modify images as the library writes them: the value lands where the item says.
TEST(CommandForms, FirmwareReadsTheKnownModifyImages) {
    struct Case {
        _XQChipType chip;
        std::vector<ByteRun> image;
        // The values expected afterwards in both fields, so that a write to the wrong one is
        // noticed too.
        uint32_t rebuildCount, standbyTimer;
    };
    // Each image carries both numbers. Item 4 takes the first as the rebuild count and leaves the
    // timer at 0; item 8 takes the second as the timer and leaves the count at its preset 1.
    const Case cases[] = {
        {CHIP_SATA_A, {{12, {0x00, 0x04}}, {88, {0x34, 0x12, 0x78, 0x56}}}, 0x1234, 0},
        {CHIP_SATA_A, {{12, {0x00, 0x08}}, {88, {0x34, 0x12, 0x78, 0x56}}}, 1, 0x5678},
        {CHIP_NVME_A, {{12, {0x00, 0x04}}, {88, {0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A}}}, 0x01020304, 0},
        {CHIP_NVME_A, {{12, {0x00, 0x08}}, {88, {0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A}}}, 1, 0x0A0B0C0D},
    };
    for (const Case &c : cases) {
        // The item is the second byte of the first run, so that run must begin at 12. The cast
        // prints it as a number instead of a character.
        SCOPED_TRACE(testing::Message() << "chip " << c.chip << ", item " << int(c.image[0].bytes[1]));
        xqsim::Controller controller(c.chip);
        controller.volumes[0].present = true;
        // The preset differs from zero and from the numbers in the images, so an untouched count
        // can be told from an overwritten one.
        controller.volumes[0].rebuildCount = 1;
        std::vector<uint8_t> request = Image(c.image), response(512, 0);
        // The image holds only the payload, so the command code and sub-code are added here.
        request[9] = 0x03;
        request[10] = 0x06;
        ASSERT_EQ(controller.Execute(request.data(), response.data(), 512), 0);
        EXPECT_EQ(controller.volumes[0].rebuildCount, c.rebuildCount);
        EXPECT_EQ(controller.volumes[0].standbyTimer, c.standbyTimer);
    }
}

}  // namespace
