// The simulated serial NOR flash as a controller's flash command reaches it. Requests are built here
// byte by byte from the command's layout, so the model is checked against the layout and not against
// the library's command functions.
#include "flash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codehelp.h"
#include "controller.h"
#include "firmware.h"
#include "firmware_constants.h"
#include "machine.h"
#include "make_image.h"
#include "sim_platform.h"

namespace xqsim {
namespace {

// Instruction codes, placed at request byte 18. FlashRequest derives the rest of the form from
// them: the control word, the erase byte and the write enable pair. The fixture then sends the 512
// bytes through the controller, and the tests judge the status, the answer from byte 32 on, or the
// model's own state in controller.flash.
constexpr uint8_t kWRSR = 0x01, kPP = 0x02, kREAD = 0x03, kRDSR = 0x05, kCE = 0xC7;

// Starts as 512 zero bytes, so whatever a builder doesn't set goes out as zero.
struct Request {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(512, 0);
};

// A flash command request as the controller's flash command defines it.
Request FlashRequest(uint8_t instruction, uint8_t bank, uint16_t length = 0, uint32_t address = 0,
                     const std::vector<uint8_t> &data = {}) {
    Request r;
    uint8_t *b = r.bytes.data();
    b[9] = 0x04;
    b[10] = 0x01;
    b[12] = instruction == kCE ? 0x01 : 0x00;
    const uint16_t control = instruction == kWRSR   ? 0x0431
                             : instruction == kRDSR ? 0x0831
                             : instruction == kCE   ? 0x0031
                             : instruction == kREAD ? 0xE933
                                                    : 0xE533;
    b[16] = static_cast<uint8_t>(control);
    b[17] = static_cast<uint8_t>(control >> 8);
    b[18] = instruction;
    b[19] = bank;
    if (instruction == kWRSR || instruction == kCE || instruction == kPP) {
        b[20] = 0x01;
        b[22] = 0x06;
    }
    b[26] = static_cast<uint8_t>(length);
    b[27] = static_cast<uint8_t>(length >> 8);
    for (int i = 0; i < 4; ++i) b[28 + i] = static_cast<uint8_t>(address >> (8 * i));
    std::copy(data.begin(), data.end(), b + 32);
    return r;
}

class FlashTest : public ::testing::Test {
protected:
    // Runs one request through the controller; returns the status byte and keeps the answer.
    uint8_t Send(const Request &request) {
        // Clearing first keeps bytes of an earlier answer from passing for this one's. The clock
        // moves on by one with each request, so no two commands share a time.
        answer.assign(512, 0);
        return controller.Execute(request.bytes.data(), answer.data(), 512, ++now);
    }
    // The expectation is EXPECT and not ASSERT because gtest's ASSERT macros return without a
    // value, which only a void function allows. Every call is also one poll and so counts towards
    // the end of a busy period.
    uint8_t Status(uint8_t bank) {
        EXPECT_EQ(Send(FlashRequest(kRDSR, bank)), kStatusDone);
        return answer[32];
    }
    // Stops after 100 polls even if the chip is still busy, so a stuck chip can't hang the test.
    // It reports nothing in that case; the caller's next check has to show it.
    void WaitIdle(uint8_t bank) {
        for (int i = 0; i < 100 && (Status(bank) & kFlashStatusWIP) != 0; ++i) {
        }
    }
    // Erases the whole bank and polls until idle. Tests that look at the busy period itself send
    // the request directly, since this would use up the polls. A failed ASSERT leaves only this
    // helper, not the calling test.
    void Erase(uint8_t bank) {
        ASSERT_EQ(Send(FlashRequest(kCE, bank)), kStatusDone);
        WaitIdle(bank);
    }
    void Program(uint8_t bank, uint32_t address, const std::vector<uint8_t> &data) {
        ASSERT_EQ(Send(FlashRequest(kPP, bank, static_cast<uint16_t>(data.size()), address, data)), kStatusDone);
        WaitIdle(bank);
    }
    // Returns a copy, because the next Send overwrites answer.
    std::vector<uint8_t> Read(uint8_t bank, uint32_t address, uint16_t length) {
        EXPECT_EQ(Send(FlashRequest(kREAD, bank, length, address)), kStatusDone);
        return std::vector<uint8_t>(answer.begin() + 32, answer.begin() + 32 + length);
    }

