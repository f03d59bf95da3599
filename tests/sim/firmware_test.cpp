// The firmware's sector protocol, driven through the simulated platform the way the library drives a
// controller: handshake sectors and scrambled command sectors written to one sector and read back.
// Handshake sectors are built by the plain rendering of the protocol and command sectors from the byte
// helpers, CRC and scrambler alone, so that each field can be spoiled on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codehelp.h"
#include "firmware.h"
#include "firmware_constants.h"
#include "plain_protocol.h"
#include "sim_platform.h"

#if __has_include("handshake.h")
#include "chip_table.h"
#include "command_exchange.h"
#include "controller_table.h"
#include "handshake.h"
// Defined when the library's handshake header can be found. The two tests that drive the firmware
// with the library's own code depend on it; the rest of the tests build without it.
#define XQ_HAVE_LIBRARY_HANDSHAKE 1
#endif

namespace {

using xqsim::Drive;
using xqsim::Firmware;
using xqsim::SimPlatform;
using Sector = std::vector<uint8_t>;

// The sector that most tests use as the channel. It has to lie within the 65536 sectors of the
// fixture's drive.
constexpr uint64_t kChannel = 100;

// Handshake sectors come from the plain rendering of the protocol, not from the library's builder.
void Seal(Sector &s) { plain::SealHandshake(s); }
// Recomputes only the CRC, so that a change of the checksum word stands.
void Restamp(Sector &s) { plain::PutWord(plain::SectorCrc(s.data()), &s[508]); }

// The chip decides which of the two forms is built. The LBA has to be the sector written to in the
// extended form, where the firmware checks it.
Sector HandshakeSector(_XQChipType chip, int step, uint64_t lba, uint32_t sectorSize) {
    return plain::HandshakeSector(plain::FormOfChip(chip), step, lba, sectorSize);
}

bool Extended(_XQChipType chip) { return plain::FormOfChip(chip) == plain::Form::Extended; }

// A framed request, not yet scrambled.
Sector Request(uint32_t signature, uint32_t sequence, uint8_t code, uint8_t subCode, uint32_t sectorSize,
               uint8_t payloadByte = 0) {
    // Signature at byte 0, sequence at 4, code and sub-code at 9 and 10, payload from 12 on. Byte
    // 11 is where an answer has its status; the request holds 0xFF there, so one that is merely
    // read back cannot pass for an answer with status 0.
    Sector s(sectorSize, 0);
    DWORDToLEData(signature, s.data());
    DWORDToLEData(sequence, s.data() + 4);
    s[9] = code;
    s[10] = subCode;
    s[11] = 0xFF;
    s[12] = payloadByte;
    // Has to come last, as the CRC at byte 508 is computed over the fields set above. A field
    // changed later needs a new stamp or makes the request invalid.
    StampSectorCRC(s.data());
    return s;
}

// Scrambling twice gives the plain data back, so the same helper also descrambles answers. It
// works in place on its own copy and leaves the caller's sector plain.
Sector Scrambled(Sector s) {
    ScrambleData(s.data(), s.data(), static_cast<uint32_t>(s.size()));
    return s;
}

struct Setup {
    _XQChipType chip;
    uint32_t sectorSize;
};

// Indexes the names by the chip's enum value, so the order here has to follow _XQChipType.
// GoogleTest wants unique names of letters, digits and underscores, hence for example SataB_4096.
std::string SetupName(const ::testing::TestParamInfo<Setup> &info) {
    const char *chips[] = {"SataA", "SataB", "SataC", "NvmeA"};
    return std::string(chips[info.param.chip]) + "_" + std::to_string(info.param.sectorSize);
}

class FirmwareTest : public ::testing::TestWithParam<Setup> {
protected:
    void SetUp() override {
        InitCRC32Table();
        platform.SetTraceLimit(SimPlatform::kTraceUnlimited);
        chip = GetParam().chip;
        sectorSize = GetParam().sectorSize;
        drive = &platform.AddDrive("ctl", 1 << 16, sectorSize);
        drive->AttachFirmware(
            std::make_unique<Firmware>(chip, [this](const uint8_t *req, uint8_t *resp, uint32_t size, uint64_t) {
                ++handled;
                lastRequest.assign(req, req + size);
                resp[12] = static_cast<uint8_t>(req[12] + 1);  // the answer depends on the request
                resp[507] = 0xAB;
                return handlerStatus;
            }));
        fw = drive->GetFirmware();
        const XQ_PLATFORM *t = platform.Table();
        ASSERT_TRUE(t->Open(t->Context, "ctl", &handle));
    }

