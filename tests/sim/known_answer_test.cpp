// The known answers of the sector protocol against everything that speaks it: the plain rendering that
// made them, the library's CRC, scrambler, handshake builder and command framing, and the simulated
// firmware that judges the library. The simulator shares the library's CRC and scrambler; these fixed
// bytes are what keeps a misreading that both share from passing every other test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "chip_table.h"
#include "codehelp.h"
#include "command_exchange.h"
#include "controller_table.h"
#include "drive_access.h"
#include "firmware.h"
#include "firmware_constants.h"
#include "handshake.h"
#include "known_answers.h"
#include "plain_protocol.h"
#include "port_commands.h"
#include "sim_platform.h"

namespace {

using Sector = std::vector<uint8_t>;

Sector Bytes(const uint8_t *bytes, size_t count) { return Sector(bytes, bytes + count); }

Sector KnownScrambledCommand() { return Bytes(known::kScrambledCommand, sizeof known::kScrambledCommand); }

// The known command before scrambling, put together field by field from its description (with the CRC
// left zero), so that neither the plain rendering nor the library frames it.
Sector UnframedKnownCommand() {
    Sector s(512, 0);
    const uint32_t signature = XQProtocol::kSignatureSATA_A;
    for (int i = 0; i < 4; ++i) {
        s[i] = static_cast<uint8_t>(signature >> (8 * i));
        s[4 + i] = static_cast<uint8_t>(known::kCommandSequence >> (8 * i));
    }
    s[9] = known::kCommandCode;
    s[10] = known::kCommandSubCode;
    s[11] = 0xFF;
    s[12] = known::kCommandPort;
    return s;
}

Sector WithCRC(Sector s, uint32_t crc) {
    for (int i = 0; i < 4; ++i) s[508 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return s;
}

// The known handshake sector of a chip's form, for a sector of sectorSize bytes (zero past 512).
struct KnownHandshake {
    Sector sector;
    int step;
    uint64_t lba;  // where it is written; the basic form is the same everywhere
};

KnownHandshake KnownHandshakeOf(plain::Form form, uint32_t sectorSize) {
    KnownHandshake known;
    if (form == plain::Form::Basic) {
        known.sector = Bytes(known::kBasicHandshake, 512);
        known.step = known::kBasicStep;
        known.lba = known::kExtendedLBA;
    } else {
        known.sector = Bytes(known::kExtendedHandshake, 512);
        known.step = known::kExtendedStep;
        known.lba = known::kExtendedLBA;
    }
    known.sector.resize(sectorSize, 0);
    return known;
}

// Which form each chip writes, as the chip table of the system states it.
struct ChipForm {
    _XQChipType chip;
    plain::Form form;
    const char *name;
};
constexpr ChipForm kChipForms[] = {
    {CHIP_SATA_A, plain::Form::Basic, "CHIP_SATA_A"},
    {CHIP_SATA_B, plain::Form::Basic, "CHIP_SATA_B"},
    {CHIP_SATA_C, plain::Form::Extended, "CHIP_SATA_C"},
    {CHIP_NVME_A, plain::Form::Extended, "CHIP_NVME_A"},
};

// ---- The plain rendering -----------------------------------------------------------------------------

TEST(PlainRendering, EngineGivesTheCheckValuesOfTheStandardCRC) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(plain::CrcOfBytes(0xFFFFFFFFu, check, sizeof check), 0x0376E6E7u) << "CRC-32/MPEG-2 check value";
    // From a clear register one byte i gives the engine's table entry i.
    const struct {
        uint8_t byte;
        uint32_t entry;
    } entries[] = {{1, 0x04C11DB7u}, {2, 0x09823B6Eu}, {255, 0xB1F740B4u}};
    for (const auto &e : entries) EXPECT_EQ(plain::CrcOfBytes(0, &e.byte, 1), e.entry) << int(e.byte);
}

TEST(PlainRendering, StillGivesTheKnownAnswers) {
    const Sector framed = plain::CommandSector(XQProtocol::kSignatureSATA_A, known::kCommandSequence,
                                               known::kCommandCode, known::kCommandSubCode, {known::kCommandPort}, 512);
    EXPECT_EQ(framed, WithCRC(UnframedKnownCommand(), known::kCommandCRC));
    EXPECT_EQ(plain::SectorCrc(framed.data()), known::kCommandCRC);
    EXPECT_EQ(plain::Scrambled(framed), KnownScrambledCommand());
    for (const known::KeystreamWord &word : known::kKeystream)
        EXPECT_EQ(plain::KeystreamWord(word.position), word.key) << "word " << word.position;

    EXPECT_EQ(plain::HandshakeSector(plain::Form::Basic, known::kBasicStep, 0, 512),
              Bytes(known::kBasicHandshake, 512));
    EXPECT_EQ(plain::HandshakeSector(plain::Form::Extended, known::kExtendedStep, known::kExtendedLBA, 512),
              Bytes(known::kExtendedHandshake, 512));
}

// The known handshake sectors read as their layout says, field by field.
TEST(PlainRendering, KnownHandshakeSectorsHaveTheirLayout) {
    for (plain::Form form : {plain::Form::Basic, plain::Form::Extended}) {
        const bool extended = form == plain::Form::Extended;
        SCOPED_TRACE(extended ? "extended" : "basic");
        const KnownHandshake known = KnownHandshakeOf(form, 512);
        const uint8_t *s = known.sector.data();
        EXPECT_EQ(plain::Word(s), XQProtocol::kHandshakeSignature);
        EXPECT_EQ(plain::Word(s) >> 16, XQProtocol::kVendorSATA);
        EXPECT_EQ(plain::Word(s + 4), XQProtocol::kHandshakeStepCode[known.step]);
        if (extended) {
            EXPECT_EQ(plain::Word(s + 24), 0x23456789u);
            EXPECT_EQ(plain::Word(s + 28), 0x1u);
            EXPECT_EQ(s[36], 0x10);
            EXPECT_EQ(s[275], 0xFF);
            EXPECT_EQ(s[276], 0x00);
            EXPECT_EQ(s[503], 0xE3);
        } else {
            EXPECT_EQ(Sector(s + 8, s + 16), Sector(8, 0));
            EXPECT_EQ(s[16], 0x10);
            EXPECT_EQ(s[255], 0xFF);
            EXPECT_EQ(s[256], 0x00);
            EXPECT_EQ(s[503], 0xF7);
        }
        uint32_t sum = 0;
        for (int offset = 0; offset <= 504; offset += 8) sum += plain::Word(s + offset);
        EXPECT_EQ(sum, 0u) << "the checksum word makes every second word add up to zero";
    }
}

// ---- The library's helpers ----------------------------------------------------------------------------

TEST(KnownAnswers, LibraryCRCAndScramblerGiveThem) {
    InitCRC32Table();
    const Sector unframed = UnframedKnownCommand();
    uint32_t words[127];
    for (int i = 0; i < 127; ++i) words[i] = LEDataToDWORD(&unframed[4 * i]);
    EXPECT_EQ(CRCFast(words, 127, g_CRCTable), known::kCommandCRC);
    EXPECT_EQ(ComputeSectorCRC(unframed.data()), known::kCommandCRC);

    Sector framed = unframed;
    StampSectorCRC(framed.data());
    EXPECT_EQ(framed, WithCRC(unframed, known::kCommandCRC));
    Sector scrambled(512);
    ScrambleData(framed.data(), scrambled.data(), 512);
    EXPECT_EQ(scrambled, KnownScrambledCommand());
    ScrambleData(scrambled.data(), scrambled.data(), 512);
    EXPECT_EQ(scrambled, framed) << "descrambling the known sector in place gives the framed request";

    Sector keystream(4096, 0);
    ScrambleData(keystream.data(), keystream.data(), 4096);
    for (const known::KeystreamWord &word : known::kKeystream)
        EXPECT_EQ(LEDataToDWORD(&keystream[4 * word.position]), word.key) << "word " << word.position;

    for (plain::Form form : {plain::Form::Basic, plain::Form::Extended}) {
        const Sector s = KnownHandshakeOf(form, 512).sector;
        EXPECT_EQ(ComputeSectorCRC(s.data()), LEDataToDWORD(&s[508]));
        EXPECT_EQ(CalCheckSum(512, 512, s.data(), false), 0u);
    }
}

// The library's own sectors, as they cross the platform to an ordinary drive: the handshake sectors
// of each chip and the framed, scrambled command are the known bytes.
class LibraryOnTheWire : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        sectorSize = GetParam();
        platform.SetTraceLimit(xqsim::SimPlatform::kTraceUnlimited);
        platform.Install();
        XQSetChipType(CHIP_SATA_A);
        XQInitAPISettings();
        InitUserDefinedSetting();
        platform.AddDrive("disk", 1ull << 34, sectorSize);
        ASSERT_TRUE(CreateDeviceHandle("disk", &handle));
        SetDeviceHandleToUserDefinedSetting(&handle);
        SetSectorSizeToUserDefinedSetting(sectorSize);
        SetFreeSectorToUserDefinedSetting(known::kExtendedLBA);
        platform.ClearTrace();
    }
    void TearDown() override {
        SetDeviceHandleToUserDefinedSetting(nullptr);
        XQSetChipType(CHIP_UNSET);
        platform.Uninstall();
    }

    xqsim::SimPlatform platform;
    XQDriveHandle handle = -1;
    uint32_t sectorSize = 512;
};