    // gtest builds a new fixture for each test, so the knobs a test sets on controller.flash never
    // reach another one.
    Controller controller{CHIP_SATA_A};
    std::vector<uint8_t> answer;
    uint64_t now = 1000;
};

TEST_F(FlashTest, EraseSetsEveryByteAndProgramOnlyClearsBits) {
    // Puts zeros at 16 and 17 first, so that the erase has bits to set again within the range read
    // below.
    Program(0, 16, {0x00, 0x00});
    Erase(0);
    EXPECT_EQ(Read(0, 0, 464), std::vector<uint8_t>(464, 0xFF));
    Program(0, 16, {0xF0, 0x3C});
    // The second write is ANDed onto the first: 0xF0 & 0x0F = 0x00 and 0x3C & 0xF5 = 0x34. The
    // read starts one byte early and ends one late to show that the neighbours keep 0xFF.
    Program(0, 16, {0x0F, 0xF5});
    EXPECT_EQ(Read(0, 15, 4), (std::vector<uint8_t>{0xFF, 0x00, 0x34, 0xFF}));
    // The other bank is another chip: untouched.
    EXPECT_EQ(controller.flash.Byte(1, 16), 0xFF);
}

TEST_F(FlashTest, ProgramWrapsWithinItsPage) {
    Erase(1);
    std::vector<uint8_t> data(32);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    // Page 0x100 to 0x1FF has 16 bytes left from 0x1F0. Data bytes 0 to 15 fill them, bytes 16 to
    // 31 go on at 0x100, and 0x200 in the next page stays erased.
    Program(1, 0x1F0, data);
    EXPECT_EQ(controller.flash.Bytes(1, 0x1F0, 16), std::vector<uint8_t>(data.begin(), data.begin() + 16));
    EXPECT_EQ(controller.flash.Bytes(1, 0x100, 16), std::vector<uint8_t>(data.begin() + 16, data.end()));
    EXPECT_EQ(controller.flash.Byte(1, 0x200), 0xFF);
}

TEST_F(FlashTest, WriteInProgressStaysSetForTheConfiguredPolls) {
    controller.flash.erasePolls = 3;
    controller.flash.programPolls = 2;
    ASSERT_EQ(Send(FlashRequest(kCE, 0)), kStatusDone);
    std::vector<uint8_t> afterErase;
    // The value 3 is both bits set. With erasePolls at 3, three status reads show them and the
    // fourth finds both cleared together.
    for (int i = 0; i < 4; ++i) afterErase.push_back(Status(0) & (kFlashStatusWIP | kFlashStatusWEL));
    EXPECT_EQ(afterErase, (std::vector<uint8_t>{3, 3, 3, 0}));
    ASSERT_EQ(Send(FlashRequest(kPP, 0, 1, 0, {0x12})), kStatusDone);
    std::vector<uint8_t> afterProgram;
    for (int i = 0; i < 3; ++i) afterProgram.push_back(Status(0) & kFlashStatusWIP);
    EXPECT_EQ(afterProgram, (std::vector<uint8_t>{1, 1, 0}));
}

// A chip ignores a program or erase while it is busy or protected; the write enable that travels
// first is ignored while busy too.
TEST_F(FlashTest, BusyOrProtectedChipIgnoresEraseAndProgram) {
    controller.flash.programPolls = 1;
    Erase(0);
    ASSERT_EQ(Send(FlashRequest(kPP, 0, 1, 0, {0x00})), kStatusDone);
    // The controller still answers done, since the request is well formed; only the event's
    // applied flag and the unchanged byte 1 show that the chip ignored it.
    ASSERT_EQ(Send(FlashRequest(kPP, 0, 1, 1, {0x00})), kStatusDone);  // still busy with the first
    EXPECT_FALSE(controller.flash.events.back().applied);
    WaitIdle(0);
    EXPECT_EQ(Read(0, 0, 2), (std::vector<uint8_t>{0x00, 0xFF}));

    ASSERT_EQ(Send(FlashRequest(kWRSR, 0, 1, 0, {kFlashStatusProtect})), kStatusDone);
    // An exact match, so the busy and write enable bits are already clear on the first poll after
    // a status write.
    EXPECT_EQ(Status(0), kFlashStatusProtect);
    ASSERT_EQ(Send(FlashRequest(kCE, 0)), kStatusDone);
    EXPECT_FALSE(controller.flash.events.back().applied);
    EXPECT_EQ(Read(0, 0, 1), std::vector<uint8_t>{0x00});
    // Writing zero lifts the protection, after which the same erase takes effect.
    ASSERT_EQ(Send(FlashRequest(kWRSR, 0, 1, 0, {0x00})), kStatusDone);
    Erase(0);
    EXPECT_EQ(Read(0, 0, 1), std::vector<uint8_t>{0xFF});
}

// Requests that do not have the form of their instruction are refused, not guessed at.
TEST_F(FlashTest, MalformedRequestsAreRefused) {
    // Each case takes a request and overwrites one byte, so that a refusal can be put down to that
    // byte.
    struct Case {
        const char *what;
        Request request;
        uint32_t offset;
        uint8_t value;
    };
    const Case cases[] = {
        {"program without write enable first", FlashRequest(kPP, 0, 1, 0, {0}), 20, 0x00},
        {"erase without the erase byte", FlashRequest(kCE, 0), 12, 0x00},
        {"read with the program control word", FlashRequest(kREAD, 0, 4, 0), 16, 0x33},
        {"status read with a length", FlashRequest(kRDSR, 0), 26, 0x01},
        {"bank 2", FlashRequest(kRDSR, 0), 19, 0x02},
        {"unknown instruction", FlashRequest(kRDSR, 0), 18, 0x9F},
        {"read longer than the answer holds", FlashRequest(kREAD, 0, 475, 0), 26, 475 & 0xFF},
    };
    for (const Case &c : cases) {
        Request request = c.request;
        request.bytes[c.offset] = c.value;
        // A read already has 0x33 at byte 16, so it is byte 17 that turns 0xE933 into the program
        // word 0xE533. In the 475 case the overwrite changes nothing either: the length itself is
        // the error.
        if (c.offset == 16 && c.value == 0x33) request.bytes[17] = 0xE5;
        EXPECT_EQ(Send(request), kStatusRefused) << c.what;
    }
}

TEST_F(FlashTest, StuckBusyAndBadPageKnobs) {
    Erase(0);
    Program(0, 256, std::vector<uint8_t>(256, 0x42));
    // Armed, bank 0, address 300, one bad read. Address 300 stands for its whole page, 256 to 511,
    // so a read of 200 to 299 meets it without reaching 300. The page's first byte is read byte
    // 256 - 200 = 56 and comes back inverted, 0x42 as 0xBD. The second read is good again because
    // the count is used up.
    controller.flash.badPage = {true, 0, 300, 1};
    std::vector<uint8_t> wrong = Read(0, 200, 100);  // covers the page from its byte 0 (read byte 56)
    EXPECT_EQ(wrong[56], 0xBD);
    EXPECT_EQ(Read(0, 200, 100)[56], 0x42);

    controller.flash.stuckBusy = true;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Status(0) & kFlashStatusWIP, kFlashStatusWIP);
}

TEST_F(FlashTest, LoadIndexAnswersTheUpgradeQueryOnly) {
    controller.flash.loadIndex = 1;
    Request query;
    query.bytes[9] = 0x01;
    query.bytes[10] = 0x04;
    query.bytes[13] = 0x55;
    query.bytes[14] = 0xD7;
    query.bytes[15] = 0xFC;
    ASSERT_EQ(Send(query), kStatusDone);
    EXPECT_EQ(answer[13], 1);
    // The model keeps request bytes 12 to 15 of the query; byte 12 was left at zero.
    EXPECT_EQ(controller.flash.lastLoadIndexQuery, (std::array<uint8_t, 4>{0x00, 0x55, 0xD7, 0xFC}));
    query.bytes[14] = 0x00;
    EXPECT_EQ(Send(query), kStatusRefused);
}

// Faults aim at one instruction by its code at request byte 18.
TEST_F(FlashTest, FaultMatchedByInstruction) {
    CommandKey flash;
    ASSERT_TRUE(Controller::CommandByName("FlashInstruction", &flash));
    // Lets one matching request pass, then refuses one. Only requests with kPP at byte 18 count,
    // so the erase and the status polls in between don't use up the pass, and the third program
    // succeeds.
    controller.FailCommand(flash, {1, 1, kStatusRefused, {{18, kPP}}});
    Erase(0);
    EXPECT_EQ(Send(FlashRequest(kPP, 0, 1, 0, {0})), kStatusDone);
    WaitIdle(0);
    EXPECT_EQ(Send(FlashRequest(kPP, 0, 1, 1, {0})), kStatusRefused);
    EXPECT_EQ(Send(FlashRequest(kPP, 0, 1, 1, {0})), kStatusDone);
}

TEST_F(FlashTest, VersionFollowsACompleteFittingImageInTheBootBank) {
    controller.chipInfoWord = 0x00A7;
    controller.chipFlagWord = 0x0003;
    controller.chipValue = 0x100;
    std::vector<uint8_t> image = MakeFirmwareImage(ImageRecipeOf(controller, 700, 0x200));
    ASSERT_TRUE(ImageHeaderFits(image.data(), 0x00A7, 0x0003, XQProtocol::ChipSignatureOf(CHIP_SATA_A)));

    // Captures image by reference, so after image is replaced below the same lambda programs the
    // new one. It erases first because programming can't set bits back to one.
    auto programImage = [&](uint8_t bank, size_t pages) {
        Erase(bank);
        for (size_t p = 0; p < pages; ++p) {
            // 700 bytes take three pages, the last one cut short to bytes 512 to 699. Two pages
            // therefore leave the image incomplete.
            const size_t from = 256 * p, to = std::min(image.size(), from + 256);
            Program(bank, static_cast<uint32_t>(from), std::vector<uint8_t>(image.begin() + from, image.begin() + to));
        }
    };
    programImage(1, 3);  // not the bank it loads from
    EXPECT_EQ(controller.chipValue, 0x100u);
    programImage(0, 2);  // incomplete
    EXPECT_EQ(controller.chipValue, 0x100u);
    programImage(0, 3);
    EXPECT_EQ(controller.chipValue, 0x200u);

    // A header for another chip is not taken.
    image = MakeFirmwareImage({0x00A7, 0x0003, XQProtocol::ChipSignatureOf(CHIP_SATA_B), 700, 0x300});
    programImage(0, 3);
    EXPECT_EQ(controller.chipValue, 0x200u);
}

// Each checked header field, changed alone, makes the header unfit; the fields left unchecked do not.
TEST(FirmwareImage, HeaderFieldsThatTheBootLoaderChecks) {
    const FirmwareImageRecipe recipe{0x12345678, 0x0001, XQProtocol::ChipSignatureOf(CHIP_NVME_A), 96, 7};
    const std::vector<uint8_t> image = MakeFirmwareImage(recipe);
    ASSERT_EQ(image.size(), 96u);
    EXPECT_EQ(LEDataToWORD(image.data()), XQProtocol::kImageMakerIdentifier);
    EXPECT_EQ(image[4], XQProtocol::kImageFormatBase + 1);
    ASSERT_TRUE(ImageHeaderFits(image.data(), recipe.chipInfoWord, recipe.chipFlagWord, recipe.signature));
    for (uint32_t offset = 0; offset < 96; ++offset) {
        std::vector<uint8_t> changed = image;
        // Flipping one bit guarantees a changed value whatever the byte held. Each round starts
        // from a fresh copy, so only one byte differs at a time.
        changed[offset] ^= 0x01;
        const bool checked = offset <= 7 || offset == 11 || offset == 14 || offset == 15 || offset >= 92;
        EXPECT_EQ(ImageHeaderFits(changed.data(), recipe.chipInfoWord, recipe.chipFlagWord, recipe.signature), !checked)
            << "header byte " << offset;
    }
    // One byte less than the 96-byte header gives an empty result instead of a cut-off image.
    EXPECT_TRUE(MakeFirmwareImage({0, 0, 0, 95, 0}).empty());
}

TEST(FirmwareImage, MakeImageCommandWritesAnImageForTheDescribedController) {
    const std::string path = ::testing::TempDir() + "xqsim_make_image_test.bin";
    const char *argv[] = {"make-image", "--drive", "sim1",     "--size",    "0x400",
                          "--version",  "9",       "--output", path.c_str()};
    std::FILE *sink = std::tmpfile();
    ASSERT_EQ(MakeImageCommand(static_cast<int>(std::size(argv)), argv, sink, sink), 0);
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());