    // Moves one whole sector. The table takes a byte offset, so sector 100 of a drive with
    // 4096-byte sectors is at 409600.
    void Write(uint64_t lba, const Sector &s) {
        const XQ_PLATFORM *t = platform.Table();
        uint32_t moved = 0;
        ASSERT_TRUE(t->Write(t->Context, handle, lba * sectorSize, s.data(), sectorSize, &moved));
    }
    Sector Read(uint64_t lba) {
        const XQ_PLATFORM *t = platform.Table();
        Sector s(sectorSize);
        uint32_t moved = 0;
        // EXPECT and not ASSERT, as the fatal form can be used only in functions that return void.
        EXPECT_TRUE(t->Read(t->Context, handle, lba * sectorSize, s.data(), sectorSize, &moved));
        return s;
    }
    void Steps(const std::vector<int> &steps, uint64_t lba = kChannel) {
        for (int step : steps) Write(lba, HandshakeSector(chip, step, lba, sectorSize));
    }
    void Open(uint64_t lba = kChannel) {
        // Steps 2, 3, 0, 1 in this order open the channel; 2 and 3 alone close it.
        Steps({2, 3, 0, 1}, lba);
        ASSERT_TRUE(fw->ChannelOpen());
    }
    // Uses the firmware's own signature, without which the request would be taken for ordinary
    // data.
    Sector Req(uint32_t sequence, uint8_t payloadByte = 0) {
        return Request(fw->Signature(), sequence, 0x01, 0x02, sectorSize, payloadByte);
    }
    // Writes a request and reads the descrambled answer back.
    Sector Exchange(const Sector &request, uint64_t lba = kChannel) {
        Write(lba, Scrambled(request));
        return Scrambled(Read(lba));
    }