INSTANTIATE_TEST_SUITE_P(SectorSizes, LibraryOnTheWire, ::testing::Values(512u, 4096u));

TEST_P(LibraryOnTheWire, HandshakeSectorsOfEveryChipAreTheKnownOnes) {
    for (const ChipForm &chip : kChipForms) {
        SCOPED_TRACE(chip.name);
        SetChipType(chip.chip);
        const KnownHandshake known = KnownHandshakeOf(chip.form, sectorSize);
        platform.ClearTrace();
        ASSERT_TRUE(HandShakeCmd("disk", static_cast<uint8_t>(known.step), true));
        ASSERT_EQ(platform.trace.size(), 1u);
        EXPECT_EQ(platform.trace[0].lba, known.lba);
        EXPECT_EQ(platform.trace[0].data, known.sector);
    }
}

TEST_P(LibraryOnTheWire, TheFramedCommandIsTheKnownOne) {
    SetVendorIDToUserDefinedSetting(XQProtocol::kSignatureSATA_A);
    g_SeqID = known::kCommandSequence;
    _STATUS_SECTOR status;
    // An ordinary drive leaves the command unanswered; what counts is the sector written.
    EXPECT_EQ(GetSATAPortInfo("disk", known::kCommandPort, &status, true, false), 0);
    ASSERT_FALSE(platform.trace.empty());
    const Sector &written = platform.trace[0].data;
    ASSERT_EQ(written.size(), sectorSize);
    EXPECT_EQ(Sector(written.begin(), written.begin() + 512), KnownScrambledCommand());
    // Past the first 512 bytes the request is zero, so the sector carries the bare keystream there.
    for (const known::KeystreamWord &word : known::kKeystream) {
        if (4 * word.position >= 512 && 4 * word.position < sectorSize) {
            EXPECT_EQ(LEDataToDWORD(&written[4 * word.position]), word.key) << "word " << word.position;
        }
    }
}