    SimPlatform platform;
    BuildDefaultMachine(platform);
    const Controller *nvme = ControllerOf(platform, "sim1");
    ASSERT_NE(nvme, nullptr);
    ASSERT_EQ(image.size(), 0x400u);
    EXPECT_TRUE(ImageHeaderFits(image.data(), nvme->chipInfoWord, nvme->chipFlagWord,
                                XQProtocol::ChipSignatureOf(CHIP_NVME_A)));
    EXPECT_EQ(LEDataToDWORD(image.data() + kImageVersionOffset), 9u);

    const char *noController[] = {"make-image", "--drive", "sim2", "--size", "96", "--output", path.c_str()};
    EXPECT_EQ(MakeImageCommand(7, noController, sink, sink), 1);
    std::fclose(sink);
    // A size that is no image's says which way it is wrong.
    const std::pair<const char *, const char *> sizes[] = {
        {"95", "--size 95: smaller than the 96-byte image header"},
        {"4294967296", "--size 4294967296: too large: an image holds at most 4294967295 bytes"},
        {"99999999999999999999999", "too large"},
        {"12k", "--size 12k: not a number"},
    };
    for (const auto &[size, says] : sizes) {
        std::FILE *err = std::tmpfile();
        const char *wrong[] = {"make-image", "--size", size, "--output", path.c_str()};
        EXPECT_EQ(MakeImageCommand(5, wrong, err, err), 2) << size;
        std::rewind(err);
        std::string text;
        for (int c; (c = std::fgetc(err)) != EOF;) text += static_cast<char>(c);
        std::fclose(err);
        EXPECT_NE(text.find(says), std::string::npos) << text;
    }
}

