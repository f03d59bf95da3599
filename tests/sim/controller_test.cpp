// The controller model answers each command with the byte layout the library decodes. Expectations are
// written out by hand, byte for byte, and every response is compared whole, so a field at a wrong
// offset, a wrong byte order, an unswapped text or a stray write all show up.
#include "controller.h"

#include "machine.h"
#include "sim_platform.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace xqsim {
namespace {

using Sector = std::array<uint8_t, 512>;

// One expected stretch of a response. The offset counts from the start of the sector, header
// included.
struct Field {
    uint32_t offset;
    std::vector<uint8_t> bytes;
};

// Text bytes followed by spaces up to the field width.
std::vector<uint8_t> Padded(const std::string &text, size_t width) {
    // The text must fit the width, since the copy is bounded by the text alone. Expected SATA
    // texts are passed already swapped in pairs.
    std::vector<uint8_t> bytes(width, ' ');
    std::copy(text.begin(), text.end(), bytes.begin());
    return bytes;
}

// Keeps the status beside the whole response sector, so that a test can check that a refused
// command also left the payload empty.
struct Answer {
    uint8_t status;
    Sector response;
};

// Runs one command on the model directly, with no drive or transport between. The payload goes in
// at byte 12, so for port commands its first byte is the port, and it may hold at most 500 bytes.
// Bytes not given are sent as zero.
Answer Send(Controller &controller, uint8_t code, uint8_t subCode, std::vector<uint8_t> payload = {}) {
    Sector request{};
    request[9] = code;
    request[10] = subCode;
    std::copy(payload.begin(), payload.end(), request.begin() + 12);
    // The response starts out zeroed, so bytes the model does not write compare as zero.
    Answer answer{0, {}};
    answer.status = controller.Execute(request.data(), answer.response.data(), 512);
    return answer;
}

// Compares bytes 12 to 507 of a response with an all-zero image carrying the given fields.
void ExpectImage(const Sector &response, const std::vector<Field> &fields) {
    // The expected sector is built from zeros, so each field a test leaves out is asserted to be
    // empty.
    Sector expected{};
    for (const Field &field : fields) {
        std::copy(field.bytes.begin(), field.bytes.end(), expected.begin() + field.offset);
    }
    int mismatches = 0;
    // The range includes the trailer word at 506 and 507, so a nonzero chip ID there has to be
    // listed. Reporting stops after eight mismatches, so that one shifted field does not flood the
    // output.
    for (uint32_t i = 12; i < 508 && mismatches < 8; ++i) {
        if (response[i] != expected[i]) {
            ADD_FAILURE() << "byte " << i << ": got 0x" << std::hex << int(response[i]) << ", expected 0x"
                          << int(expected[i]);
            ++mismatches;
        }
    }
}

// The texts have odd lengths on purpose of the swap: padding comes first and pairs are exchanged
// after it, so "Disk-A1" plus a space is answered as "iDksA- 1".
Disk SataDisk() {
    Disk disk;
    disk.kind = DiskKind::Sata;
    disk.model = "Disk-A1";
    disk.serial = "SN123";
    disk.firmwareRevision = "FW1.2";
    // More than 32 bits wide. Split at 16 bits it gives the high part 0x12345 (45 23 01 00) and
    // the low part 0x6789 (89 67).
    disk.capacitySectors = 0x123456789ull;
    disk.portState = 0x01;
    disk.stateIndex = 0x02;
    disk.attributes = {{{0xA1, 0xB1}, {0xA2, 0xB2}, {0xA3, 0xB3}}};
    disk.flagsLow = 0x3F;
    disk.flagsHigh = 0xF3;
    disk.sataPortByte = 0x44;
    disk.sataPortBit = 1;
    disk.identity[0] = {"Id0", "IS0", 0x0001, 0x11223344, 0x55667788};
    // The flag word 0x8000 uses only the top bit, so it comes out as 00 80 and shows the byte
    // order that 0x0001 shows from the other end.
    disk.identity[1] = {"Id1x", "IS1", 0x8000, 0x01020304, 0x05060708};
    return disk;
}

Disk NvmeDisk() {
    Disk disk;
    disk.kind = DiskKind::Nvme;
    disk.model = "NVMe-7";
    disk.serial = "NS9";
    // Stored in six little-endian bytes as 34 12 CD AB 01 00; the fifth byte shows that bits above
    // 32 are kept.
    disk.capacitySectors = 0x0001ABCD1234ull;
    disk.sectorSize = 4096;
    disk.portState = 0x03;
    disk.stateIndex = 0x04;
    // The 0xEE halves appear in no expected NVMe image, so a model that copied both halves of a
    // pair would be caught.
    disk.attributes = {{{0xC1, 0xEE}, {0xC2, 0xEE}, {0xC3, 0xEE}}};
    disk.flagsLow = 0x15;
    disk.flagsHigh = 0x20;
    disk.nvmePortByte = 0x66;
    return disk;
}

// One volume for both chip families. Fields that only one layout carries are filled as well, which
// shows that the other layout leaves them out.
Volume SampleVolume() {
    Volume volume;
    volume.present = true;
    volume.model = "Vol-1";
    volume.serial = "VS1";
    // Split at 16 bits this is high 0x200001 and low 0x2345. SATA answers the two parts in
    // separate places, NVMe as six bytes in a row.
    volume.capacitySectors = 0x2000012345ull;
    volume.stateWord = 0x0102;
    volume.levelCode = 2;
    volume.flagWord = 0x00A1;
    volume.attributeA = 0xA0;
    volume.attributeB = 0xB0;
    volume.attributeC = 0xC0;
    volume.attributeD = 0xD0;
    volume.valueA = 0x0A0B0C0D;
    volume.valueB = 0x01020304;
    // The low part is 0x4321 and the high part 0x30000, so the full layouts answer 21 43 00 00 03
    // 00.
    volume.rebuiltSectors = 0x300004321ull;
    volume.rebuildCount = 0x1234;
    volume.standbyTimer = 125;
    // In order: bytes 0, 4, 6 and 7, the value, and the capacity in sectors.
    volume.members[0] = {0x10, 0x14, 0x16, 0x17, 0xCAFEF00D, 100ull * 65536};
    // The last member slot, to prove the 32-byte stride: its entry starts at 176 + 32 * 7 = 400.
    // The five extra sectors vanish in SATA's 32 MiB units, which give 3, but show in the NVMe
    // capacity as 05 00 03 00.
    volume.members[7] = {0x70, 0x74, 0x76, 0x77, 0x77777777, 3ull * 65536 + 5};
    return volume;
}

TEST(ControllerChipInfo, AnswersEveryFieldAtItsOffset) {
    Controller controller(CHIP_SATA_A);
    controller.chipInfoWord = 0x12345678;
    controller.chipFlagWord = 0x0811;
    for (size_t i = 0; i < controller.chipData.size(); ++i) {
        controller.chipData[i] = static_cast<uint8_t>(0x80 + i);
    }
    controller.chipValue = 0xA1B2C3D4;
    controller.controllerNumber = 0x00C0FFEE;
    // Answered inverted, so 's' (0x73) reads 0x8C. The last two bytes cover both extremes: 0x00
    // becomes 0xFF and 0xFF becomes 0x00.
    controller.superUserPassword = {'s', 'e', 'c', 'r', 'e', 't', 0x00, 0xFF};
    controller.aesPowerOn = true;
    // Two different bytes, so the trailer word at 506 shows its order: 0B 0C.
    controller.chipId = 0x0C0B;

    // Built anew instead of being copied from the controller, so the expectation does not depend
    // on the state under test.
    std::vector<uint8_t> chipData;
    for (int i = 0; i < 64; ++i) {
        chipData.push_back(static_cast<uint8_t>(0x80 + i));
    }
    const Answer answer = Send(controller, 0x01, 0x01);
    EXPECT_EQ(answer.status, kStatusDone);
    ExpectImage(answer.response, {
                                     {12, {0x78, 0x56, 0x34, 0x12}},
                                     {16, {0x11, 0x08}},
                                     {32, chipData},
                                     {160, {0x8C, 0x9A, 0x9C, 0x8D, 0x9A, 0x8B, 0xFF, 0x00}},
                                     {168, {0xD4, 0xC3, 0xB2, 0xA1}},
                                     {172, {0xEE, 0xFF, 0xC0, 0x00}},
                                     {176, {0x20}},
                                     {506, {0x0B, 0x0C}},
                                 });

    controller.aesPowerOn = false;
    // Shows that 0x20 at this byte comes from the power-on state alone.
    EXPECT_EQ(Send(controller, 0x01, 0x01).response[176], 0x00);
}

TEST(ControllerChipInfo, EasyModeAndNotification) {
    Controller controller(CHIP_NVME_A);
    // With easy mode off the answer is all zero, so only the 0x01 checked next can tell the two
    // states apart.
    ExpectImage(Send(controller, 0x01, 0x05).response, {});
    controller.easyMode = true;
    ExpectImage(Send(controller, 0x01, 0x05).response, {{12, {0x01}}});

    std::vector<uint8_t> payload(14, 0);
    for (int i = 0; i < 10; ++i) {
        // The ten bytes start at payload offset 4, which is sector byte 16. Numbering them from 1
        // makes a shifted copy visible against the zeros in front.
        payload[4 + i] = static_cast<uint8_t>(i + 1);
    }
    const Answer answer = Send(controller, 0x01, 0x03, payload);
    EXPECT_EQ(answer.status, kStatusDone);
    ExpectImage(answer.response, {});
    // The model keeps the bytes only in its own state; the response to this command stays empty.
    EXPECT_EQ(controller.lastNotification, (std::array<uint8_t, 10>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// The chip ID 1 that discovery sends every controller must not take away a slot's chip ID.
TEST(ControllerChipInfo, SetChipIDKeepsASlotChipIDAgainstOne) {
    struct Case {
        uint16_t held;
        uint16_t sent;
        uint16_t kept;
    };
    // A sent 1 is taken when the controller holds 0 or 1 and ignored when it holds 12 or 17. Other
    // values always replace the held one in these rows, 0 included, so 12 followed by 0 gives 0.
    const Case cases[] = {
        {0, 1, 1},   {1, 1, 1},    {12, 1, 12}, {17, 1, 17},         {0, 12, 12},
        {1, 10, 10}, {12, 15, 15}, {12, 0, 0},  {0, 0x1234, 0x1234},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("held " + std::to_string(c.held) + ", sent " + std::to_string(c.sent));
        Controller controller(CHIP_SATA_B);
        controller.chipId = c.held;
        // The ID travels as two little-endian bytes, so 0x1234 is sent as 34 12.
        const Answer set =
            Send(controller, 0x01, 0x02, {static_cast<uint8_t>(c.sent), static_cast<uint8_t>(c.sent >> 8)});
        EXPECT_EQ(set.status, kStatusDone);
        ExpectImage(set.response, {});
        EXPECT_EQ(controller.chipId, c.kept);
        const Answer info = Send(controller, 0x01, 0x01);
        // Reads the ID back through the chip information's trailer word, so both the stored state
        // and what the library would see are checked.
        EXPECT_EQ(info.response[506] | info.response[507] << 8, c.kept);
    }
}

TEST(ControllerPorts, SataAllPortsHasSixBlocks) {
    Controller controller(CHIP_SATA_A);
    controller.disks[0] = SataDisk();
    controller.disks[4] = SataDisk();
    controller.disks[4].sectorSize = 4096;
    // Clears bit 0 while the 4096-byte sectors set bit 1, so this block expects 0x02 where disk 0,
    // with the opposite settings, expects 0x01. Each bit is thus seen alone.
    controller.disks[4].sataPortBit = 0;
    // The response has six blocks but a controller has only five ports; the sixth is filled from
    // this separate disk.
    controller.extraSataBlock = SataDisk();
    controller.extraSataBlock.model = "X";
    // Just above 65536, giving high part 1 and low part 2, so the two parts cannot be mistaken for
    // each other.
    controller.extraSataBlock.capacitySectors = 0x10002;

    std::vector<Field> fields;
    auto block = [&](uint32_t p, const std::string &model, std::vector<uint8_t> high, uint8_t byte76,
                     std::vector<uint8_t> low) {
        // Blocks are 80 bytes apart from 16, so block 5 begins at 416 and ends before 496. The
        // lambda takes as arguments just the values that differ between the three blocks.
        const uint32_t b = 16 + 80 * p;
        fields.push_back({b, Padded(model, 40)});
        fields.push_back({b + 40, Padded("NS21 3", 20)});
        fields.push_back({b + 60, high});
        fields.push_back({b + 65, {0xA1, 0xA2, 0xA3}});
        fields.push_back({b + 69, {0xB1, 0xB2, 0xB3}});
        fields.push_back({b + 72, {0x01, 0x44, 0x02, 0x3F, byte76, 0xF3}});
        fields.push_back({b + 78, low});
    };
    block(0, "iDksA- 1", {0x45, 0x23, 0x01, 0x00}, 0x01, {0x89, 0x67});
    block(4, "iDksA- 1", {0x45, 0x23, 0x01, 0x00}, 0x02, {0x89, 0x67});
    // A one-letter model is padded before the swap, so the space comes first.
    block(5, " X", {0x01, 0x00, 0x00, 0x00}, 0x01, {0x02, 0x00});

    const Answer answer = Send(controller, 0x02, 0x01);
    EXPECT_EQ(answer.status, kStatusDone);
    // Blocks 1 to 3 are not listed, so ports without a disk must answer zeros, not space-filled
    // texts.
    ExpectImage(answer.response, fields);
}

TEST(ControllerPorts, SataSinglePortCarriesRevisionAndIdentities) {
    Controller controller(CHIP_SATA_C);
    controller.disks[3] = SataDisk();
    // Port 3, not 0, so a model that ignored the port byte would answer an empty sector here.
    const Answer answer = Send(controller, 0x02, 0x02, {3});
    EXPECT_EQ(answer.status, kStatusDone);
    ExpectImage(answer.response, {
                                     {80, Padded("WF.1 2", 8)},
                                     {144, Padded("dI 0", 40)},
                                     {184, Padded("SI 0", 20)},
                                     {210, {0x01, 0x00}},
                                     {216, {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}},
                                     {272, Padded("dIx1", 40)},
                                     {312, Padded("SI 1", 20)},
                                     {338, {0x00, 0x80}},
                                     {344, {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05}},
                                 });
    // A port without a disk answers, with nothing in it.
    const Answer empty = Send(controller, 0x02, 0x02, {2});
    // An empty port is not an error: the status is done. That keeps it apart from a port number
    // out of range, which is refused.
    EXPECT_EQ(empty.status, kStatusDone);
    ExpectImage(empty.response, {});
}

TEST(ControllerPorts, NvmeAllPortsKeepsReadingOrder) {
    Controller controller(CHIP_NVME_A);
    controller.disks[1] = NvmeDisk();
    // The block of port 1. Its text is answered as written, without the pairwise swap of the SATA
    // blocks, and byte 71 of the block is 1 because the disk has 4096-byte sectors.
    const uint32_t b = 16 + 80;
    const Answer answer = Send(controller, 0x06, 0x01);
    EXPECT_EQ(answer.status, kStatusDone);
    ExpectImage(answer.response, {
                                     {b, Padded("NVMe-7", 20)},
                                     {b + 40, Padded("NS9", 20)},
                                     {b + 60, {0x34, 0x12, 0xCD, 0xAB, 0x01, 0x00}},
                                     {b + 68, {0xC1, 0xC2, 0xC3, 0x01, 0x03, 0x00, 0x04, 0x15, 0x00, 0x20, 0x66}},
                                 });
}

TEST(ControllerRaidPorts, SataLayout) {
    Controller controller(CHIP_SATA_A);
    // Placed at port 2 to show that the answer always starts at the same offsets, whichever port
    // is asked for.
    controller.volumes[2] = SampleVolume();
    const Answer answer = Send(controller, 0x03, 0x02, {2});
    EXPECT_EQ(answer.status, kStatusDone);
    ExpectImage(answer.response,
                {
                    {14, {0x45, 0x23}},
                    {16, Padded("oV-l 1", 40)},
                    {56, Padded("SV 1", 20)},
                    {76, {0x01, 0x00, 0x20, 0x00}},
                    {80, {0x02, 0x01, 0x02}},
                    {96, {0xA0, 0xB0}},
                    {102, {0xA1, 0x00, 0xC0, 0xD0, 0x21, 0x43, 0x00, 0x00, 0x03, 0x00}},
                    {112, {0x34, 0x12, 125, 0x00}},
                    {136, {0x0D, 0x0C, 0x0B, 0x0A, 0x04, 0x03, 0x02, 0x01}},
                    // Members: bytes 0, 4, 6, 7, value, capacity in 32 MiB units (of 512-byte sectors here).
                    {176, {0x10, 0, 0, 0, 0x14, 0, 0x16, 0x17, 0x0D, 0xF0, 0xFE, 0xCA, 100, 0, 0, 0}},
                    {176 + 32 * 7, {0x70, 0, 0, 0, 0x74, 0, 0x76, 0x77, 0x77, 0x77, 0x77, 0x77, 3, 0, 0, 0}},
                });

    // On a controller presenting 4096-byte sectors the same member count is eight times the size.
    controller.sectorSize = 4096;
    // Member 0 has 100 * 65536 sectors. At 512 bytes that is 100 units of 32 MiB, at 4096 bytes
    // 800, which is 0x0320 and so reads 20 03.
    const Answer large = Send(controller, 0x03, 0x02, {2});
    EXPECT_EQ(large.response[176 + 12], 0x20);
    EXPECT_EQ(large.response[176 + 13], 0x03);
}

TEST(ControllerRaidPorts, NvmeLayout) {
    Controller controller(CHIP_NVME_A);
    controller.volumes[0] = SampleVolume();
    // 21 characters for a field of 16: the answer is cut to "NVMe-Volume-Long", and the bytes from
    // 32 on must stay zero.
    controller.volumes[0].model = "NVMe-Volume-Long-Name";
    const Answer answer = Send(controller, 0x03, 0x02, {0});
    EXPECT_EQ(answer.status, kStatusDone);
    // The sample's attributeC and the members' bytes 4 and 6 and value have no place in this
    // layout, so their positions are expected to be zero.
    ExpectImage(answer.response, {
                                     {16, Padded("NVMe-Volume-Long", 16)},
                                     {56, Padded("VS1", 20)},
                                     {76, {0x7D, 0x00, 0x00, 0x00}},  // standby timer as received, 125
                                     {80, {0x02, 0x01, 0x02}},
                                     {88, {0x45, 0x23, 0x01, 0x00, 0x20, 0x00}},
                                     {96, {0xA0, 0xB0}},
                                     {102, {0xA1, 0x00, 0x00, 0xD0}},
                                     {112, {0x34, 0x12, 0x00, 0x00}},
                                     {136, {0x0D, 0x0C, 0x0B, 0x0A, 0x04, 0x03, 0x02, 0x01}},
                                     {168, {0x21, 0x43, 0x00, 0x00, 0x03, 0x00}},
                                     // Members: bytes 0 and 7, capacity in sectors split at 65536.
                                     {176, {0x10, 0, 0, 0, 0, 0, 0, 0x17, 0, 0, 0, 0, 0x00, 0x00, 100, 0, 0, 0}},
                                     {176 + 32 * 7, {0x70, 0, 0, 0, 0, 0, 0, 0x77, 0, 0, 0, 0, 0x05, 0x00, 3, 0, 0, 0}},
                                 });
}

TEST(ControllerRaidPorts, AbsentVolumeAndSataSummary) {
    Controller controller(CHIP_SATA_B);
    // A valid port without a volume answers an empty payload.
    ExpectImage(Send(controller, 0x03, 0x02, {4}).response, {});

    controller.volumes[4] = SampleVolume();
    // Summary blocks are 96 bytes apart, so volume 4 has the last one, from 400 to 495.
    const uint32_t b = 16 + 96 * 4;
    const Answer answer = Send(controller, 0x03, 0x01);
    EXPECT_EQ(answer.status, kStatusDone);
    // The summary is shorter than the single-port answer: of the rebuilt sectors it carries just
    // the high part, 0x30000, and of the two volume values only valueA.
    ExpectImage(answer.response, {
                                     {b, Padded("oV-l 1", 40)},
                                     {b + 40, Padded("SV 1", 20)},
                                     {b + 60, {0x01, 0x00, 0x20, 0x00, 0x02, 0x00, 0xA0, 0xB0}},
                                     {b + 76, {0x02, 0x01, 0x45, 0x23, 0x00, 0x00, 0x03, 0x00, 0x0D, 0x0C, 0x0B, 0x0A}},
                                 });
}

TEST(ControllerRefusals, WrongInterfaceBadPortAndUnknownCommand) {
    struct Case {
        const char *what;
        _XQChipType chip;
        uint8_t code;
        uint8_t subCode;
        uint8_t port;
        uint8_t status;
    };
    // Port 5 is the first number past the five ports, and 255 the largest the byte can hold. The
    // first four rows pass a valid port, so what is refused there is the command itself on the
    // wrong chip family.
    const Case cases[] = {
        {"NVMe ports on SATA", CHIP_SATA_A, 0x06, 0x01, 0, kStatusWrongInterface},
        {"SATA ports on NVMe", CHIP_NVME_A, 0x02, 0x01, 0, kStatusWrongInterface},
        {"SATA port on NVMe", CHIP_NVME_A, 0x02, 0x02, 0, kStatusWrongInterface},
        {"SATA RAID summary on NVMe", CHIP_NVME_A, 0x03, 0x01, 0, kStatusWrongInterface},
        {"SATA port 5", CHIP_SATA_A, 0x02, 0x02, 5, kStatusBadPort},
        {"SATA port 255", CHIP_SATA_C, 0x02, 0x02, 255, kStatusBadPort},
        {"SATA RAID port 5", CHIP_SATA_A, 0x03, 0x02, 5, kStatusBadPort},
        {"NVMe RAID port 5", CHIP_NVME_A, 0x03, 0x02, 5, kStatusBadPort},
        {"unknown chip sub-code", CHIP_SATA_A, 0x01, 0x7F, 0, kStatusUnknownCommand},
        {"unknown code", CHIP_NVME_A, 0x07, 0x01, 0, kStatusUnknownCommand},
        {"zero code", CHIP_SATA_A, 0x00, 0x00, 0, kStatusUnknownCommand},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Controller controller(c.chip);
        // Every disk and volume is filled first, so the empty payload expected below means that
        // the refusal held data back, not that there was none.
        for (Disk &disk : controller.disks) {
            disk = c.chip == CHIP_NVME_A ? NvmeDisk() : SataDisk();
        }
        for (Volume &volume : controller.volumes) {
            volume = SampleVolume();
        }
        const Answer answer = Send(controller, c.code, c.subCode, {c.port});
        EXPECT_EQ(answer.status, c.status);
        EXPECT_NE(answer.status, 7) << "a refusal must not read as busy";
        ExpectImage(answer.response, {});
        // A refused command is logged too, with its status. ASSERT guards the reads of the first
        // entry that follow.
        ASSERT_EQ(controller.log.size(), 1u);
        EXPECT_EQ(controller.log[0].code, c.code);
        EXPECT_EQ(controller.log[0].subCode, c.subCode);
        EXPECT_EQ(controller.log[0].status, c.status);
    }
}

TEST(ControllerFaults, RefuseAfterPassesForSomeTimes) {
    Controller controller(CHIP_SATA_A);
    CommandKey getChipInfo;
    // Faults are set by command key, and the name table is checked both ways: name to key here,
    // key to name below, with a null pointer for a key it does not know.
    ASSERT_TRUE(Controller::CommandByName("GetChipInfo", &getChipInfo));
    EXPECT_EQ(getChipInfo, (CommandKey{0x01, 0x01}));
    EXPECT_STREQ(Controller::CommandName({0x06, 0x01}), "GetAllNVMePortInfo");
    EXPECT_EQ(Controller::CommandName({0x09, 0x09}), nullptr);

    // Let two commands pass, refuse the next three with status 0x55, then answer again. Seven
    // sends show both edges of that window.
    controller.FailCommand(getChipInfo, {2, 3, 0x55});
    std::vector<uint8_t> statuses;
    for (int i = 0; i < 7; ++i) {
        statuses.push_back(Send(controller, 0x01, 0x01).status);
    }
    EXPECT_EQ(statuses, (std::vector<uint8_t>{0, 0, 0x55, 0x55, 0x55, 0, 0}));

    // A refusal leaves the payload empty and does not touch other commands.
    controller.FailCommand(getChipInfo);
    // With an ID of 12 a filled answer would have a nonzero trailer word, so the empty image below
    // also covers bytes 506 and 507.
    controller.chipId = 12;
    const Answer refused = Send(controller, 0x01, 0x01);
    EXPECT_EQ(refused.status, kStatusRefused);
    ExpectImage(refused.response, {});
    EXPECT_EQ(Send(controller, 0x01, 0x05).status, kStatusDone);
    // The fault set without arguments refuses from the first command on; clearing it restores the
    // normal answer.
    controller.ClearFault(getChipInfo);
    EXPECT_EQ(Send(controller, 0x01, 0x01).status, kStatusDone);
}

TEST(ControllerFaults, RefusedSetChipIDKeepsTheChipID) {
    Controller controller(CHIP_NVME_A);
    // One pass, then refusal without end. The pass sets the ID to 1, so the test can tell a kept
    // ID from one that was never set.
    controller.FailCommand({0x01, 0x02}, {1, CommandFault::kForever, kStatusRefused});
    EXPECT_EQ(Send(controller, 0x01, 0x02, {0x01}).status, kStatusDone);
    EXPECT_EQ(controller.chipId, 1);
    // Without the fault 0x0B would replace the held 1, so the unchanged ID proves that the refusal
    // comes before the state is touched.
    EXPECT_EQ(Send(controller, 0x01, 0x02, {0x0B}).status, kStatusRefused);
    EXPECT_EQ(controller.chipId, 1);
    ASSERT_EQ(controller.log.size(), 2u);
    EXPECT_EQ(controller.log[1].status, kStatusRefused);
}

TEST(ControllerLog, KeepsTheNewestEntries) {
    Controller controller(CHIP_SATA_A);
    for (size_t i = 0; i < Controller::kLogLimit + 3; ++i) {
        // Only the first three commands use sub-code 0x05. With three more commands than the log
        // holds, exactly those must drop out, leaving 0x01 at the front.
        Send(controller, 0x01, i < 3 ? 0x05 : 0x01);
    }
    // ASSERT, because front() on an empty log is undefined.
    ASSERT_EQ(controller.log.size(), Controller::kLogLimit);
    EXPECT_EQ(controller.log.front().subCode, 0x01);
}

// The password is answered (inverted) to the library and nowhere else: no description of the
// controller or of the machine carries it in any form.
TEST(ControllerPassword, NeverAppearsInTheSimulatorsJson) {
    const char *json = R"({"drives": [{"name": "p", "sectors": 1000,
        "controller": {"chip": "CHIP_SATA_A", "password": "Qz7#kW2m"}}]})";
    SimPlatform platform;
    std::string error;
    ASSERT_TRUE(LoadMachine(json, platform, &error)) << error;
    Controller &controller = *ControllerOf(platform, "p");
    // Confirms that the password was really loaded; otherwise the searches below would succeed for
    // want of anything to find.
    ASSERT_EQ(controller.superUserPassword, (std::array<uint8_t, 8>{'Q', 'z', '7', '#', 'k', 'W', '2', 'm'}));