    SimPlatform platform;
    _XQChipType chip = CHIP_SATA_A;
    uint32_t sectorSize = 512;
    Drive *drive = nullptr;
    Firmware *fw = nullptr;
    XQDriveHandle handle = -1;
    int handled = 0;
    // What the handler returns. Tests change it after the set-up, and the change takes effect
    // because the handler reads it through this.
    uint8_t handlerStatus = 0;
    Sector lastRequest;
};

// Covers both sector sizes and both handshake forms: SATA_A uses the basic form and SATA_C the
// extended one. With 4096 bytes the part of the sector past the first 512 is tested too.
INSTANTIATE_TEST_SUITE_P(Chips, FirmwareTest,
                         ::testing::Values(Setup{CHIP_SATA_A, 512}, Setup{CHIP_SATA_B, 4096}, Setup{CHIP_SATA_C, 512},
                                           Setup{CHIP_NVME_A, 4096}),
                         SetupName);

// Sequences of handshake writes at the channel sector: a digit is a step, 'x' an ordinary write in
// between, '@' the following steps go to another sector.
TEST_P(FirmwareTest, OnlyTheWholeOpeningSequenceOpensAndTwoThreeCloses) {
    struct Case {
        const char *sequence;
        bool open;
    } cases[] = {
        {"2301", true},   {"301", false},     {"230", false},    {"201", false},      {"2310", false},
        {"01", false},    {"12301", true},    {"230123", false}, {"23012301", true},  {"2301x", true},
        {"23x01", false}, {"2301@23", false}, {"23@01", false},  {"2301@2301", true}, {"22301", true},
        {"0123", false},  {"2301x23", false}, {"23013", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sequence);
        SimPlatform local;
        Drive &d = local.AddDrive("ctl", 1 << 16, sectorSize);
        d.AttachFirmware(std::make_unique<Firmware>(chip, nullptr));
        uint64_t lba = kChannel;
        for (const char *p = c.sequence; *p != '\0'; ++p) {
            if (*p == '@') {
                lba += 7;
            } else if (*p == 'x') {
                d.TransferWrite(lba, Sector(sectorSize, 0x5A).data());
            } else {
                d.TransferWrite(lba, HandshakeSector(chip, *p - '0', lba, sectorSize).data());
            }
        }
        EXPECT_EQ(d.GetFirmware()->ChannelOpen(), c.open);
        if (c.open) {
            EXPECT_EQ(d.GetFirmware()->ChannelLBA(), lba);
        }
    }
}

// A handshake sector is recognised and still stored like any other, so reading it back gives the
// same bytes and no answer.
TEST_P(FirmwareTest, HandshakeSectorsAreStoredAndCounted) {
    Sector step2 = HandshakeSector(chip, 2, kChannel, sectorSize);
    Write(kChannel, step2);
    EXPECT_EQ(Read(kChannel), step2);
    EXPECT_EQ(fw->HandshakesSeen(), 1u);
}

TEST_P(FirmwareTest, AnswersACommandAtTheChannelSectorWithAFramedScrambledResponse) {
    Open();
    // The payload byte 41 has to come back as 42, and the sequence has four different bytes so
    // that a wrong byte order in the echo would show.
    const Sector request = Req(0x1234567, 41);
    Write(kChannel, Scrambled(request));
    const Sector raw = Read(kChannel);
    const Sector answer = Scrambled(raw);

    EXPECT_EQ(handled, 1);
    EXPECT_EQ(lastRequest, request) << "the handler sees the descrambled request";
    EXPECT_EQ(LEDataToDWORD(answer.data()), fw->Signature());
    EXPECT_EQ(LEDataToDWORD(answer.data() + 4), 0x1234567u);
    EXPECT_EQ(answer[8], 0);
    EXPECT_EQ(answer[9], 0x01);
    EXPECT_EQ(answer[10], 0x02);
    EXPECT_EQ(answer[11], 0);
    EXPECT_EQ(answer[12], 42);
    EXPECT_EQ(answer[507], 0xAB);
    EXPECT_EQ(LEDataToDWORD(answer.data() + 508), ComputeSectorCRC(answer.data()));
    // The answer occupies 512 bytes; the rest of a larger sector is zero once descrambled. With
    // 512-byte sectors both sides are empty.
    EXPECT_EQ(Sector(answer.begin() + 512, answer.end()), Sector(sectorSize - 512, 0));
    EXPECT_EQ(drive->SectorBytes(kChannel), raw) << "the answer is the sector's content";
    EXPECT_EQ(fw->CommandsExecuted(), 1u);

    // The trace shows the bytes as they crossed the table.
    ASSERT_GE(platform.trace.size(), 2u);
    // The last two entries are the write of the request and the read of the answer. Both hold the
    // scrambled form, because the trace is taken at the table and not inside the firmware.
    EXPECT_EQ(platform.trace[platform.trace.size() - 2].data, Scrambled(request));
    EXPECT_EQ(platform.trace.back().data, raw);

    handlerStatus = 9;
    EXPECT_EQ(Exchange(Req(5))[11], 9) << "the handler's refusal is the status byte";
}

TEST_P(FirmwareTest, WhatIsNotACommandOfThisControllerIsStorage) {
    // Picks a signature that exists but belongs to another chip, whichever chip is being tested.
    const uint32_t otherSignature =
        fw->Signature() == XQProtocol::kSignatureNVMe_A ? XQProtocol::kSignatureSATA_A : XQProtocol::kSignatureNVMe_A;
    Sector badCRC = Req(3);
    // Changed after the stamp, so the CRC itself is wrong while the fields before it are right.
    badCRC[508] ^= 1;
    struct Case {
        const char *what;
        bool openFirst;
        uint64_t lba;
        Sector sector;
    } cases[] = {
        {"channel closed", false, kChannel, Scrambled(Req(1))},
        {"other sector", true, kChannel + 1, Scrambled(Req(1))},
        {"other chip's signature", true, kChannel, Scrambled(Request(otherSignature, 1, 1, 2, sectorSize))},
        {"wrong CRC", true, kChannel, Scrambled(badCRC)},
        {"not scrambled", true, kChannel, Req(1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing in this loop closes the channel again, so the case that needs it closed has to
        // stay first in the table.
        if (c.openFirst) Open();
        Write(c.lba, c.sector);
        EXPECT_EQ(Read(c.lba), c.sector) << "reads back unchanged: the library sees no answer";
    }
    EXPECT_EQ(handled, 0);
    // The handler was not called and the firmware counted nothing, so the unchanged sectors are
    // not commands carried out in silence.
    EXPECT_EQ(fw->CommandsExecuted(), 0u);
}

TEST_P(FirmwareTest, ClosingSequenceEndsTheAnswers) {
    Open();
    EXPECT_EQ(Exchange(Req(1))[11], 0);
    Steps({2, 3});
    EXPECT_FALSE(fw->ChannelOpen());
    // After the closing the same kind of request is plain data: it reads back as written, and the
    // handler count stays at the one command from before.
    Write(kChannel, Scrambled(Req(2)));
    EXPECT_EQ(Read(kChannel), Scrambled(Req(2)));
    EXPECT_EQ(handled, 1);
}

// The firmware does not recognise a repeated sequence number: the same request written twice runs
// the handler twice. A command that must not run twice therefore cannot rely on its sequence
// number here.
TEST_P(FirmwareTest, EveryWriteOfARequestIsAnsweredAfresh) {
    Open();
    EXPECT_EQ(Exchange(Req(8, 1))[12], 2);
    EXPECT_EQ(Exchange(Req(8, 1))[12], 2);
    EXPECT_EQ(handled, 2);
}

// A handshake sector with one field spoiled (checksum and CRC made right again unless the field is one
// of them) does not count: the sequence it belongs to does not open the channel.
TEST_P(FirmwareTest, SpoiledHandshakeSectorsAreIgnored) {
    const bool extended = Extended(chip);
    const _XQChipType otherForm = extended ? CHIP_SATA_A : CHIP_SATA_C;
    struct Case {
        const char *what;
        std::function<void(Sector &)> spoil;
        bool applies;
    } cases[] = {
        {"signature",
         [](Sector &s) {
             s[0] ^= 1;
             Seal(s);
         },
         true},
        {"step code",
         [](Sector &s) {
             s[5] ^= 0x10;
             Seal(s);
         },
         true},
        {"checksum",
         [](Sector &s) {
             s[504] ^= 1;
             Restamp(s);
         },
         true},
        {"checksummed word",
         [](Sector &s) {
             s[40] ^= 1;
             Restamp(s);
         },
         true},
        {"CRC", [](Sector &s) { s[511] ^= 0x80; }, true},
        {"byte past the first 512", [](Sector &s) { s.back() = 1; }, sectorSize > 512},
        {"LBA field",
         [](Sector &s) {
             s[24] ^= 1;
             Seal(s);
         },
         extended},
        {"constant word 1",
         [](Sector &s) {
             s[8] ^= 1;
             Seal(s);
         },
         extended},
        {"constant word 5",
         [](Sector &s) {
             s[35] ^= 1;
             Seal(s);
         },
         extended},
        {"bytes 8 to 15",
         [](Sector &s) {
             s[12] = 1;
             Seal(s);
         },
         !extended},
        {"the other form", [&](Sector &s) { s = HandshakeSector(otherForm, 0, kChannel, sectorSize); }, true},
    };
    for (const Case &c : cases) {
        if (!c.applies) continue;
        SCOPED_TRACE(c.what);
        Sector spoiled = HandshakeSector(chip, 0, kChannel, sectorSize);
        c.spoil(spoiled);
        const uint64_t seen = fw->HandshakesSeen();
        Steps({2, 3});
        Write(kChannel, spoiled);
        Steps({1});
        EXPECT_FALSE(fw->ChannelOpen());
        EXPECT_EQ(fw->HandshakesSeen(), seen + 3);
        Steps({2, 3, 0, 1});
        EXPECT_TRUE(fw->ChannelOpen()) << "the unspoiled sequence still opens";
        Steps({2, 3});
    }
}

// Every byte of a handshake sector belongs to its pattern, the counting fill and the zero bytes past
// the first 512 included: one wrong byte anywhere (with the checksum word and the CRC made right again
// where they cover it) makes the sector ordinary storage, and its sequence does not open the channel.
TEST_P(FirmwareTest, OneWrongByteAnywhereMakesAHandshakeSectorStorage) {
    platform.SetTraceLimit(0);  // thousands of sectors; the trace is not what this test reads
    const Sector valid = HandshakeSector(chip, 0, kChannel, sectorSize);
    std::vector<uint32_t> taken;
    for (uint32_t offset = 0; offset < sectorSize; ++offset) {
        Sector spoiled = valid;
        // Flips a single bit, a different one from offset to offset, so the byte is certain to be
        // wrong.
        spoiled[offset] ^= static_cast<uint8_t>(1u << (offset % 8));
        // Bytes 0 to 503 get a new checksum and CRC, so that the pattern alone can give the sector
        // away. For the checksum word at 504 to 507 just the CRC is renewed, as Seal would undo
        // the change. From 508 on nothing is repaired: that is the CRC itself or the zero bytes
        // behind it.
        if (offset < 504) {
            Seal(spoiled);
        } else if (offset < 508) {
            Restamp(spoiled);
        }
        const uint64_t seen = fw->HandshakesSeen();
        Steps({2, 3});
        Write(kChannel, spoiled);
        // Read before step 1 is written, because that step goes to the same sector and replaces
        // the content.
        const bool stored = Read(kChannel) == spoiled;
        Steps({1});
        // Offsets are collected and compared once after the loop, so a failure lists them together
        // instead of ending at the first.
        if (!stored || fw->ChannelOpen() || fw->HandshakesSeen() != seen + 3) taken.push_back(offset);
        Steps({2, 3});
    }
    EXPECT_EQ(taken, std::vector<uint32_t>{}) << "offsets whose wrong byte still made a handshake";
    // The counterpart to the loop: the same writes with the valid sector do open the channel.
    // Without it, a channel that opens for nobody would pass.
    Steps({2, 3});
    Write(kChannel, valid);
    Steps({1});
    EXPECT_TRUE(fw->ChannelOpen()) << "the sector itself is a handshake";
}

TEST_P(FirmwareTest, HandshakeNamingAnotherSectorIsIgnoredInTheExtendedForm) {
    Sector elsewhere[4];
    // The sectors are correct in themselves but name sector 101, while they are written to sector
    // 100.
    for (int step = 0; step < 4; ++step) elsewhere[step] = HandshakeSector(chip, step, kChannel + 1, sectorSize);
    for (int step : {2, 3, 0, 1}) Write(kChannel, elsewhere[step]);
    // The basic form carries no LBA, so it opens wherever it is written.
    EXPECT_EQ(fw->ChannelOpen(), !Extended(chip));
}

TEST_P(FirmwareTest, BusyAnswersPrecedeTheAnswerOfEveryWrite) {
    fw->knobs.busyReads = 3;
    Open();
    const Sector request = Req(77, 4);
    for (int write = 0; write < 2; ++write) {
        SCOPED_TRACE(write == 0 ? "first write" : "written again");
        // The second round writes the identical request and has to meet three busy answers again,
        // so the count starts over with each write and is not used up by the first.
        Write(kChannel, Scrambled(request));
        for (int read = 0; read < 3; ++read) {
            Sector busy = Scrambled(Read(kChannel));
            // A busy answer is a complete frame with echo, codes and CRC; it differs from the
            // final one in its status.
            EXPECT_EQ(busy[11], xqsim::kStatusBusy);
            EXPECT_EQ(LEDataToDWORD(busy.data() + 4), 77u);
            EXPECT_EQ(busy[9], 0x01);
            EXPECT_EQ(busy[10], 0x02);
            EXPECT_EQ(LEDataToDWORD(busy.data() + 508), ComputeSectorCRC(busy.data()));
        }
        Sector answer = Scrambled(Read(kChannel));
        EXPECT_EQ(answer[11], 0);
        EXPECT_EQ(answer[12], 5);
        // Reading does not use up the answer; it stays until the sector is written again.
        EXPECT_EQ(Scrambled(Read(kChannel))[11], 0) << "the answer stays";
    }
}

// Busy answers aimed at one command by its code, sub-code and payload bytes: only the writes that carry
// them are answered busy, for the reads and the writes given; every other write, and a matching one
// while the entry passes or once it is used up, gets the protocol-wide setting.
TEST_P(FirmwareTest, BusyAnswersAimedAtOneCommandByItsRequestBytes) {
    fw->knobs.busyReads = 1;
    // The entry matches code 1, sub-code 2, byte 12 equal to 9 and byte 13 equal to 0. It lets one
    // matching write pass and then gives the next two writes four busy reads each.
    fw->knobs.busyCommands.push_back({{0x01, 0x02}, 4, 1, 2, {{12, 9}, {13, 0}}});
    // This entry names no payload bytes and would fit the same command as well. The first match
    // decides: a write with byte 9 gets the protocol-wide 1 while the first entry passes or is
    // used up, not the 6 given here. A write with byte 8 misses the first entry and gets 6.
    fw->knobs.busyCommands.push_back({{0x01, 0x02}, 6, 0, xqsim::CommandBusy::kForever, {}});
    Open();
    struct Case {
        const char *what;
        uint8_t code, subCode, payloadByte;
        uint32_t busyReads;
    } cases[] = {
        {"matching, passed", 0x01, 0x02, 9, 1},
        {"other sub-code", 0x01, 0x03, 9, 1},
        {"other code", 0x02, 0x02, 9, 1},
        {"matching", 0x01, 0x02, 9, 4},
        {"matching, written again", 0x01, 0x02, 9, 4},
        {"matching, used up", 0x01, 0x02, 9, 1},
        {"the same command with another payload byte", 0x01, 0x02, 8, 6},
        {"another sub-code with that byte", 0x01, 0x04, 8, 1},
    };
    uint32_t sequence = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Sector request = Request(fw->Signature(), sequence++, c.code, c.subCode, sectorSize, c.payloadByte);
        Write(kChannel, Scrambled(request));
        // The loop below counts busy answers up to 20, so a command that stays busy without end
        // fails the comparison instead of hanging the test.
        uint32_t busy = 0;
        while (busy < 20 && Scrambled(Read(kChannel))[11] == xqsim::kStatusBusy) ++busy;
        EXPECT_EQ(busy, c.busyReads);
    }
    // times counts down with the writes served, from 2 to 0. An entry set to kForever keeps its
    // value.
    EXPECT_EQ(fw->knobs.busyCommands[0].times, 0u);
    EXPECT_EQ(fw->knobs.busyCommands[1].times, xqsim::CommandBusy::kForever);
}

TEST_P(FirmwareTest, WrongEchoForTheNextWritesThenTheRightOne) {
    fw->knobs.wrongEchoWrites = 2;
    Open();
    for (int write = 0; write < 3; ++write) {
        SCOPED_TRACE(write);
        Sector answer = Exchange(Req(500));
        // Writes 0 and 1 are to be echoed wrongly and write 2 rightly. Codes and CRC are correct
        // each time, so the sequence number is what a reader has to look at to notice.
        EXPECT_EQ(LEDataToDWORD(answer.data() + 4) == 500u, write == 2);
        EXPECT_EQ(answer[9], 0x01);
        EXPECT_EQ(LEDataToDWORD(answer.data() + 508), ComputeSectorCRC(answer.data()));
    }
    EXPECT_EQ(handled, 1) << "a wrongly echoed command is not carried out";
    EXPECT_EQ(fw->knobs.wrongEchoWrites, 0u);
}

TEST_P(FirmwareTest, RefuseNoAnswerNeverOpensNeverCloses) {
    // From here on the handler is bypassed: the answer carries this status and the right echo, but
    // the command is not carried out. The value -1 below turns the knob off again.
    fw->knobs.refuseStatus = 0x21;
    Open();
    Sector refused = Exchange(Req(1));
    EXPECT_EQ(refused[11], 0x21);
    EXPECT_EQ(LEDataToDWORD(refused.data() + 4), 1u);
    EXPECT_EQ(handled, 0);
    fw->knobs.refuseStatus = -1;

    // With this knob the request stays in the sector as written, just as if the channel were
    // closed.
    fw->knobs.noAnswer = true;
    Write(kChannel, Scrambled(Req(2)));
    EXPECT_EQ(Read(kChannel), Scrambled(Req(2)));
    fw->knobs.noAnswer = false;

    fw->knobs.neverCloses = true;
    // The firmware sees the closing steps but keeps the channel open, and request 3 is still
    // answered. The steps have to be written again once the knob is off, since the earlier ones do
    // not take effect later.
    Steps({2, 3});
    EXPECT_TRUE(fw->ChannelOpen());
    EXPECT_EQ(Exchange(Req(3))[11], 0);
    fw->knobs.neverCloses = false;
    Steps({2, 3});
    EXPECT_FALSE(fw->ChannelOpen());

    fw->knobs.neverOpens = true;
    Steps({2, 3, 0, 1});
    EXPECT_FALSE(fw->ChannelOpen());
    // Request 3 alone reached the handler; the refused one and the unanswered one did not.
    EXPECT_EQ(handled, 1);
}

#ifdef XQ_HAVE_LIBRARY_HANDSHAKE
// Both sides of the protocol agree: the library's own handshake sectors open and close the channel.
TEST_P(FirmwareTest, TheLibrarysHandshakeSectorsOpenAndCloseTheChannel) {
    // Directs the library's disk access to the simulated platform. The handle, sector size and
    // channel sector are then given by hand, in place of a discovery.
    platform.Install();
    SetChipType(chip);
    SetDeviceHandleToUserDefinedSetting(&handle);
    SetSectorSizeToUserDefinedSetting(sectorSize);
    SetFreeSectorToUserDefinedSetting(kChannel);
    // The library's builder goes through the same order as the fixture's Open, this time without
    // the plain rendering, so the two are checked against one firmware.
    for (uint8_t step : {2, 3, 0, 1}) EXPECT_TRUE(HandShakeCmd("ctl", step, true));
    EXPECT_TRUE(fw->ChannelOpen());
    EXPECT_EQ(fw->ChannelLBA(), kChannel);
    for (uint8_t step : {2, 3}) EXPECT_TRUE(HandShakeCmd("ctl", step, true));
    EXPECT_FALSE(fw->ChannelOpen());
    // These settings belong to the library and outlast the test, so the handle and the chip type
    // are reset for the tests that follow.
    SetDeviceHandleToUserDefinedSetting(nullptr);
    SetChipType(CHIP_UNSET);
}

// One command kept busy through all the reads of one attempt makes the library write that command
// again, and only that one: the exchange of another port's command is untouched.
TEST_P(FirmwareTest, TheLibraryWritesAgainOnlyTheCommandKeptBusy) {
    platform.Install();
    SetChipType(chip);
    InitUserDefinedSetting();
    SetDeviceHandleToUserDefinedSetting(&handle);
    SetSectorSizeToUserDefinedSetting(sectorSize);
    SetFreeSectorToUserDefinedSetting(kChannel);
    // The library has to sign its requests with the signature this firmware answers to.
    SetVendorIDToUserDefinedSetting(fw->Signature());
    // The channel is opened by the fixture, so the writes counted below contain no handshake steps
    // of the library.
    Open();
    // Aimed at port 2 through payload byte 12. One write is kept busy for as many reads as the
    // library makes in one attempt, and then the entry is used up, so the second write is answered
    // at once.
    fw->knobs.busyCommands.push_back({{0x01, 0x02}, kBusyReadLimit, 0, 1, {{12, 2}}});
    for (uint8_t port : {1, 2}) {
        SCOPED_TRACE(int(port));
        // Leaves just the traffic of this port in the trace; otherwise the write for port 1 would
        // be counted for port 2 as well.
        platform.ClearTrace();
        uint8_t request[4096] = {}, response[4096] = {};
        request[9] = 0x01;
        request[10] = 0x02;
        request[12] = port;
        ASSERT_TRUE(RAIDCommand("ctl", request, response, true, false));
        EXPECT_EQ(response[12], port + 1);
        size_t writes = 0;
        for (const xqsim::TraceEntry &entry : platform.trace) writes += entry.write ? 1 : 0;
        // Port 1 needs one write. Port 2 needs two: the first is busy through kBusyReadLimit
        // reads, the second succeeds.
        EXPECT_EQ(writes, port == 2 ? 2u : 1u);
    }
    SetDeviceHandleToUserDefinedSetting(nullptr);
    SetChipType(CHIP_UNSET);
}
#endif

// Firmware without a handler still frames its answers with status 0 and the request's codes, which
// is enough for tests that need a responding controller but no behaviour behind it.
TEST(FirmwareEcho, AnEmptyHandlerAnswersEverythingWithAZeroPayload) {
    InitCRC32Table();
    SimPlatform platform;
    Drive &d = platform.AddDrive("ctl", 1000);
    d.AttachFirmware(std::make_unique<Firmware>(CHIP_SATA_B, nullptr));
    EXPECT_EQ(d.GetFirmware()->Signature(), XQProtocol::kSignatureSATA_B);
    EXPECT_EQ(d.GetFirmware()->ChipType(), CHIP_SATA_B);
    for (int step : {2, 3, 0, 1}) d.TransferWrite(50, HandshakeSector(CHIP_SATA_B, step, 50, 512).data());
    Sector request = Request(XQProtocol::kSignatureSATA_B, 9, 0x04, 0x07, 512, 0xEE);
    d.TransferWrite(50, Scrambled(request).data());
    Sector answer(512);
    d.TransferRead(50, answer.data());
    answer = Scrambled(answer);
    EXPECT_EQ(answer[11], 0);
    EXPECT_EQ(answer[9], 0x04);
    EXPECT_EQ(answer[10], 0x07);
    // Bytes 12 to 507, that is 508 - 12 = 496, are zero. The request carried 0xEE in byte 12, so
    // its payload has not been echoed.
    EXPECT_EQ(Sector(answer.begin() + 12, answer.begin() + 508), Sector(496, 0));
}

}  // namespace