// ---- The simulated firmware -------------------------------------------------------------------------

// The firmware of each chip takes the known handshake sector of its own form, written where it names,
// as its step, and nothing else: not the other form, not the extended form written elsewhere.
TEST(KnownAnswers, FirmwareTakesTheKnownHandshakeSectorsOfItsForm) {
    for (uint32_t sectorSize : {512u, 4096u}) {
        for (const ChipForm &chip : kChipForms) {
            SCOPED_TRACE(std::string(chip.name) + " " + std::to_string(sectorSize));
            const xqsim::Firmware firmware(chip.chip, nullptr);
            for (plain::Form form : {plain::Form::Basic, plain::Form::Extended}) {
                const KnownHandshake known = KnownHandshakeOf(form, sectorSize);
                const int expected = form == chip.form ? known.step : -1;
                EXPECT_EQ(firmware.HandshakeStep(known.sector.data(), sectorSize, known.lba), expected);
                const int elsewhere = form == chip.form && form == plain::Form::Basic ? known.step : -1;
                EXPECT_EQ(firmware.HandshakeStep(known.sector.data(), sectorSize, known.lba + 1), elsewhere);
            }
        }
    }
}

// The firmware of chip A executes the known command sector, hands its handler exactly the framed
// request, and answers with a sector that the plain rendering descrambles and finds whole.
TEST(KnownAnswers, FirmwareAnswersTheKnownCommand) {
    constexpr uint64_t kLBA = 4000;
    xqsim::SimPlatform platform;
    xqsim::Drive &drive = platform.AddDrive("ctl", 1 << 16);
    Sector seen;
    drive.AttachFirmware(std::make_unique<xqsim::Firmware>(
        CHIP_SATA_A, [&seen](const uint8_t *request, uint8_t *response, uint32_t size, uint64_t) {
            seen.assign(request, request + size);
            response[12] = 0x5A;
            return uint8_t{0};
        }));
    for (int step : {2, 3, 0, 1})
        drive.TransferWrite(kLBA, plain::HandshakeSector(plain::Form::Basic, step, kLBA, 512).data());
    ASSERT_TRUE(drive.GetFirmware()->ChannelOpen());

    drive.TransferWrite(kLBA, known::kScrambledCommand);
    EXPECT_EQ(seen, WithCRC(UnframedKnownCommand(), known::kCommandCRC));
    Sector answer(512);
    drive.TransferRead(kLBA, answer.data());
    answer = plain::Scrambled(answer);
    EXPECT_EQ(plain::SectorCrc(answer.data()), plain::Word(&answer[508]));
    EXPECT_EQ(plain::Word(&answer[0]), XQProtocol::kSignatureSATA_A);
    EXPECT_EQ(plain::Word(&answer[4]), known::kCommandSequence);
    EXPECT_EQ(answer[9], known::kCommandCode);
    EXPECT_EQ(answer[10], known::kCommandSubCode);
    EXPECT_EQ(answer[11], 0);
    EXPECT_EQ(answer[12], 0x5A);
}