TEST(FlashDescription, FlashSettingsAreReadCheckedAndWrittenBack) {
    const std::string machine = R"({"drives": [{"name": "c", "sectors": 4096, "controller": {"chip": "CHIP_SATA_A",
        "flash": {"bankSize": 65536, "erasePolls": 9, "programPolls": 2, "loadIndex": 1, "stuckBusy": true,
                  "badPage": {"bank": 1, "address": "0x200", "reads": 3}},
        "faults": [{"command": "FlashInstruction", "passes": 5, "times": 1, "match": [[18, 2]]}]}}]})";
    SimPlatform platform;
    std::string error;
    ASSERT_TRUE(LoadMachine(machine, platform, &error)) << error;
    const FlashModel &flash = ControllerOf(platform, "c")->flash;
    EXPECT_EQ(flash.bankSize, 65536u);
    EXPECT_EQ(flash.erasePolls, 9u);
    EXPECT_EQ(flash.programPolls, 2u);
    EXPECT_EQ(flash.loadIndex, 1);
    EXPECT_TRUE(flash.stuckBusy);
    EXPECT_TRUE(flash.badPage.armed);
    EXPECT_EQ(flash.badPage.bank, 1);
    EXPECT_EQ(flash.badPage.address, 0x200u);
    EXPECT_EQ(flash.badPage.reads, 3u);

    SimPlatform again;
    ASSERT_TRUE(LoadMachine(DescribeMachine(platform), again, &error)) << error;
    EXPECT_EQ(DescribeMachine(again), DescribeMachine(platform));

    const std::pair<const char *, const char *> bad[] = {
        {R"("flash": {"bankSize": 65535})", "$.drives[0].controller.flash.bankSize"},
        {R"("flash": {"bankSize": 2048})", "$.drives[0].controller.flash.bankSize"},
        {R"("flash": {"badPage": {"bank": 2, "address": 0}})", "$.drives[0].controller.flash.badPage.bank"},
        {R"("flash": {"badPage": {"bank": 0}})", "$.drives[0].controller.flash.badPage.address"},
        {R"("flash": {"badPage": {"address": 1048576}})", "$.drives[0].controller.flash.badPage.address"},
        {R"("flash": {"size": 4096})", "$.drives[0].controller.flash.size"},
    };
    for (const auto &[flashJson, path] : bad) {
        SimPlatform refused;
        const std::string text =
            std::string(R"({"drives": [{"name": "c", "sectors": 4096, "controller": {"chip": "CHIP_SATA_A", )") +
            flashJson + "}}]}";
        EXPECT_FALSE(LoadMachine(text, refused, &error)) << flashJson;
        EXPECT_EQ(error.rfind(path, 0), 0u) << error;
    }
}

}  // namespace
}  // namespace xqsim