    std::string inverted;
    std::string hex;
    std::string invertedHex;
    for (uint8_t byte : controller.superUserPassword) {
        char digits[8];
        inverted += static_cast<char>(~byte);
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
        // The complement of a byte is an int, so without the cast 'Q' (0x51) would print as
        // ffffffae instead of ae, and the search would look for a form that no output uses.
        std::snprintf(digits, sizeof digits, "%02x", static_cast<uint8_t>(~byte));
        invertedHex += digits;
    }
    const std::string outputs[] = {DescribeMachine(platform), DescribeController(controller)};
    for (const std::string &output : outputs) {
        // The first four characters are searched on their own, to catch an output that carries
        // just part of the password.
        for (const std::string &form : {std::string("Qz7#kW2m"), std::string("Qz7#"), inverted, hex, invertedHex}) {
            EXPECT_EQ(output.find(form), std::string::npos) << form;
        }
        // Even the key's name must be missing, so the descriptions do not show that a password is
        // set.
        EXPECT_EQ(output.find("password"), std::string::npos);
    }
    // The counterpart: the chip information still answers the inverted first byte, so the password
    // is missing from the descriptions but not from the model.
    EXPECT_EQ(Send(controller, 0x01, 0x01).response[160], static_cast<uint8_t>(~'Q'));
}

}  // namespace
}  // namespace xqsim