// Another chip's firmware is not addressed by chip A's signature: the known command is storage there.
TEST(KnownAnswers, FirmwareOfAnotherChipStoresTheKnownCommand) {
    constexpr uint64_t kLBA = 4000;
    xqsim::SimPlatform platform;
    xqsim::Drive &drive = platform.AddDrive("ctl", 1 << 16);
    drive.AttachFirmware(std::make_unique<xqsim::Firmware>(CHIP_SATA_B, nullptr));
    for (int step : {2, 3, 0, 1})
        drive.TransferWrite(kLBA, plain::HandshakeSector(plain::Form::Basic, step, kLBA, 512).data());
    ASSERT_TRUE(drive.GetFirmware()->ChannelOpen());
    drive.TransferWrite(kLBA, known::kScrambledCommand);
    EXPECT_EQ(drive.SectorBytes(kLBA), KnownScrambledCommand());
    EXPECT_EQ(drive.GetFirmware()->CommandsExecuted(), 0u);
}

// The shared statement of what each chip expects agrees with the system's chip table.
TEST(KnownAnswers, SharedChipConstantsAreTheSystemsChipTable) {
    for (const ChipForm &chip : kChipForms) {
        SCOPED_TRACE(chip.name);
        EXPECT_EQ(XQProtocol::HandshakeFormOf(chip.chip) == XQProtocol::HandshakeForm::Extended,
                  chip.form == plain::Form::Extended);
        const uint32_t signature = XQProtocol::ChipSignatureOf(chip.chip);
        const uint16_t vendor = chip.chip == CHIP_NVME_A ? XQProtocol::kVendorNVMe : XQProtocol::kVendorSATA;
        EXPECT_EQ(signature >> 16, vendor);
        EXPECT_EQ(xqsim::Firmware(chip.chip, nullptr).Signature(), signature);
    }
    EXPECT_EQ(XQProtocol::ChipSignatureOf(CHIP_UNSET), 0u);
    EXPECT_EQ(XQProtocol::HandshakeFormOf(static_cast<_XQChipType>(7)), XQProtocol::HandshakeForm::Basic);
}

}  // namespace
