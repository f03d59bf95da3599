// The simulated disks' health as a disk reports it (ATA SMART blocks, the NVMe health log), how it ages
// with the clock and the host's I/O, the controller's LED, pass-through and alarm commands, and the
// machine description of all of it.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "codehelp.h"
#include "machine.h"
#include "sim_platform.h"

namespace xqsim {
namespace {

// One hour in nanoseconds, the unit in which the clock is advanced.
constexpr uint64_t kHour = 3600ull * 1000000000ull;

// The sum is built in an unsigned int and cut to eight bits. A valid ATA block gives 0: if the
// first 511 bytes add up to 0x1234, the last one has to be 0xCC.
uint8_t SumOf(const uint8_t *block) { return static_cast<uint8_t>(std::accumulate(block, block + 512, 0u)); }

// A request of the given code and sub-code as the controller receives it, payload zero.
std::vector<uint8_t> Request(uint8_t code, uint8_t subCode) {
    // The zero payload also means port 0, since the port is read from byte 12.
    std::vector<uint8_t> request(512, 0);
    request[9] = code;
    request[10] = subCode;
    return request;
}

// The SMART pass-through as a SMART READ needs it.
std::vector<uint8_t> SmartRead(uint8_t port, uint16_t features) {
    // The layout is written out by hand instead of calling the library's encoder, so the firmware
    // is tested against fixed positions. The features are 0xD0 for the data block and 0xD1 for the
    // thresholds.
    std::vector<uint8_t> request = Request(0x02, 0x03);
    request[12] = port;
    request[13] = 0x02;
    request[15] = 0xE0;
    WORDToLEData(features, &request[18]);
    // ATA accepts a SMART command only with 0x4F in LBA mid and 0xC2 in LBA high; the command
    // itself is the 0xB0 at 30.
    WORDToLEData(0x004F, &request[24]);
    WORDToLEData(0x00C2, &request[26]);
    WORDToLEData(0x00A0, &request[28]);
    WORDToLEData(0x00B0, &request[30]);
    return request;
}

TEST(SmartBlocks, DataBlockHasTheAtaLayoutAndChecksum) {
    SataSmart smart = DefaultSataSmart(Media::Hdd, 1234, 56, 40);
    // The last slot gets distinct bytes to pin the end of the table: it starts at 2 + 12 * 29 =
    // 350 and ends at 361.
    smart.attributes[29] = {0xE1, 0x0102, 0x03, 0x04, 0x0A0908070605ull, 0x0B};
    uint8_t block[512];
    PutSmartDataBlock(smart, block);
    EXPECT_EQ(LEDataToWORD(block), 0x0010);
    for (size_t i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        const SmartAttribute &a = smart.attributes[i];
        const uint8_t *entry = block + 2 + 12 * i;
        EXPECT_EQ(entry[0], a.id);
        EXPECT_EQ(LEDataToWORD(entry + 1), a.flags);
        EXPECT_EQ(entry[3], a.current);
        EXPECT_EQ(entry[4], a.worst);
        // The raw value is six bytes, but eight are read, which takes in the reserved byte and the
        // first byte of what follows. The mask removes these two.
        EXPECT_EQ(LEDataToDWORD64(entry + 5) & kMostRaw, a.raw);
        EXPECT_EQ(entry[11], a.reserved);
    }
    // The same entry as literal bytes. It checks the byte order without the helper functions that
    // the loop relies on.
    const uint8_t last[12] = {0xE1, 0x02, 0x01, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
    EXPECT_EQ(0, std::memcmp(block + 2 + 12 * 29, last, 12));
    EXPECT_EQ(SumOf(block), 0);
    // Shows that the second argument of DefaultSataSmart ends up as the raw value of attribute 9,
    // the power-on hours.
    EXPECT_EQ(xqsim::FindAttribute(smart, 9)->raw, 1234u);

    // The buffer still holds the data block, so the zero checks below also prove that the old
    // contents are overwritten.
    PutSmartThresholdBlock(smart, block);
    EXPECT_EQ(LEDataToWORD(block), 0x0010);
    for (size_t i = 0; i < 30; ++i) {
        EXPECT_EQ(block[2 + 12 * i], smart.thresholds[i].id) << i;
        EXPECT_EQ(block[3 + 12 * i], smart.thresholds[i].value) << i;
        // A threshold entry has the same 12-byte pitch as an attribute, but only its id and value
        // are used.
        for (size_t k = 2; k < 12; ++k) EXPECT_EQ(block[2 + 12 * i + k], 0) << i;
    }
    EXPECT_EQ(SumOf(block), 0);
}

TEST(SmartBlocks, DefaultAttributesAreThoseOfARealDisk) {
    for (Media media : {Media::Ssd, Media::Hdd}) {
        SataSmart smart = DefaultSataSmart(media);
        // The unary plus turns the id into an int, so a failure prints a number and not a
        // character.
        for (uint8_t id : {1, 5, 9, 12, 194, 197, 198, 199, 241}) EXPECT_NE(FindAttribute(smart, id), nullptr) << +id;
        EXPECT_EQ(FindAttribute(smart, 10) != nullptr, media == Media::Hdd);  // spin retries
        EXPECT_FALSE(SmartPredictsFailure(smart));
        size_t used = 0;
        for (size_t i = 0; i < 30; ++i) {
            // Id 0 marks an unused slot. It must carry no raw value and no threshold, while a used
            // slot has its threshold at the same index.
            if (smart.attributes[i].id == 0) {
                EXPECT_EQ(smart.attributes[i].raw, 0u);
                EXPECT_EQ(smart.thresholds[i].id, 0);
            } else {
                ++used;
                EXPECT_EQ(smart.thresholds[i].id, smart.attributes[i].id);
            }
        }
        // At least one slot has to stay free in both default tables.
        EXPECT_LT(used, 30u);
    }
}

TEST(NvmeLog, EveryFieldAtItsPlace) {
    NvmeSmart log;
    log.criticalWarning = 0x11;
    log.compositeTemperature = 0x2233;
    log.availableSpare = 0x44;
    log.availableSpareThreshold = 0x55;
    log.percentageUsed = 0x66;
    log.enduranceGroupWarning = 0x77;
    // The pointers stand in the order of the log page, where each counter takes 16 bytes from 32
    // on. Changing the order here changes the offsets that are expected.
    Counter128 *counters[] = {&log.dataUnitsRead,     &log.dataUnitsWritten,   &log.hostReadCommands,
                              &log.hostWriteCommands, &log.controllerBusyTime, &log.powerCycles,
                              &log.powerOnHours,      &log.unsafeShutdowns,    &log.mediaErrors,
                              &log.errorLogEntries};
    // Low and high halves get different values for each counter, so swapped halves and swapped
    // counters both show. Counter 3 must have 0x0103 at 80 and 0x0203 at 88.
    for (size_t i = 0; i < 10; ++i) *counters[i] = {0x0100 + i, 0x0200 + i};
    log.warningTemperatureMinutes = 0x01020304;
    log.criticalTemperatureMinutes = 0x05060708;
    for (size_t i = 0; i < 8; ++i) log.temperatureSensors[i] = static_cast<uint16_t>(300 + i);
    log.thermalTransitions = {0x0A, 0x0B};
    log.thermalSeconds = {0x0C, 0x0D};

    // The page is not cleared first, so the zero checks at the end depend on PutNvmeHealthLog
    // writing the reserved bytes itself.
    uint8_t page[512];
    PutNvmeHealthLog(log, page);
    EXPECT_EQ(page[0], 0x11);
    // The temperature starts at the odd offset 1, straight after the warning byte.
    EXPECT_EQ(LEDataToWORD(page + 1), 0x2233);
    EXPECT_EQ(page[3], 0x44);
    EXPECT_EQ(page[4], 0x55);
    EXPECT_EQ(page[5], 0x66);
    EXPECT_EQ(page[6], 0x77);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(LEDataToDWORD64(page + 32 + 16 * i), 0x0100 + i) << i;
        EXPECT_EQ(LEDataToDWORD64(page + 40 + 16 * i), 0x0200 + i) << i;
    }
    EXPECT_EQ(LEDataToDWORD(page + 192), 0x01020304u);
    EXPECT_EQ(LEDataToDWORD(page + 196), 0x05060708u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(LEDataToWORD(page + 200 + 2 * i), 300 + i);
    EXPECT_EQ(LEDataToDWORD(page + 216), 0x0Au);
    EXPECT_EQ(LEDataToDWORD(page + 220), 0x0Bu);
    EXPECT_EQ(LEDataToDWORD(page + 224), 0x0Cu);
    EXPECT_EQ(LEDataToDWORD(page + 228), 0x0Du);
    // Bytes 7 to 31 lie between the single-byte fields and the counters and have to be zero, as
    // does the rest of the page from 232 on.
    for (size_t i = 7; i < 32; ++i) EXPECT_EQ(page[i], 0) << i;
    for (size_t i = 232; i < 512; ++i) EXPECT_EQ(page[i], 0) << i;
}

// ---- Ageing -------------------------------------------------------------------------------------------

TEST(DiskAgeing, PowerOnHoursFollowTheClockFromTheFirstCommandOn) {
    // Both interfaces go through the same times, because the hours are kept in a different place
    // for each: attribute 9 for SATA and a 128-bit counter for NVMe.
    Controller controller(CHIP_SATA_A);
    controller.disks[0].kind = DiskKind::Sata;
    Controller nvme(CHIP_NVME_A);
    nvme.disks[0].kind = DiskKind::Nvme;
    for (Controller *c : {&controller, &nvme}) {
        // The first time seen starts the clock: the 1000 s before it were not the disk's.
        c->Advance(3 * kHour);
        // Half an hour has passed, which is no whole hour yet and has to be remembered.
        c->Advance(3 * kHour + kHour / 2);
        c->Advance(4 * kHour + kHour / 4);  // 1 h 15 min since the start
        c->Advance(2 * kHour);              // time does not run back
    }
    // Of the 1 h 15 min only the whole hour is counted; the remaining 15 minutes are carried on.
    EXPECT_EQ(FindAttribute(controller.disks[0].health.sata, 9)->raw, 1u);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(nvme.disks[0].health.nvme.powerOnHours, (Counter128{1, 0}));
    // From 4 h 15 min to 5 h is 45 minutes, which with the carried 15 make the second hour. Had
    // the step back to 2 h moved the clock, three hours would be added instead.
    controller.Advance(5 * kHour);
    EXPECT_EQ(FindAttribute(controller.disks[0].health.sata, 9)->raw, 2u);
}

TEST(DiskAgeing, HostIOCountsButTheVendorChannelDoesNot) {
    SimPlatform platform;
    BuildDefaultMachine(platform);
    Controller &sata = *ControllerOf(platform, "sim0");
    Controller &nvme = *ControllerOf(platform, "sim1");
    // The default machine starts with usage already on its disks, so the test compares
    // differences. Attribute 241 counts sectors written and 242 sectors read.
    const uint64_t written = FindAttribute(sata.disks[0].health.sata, 241)->raw;
    const uint64_t read = FindAttribute(sata.disks[0].health.sata, 242)->raw;
    // This has to be a copy: a reference would change along with the disk and hide the difference.
    const NvmeSmart before = nvme.disks[1].health.nvme;

    std::vector<uint8_t> sector(512, 0x11);
    // These sectors of sim1 are stored on its disk 1, whose log is examined below.
    for (int i = 0; i < 1500; ++i) platform.FindDrive("sim1")->TransferWrite(10000 + i, sector.data());
    for (int i = 0; i < 7; ++i) {
        platform.FindDrive("sim0")->TransferWrite(5000 + i, sector.data());
        platform.FindDrive("sim0")->TransferRead(5000 + i, sector.data());
    }
    EXPECT_EQ(FindAttribute(sata.disks[0].health.sata, 241)->raw, written + 7);
    EXPECT_EQ(FindAttribute(sata.disks[0].health.sata, 242)->raw, read + 7);
    const NvmeSmart &after = nvme.disks[1].health.nvme;
    EXPECT_EQ(after.dataUnitsWritten.low, before.dataUnitsWritten.low + 1);  // 1500 units: one whole thousand
    // An NVMe data unit stands for 1000 blocks of 512 bytes. The 1500 sectors give one unit, and
    // the other 500 wait here for the next writes.
    EXPECT_EQ(nvme.disks[1].health.partialUnitsWritten, 500u);
    // Commands are counted one by one, without the division by a thousand.
    EXPECT_EQ(after.hostWriteCommands.low, before.hostWriteCommands.low + 1500);
    EXPECT_EQ(after.dataUnitsRead, before.dataUnitsRead);

    // Discovery's handshake and command sectors are the channel's, not data of the disks.
    platform.Install();
    const char *names[] = {"sim1"};
    // Limits discovery to sim1, so that the single controller found can only be that one.
    ASSERT_EQ(XQSetCandidateDriveList(names, 1), 1);
    XQSetChipType(CHIP_NVME_A);
    XQInitAPISettings();
    _CONTROLLER controllers[8] = {};
    // Copied after the settings and right before the search, so the difference covers the
    // discovery alone.
    const NvmeSmart beforeDiscovery = nvme.disks[1].health.nvme;
    ASSERT_EQ(XQGetControllerList(controllers), 1);
    // The candidate list is kept by the library and outlives this test, so it is cleared again
    // before the platform is removed.
    XQSetCandidateDriveList(nullptr, 0);
    platform.Uninstall();
    // Only the partition table reads and the backup and restore of the command sector reach storage.
    const uint64_t commands = nvme.disks[1].health.nvme.hostReadCommands.low - beforeDiscovery.hostReadCommands.low +
                              nvme.disks[1].health.nvme.hostWriteCommands.low - beforeDiscovery.hostWriteCommands.low;
    // Reads and writes are added up, and the limit leaves room for the ordinary storage accesses.
    // Counting the channel's traffic as disk I/O would push the sum up.
    EXPECT_LT(commands, 80u);
    // Guards the limit above: a controller that was hardly spoken to would also show few disk
    // commands.
    EXPECT_GT(nvme.log.size(), 10u);
}

// ---- Commands -------------------------------------------------------------------------------------------

class DiskServiceTest : public ::testing::Test {
protected:
    // Only port 0 of each controller gets a disk. The tests use the other ports as valid but empty
    // ones.
    DiskServiceTest() {
        sata.disks[0].kind = DiskKind::Sata;
        nvme.disks[0].kind = DiskKind::Nvme;
    }
    uint8_t Run(Controller &controller, const std::vector<uint8_t> &request) {
        // Clears the previous answer, so that a command that writes nothing cannot pass on old
        // bytes. The buffer holds an answer only until the next Run.
        std::memset(response, 0, sizeof(response));
        return controller.Execute(request.data(), response, 512);
    }
    Controller sata{CHIP_SATA_A};
    Controller nvme{CHIP_NVME_A};
    uint8_t response[512];
};

TEST_F(DiskServiceTest, PassThroughAnswersTheTwoSmartReads) {
    uint8_t block[512];
    ASSERT_EQ(Run(sata, SmartRead(0, 0xD0)), kStatusDone);
    PutSmartDataBlock(sata.disks[0].health.sata, block);
    // The block is answered from byte 32, and 474 is what fits before the trailer at 506. The last
    // 38 bytes of the block, its checksum among them, are not sent.
    EXPECT_EQ(0, std::memcmp(response + 32, block, 474));
    ASSERT_EQ(Run(sata, SmartRead(0, 0xD1)), kStatusDone);
    PutSmartThresholdBlock(sata.disks[0].health.sata, block);
    EXPECT_EQ(0, std::memcmp(response + 32, block, 474));
}

TEST_F(DiskServiceTest, PassThroughRefusesAnythingButASmartRead) {
    struct Case {
        const char *what;
        size_t offset;
        uint8_t value;
        uint8_t status;
    };
    // Each row changes one byte of a request that would otherwise succeed, so the status can only
    // come from that byte. Port 5 does not exist on this controller, whereas port 3 exists but has
    // no disk, and the two are told apart.
    const Case cases[] = {
        {"SMART RETURN STATUS", 18, 0xDA, kStatusBadRequest},
        {"features high byte", 19, 0x01, kStatusBadRequest},
        {"IDENTIFY DEVICE", 30, 0xEC, kStatusBadRequest},
        {"LBA mid signature", 24, 0x00, kStatusBadRequest},
        {"LBA high signature", 26, 0x2C, kStatusBadRequest},
        {"sector count", 20, 0x01, kStatusBadRequest},
        {"pass-through form", 13, 0x00, kStatusBadRequest},
        {"byte past the block", 40, 0x01, kStatusBadRequest},
        {"port 5", 12, 5, kStatusBadPort},
        {"empty port", 12, 3, kStatusNoDisk},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> request = SmartRead(0, 0xD0);
        request[c.offset] = c.value;
        EXPECT_EQ(Run(sata, request), c.status) << c.what;
    }
    // The request is the valid one and port 0 holds a disk, so it is the NVMe interface that gets
    // it refused.
    EXPECT_EQ(Run(nvme, SmartRead(0, 0xD0)), kStatusWrongInterface);
}

TEST_F(DiskServiceTest, NvmeLogTravelsFromByte16) {
    // A value other than the default, to show that the answer is made from this disk's log.
    nvme.disks[0].health.nvme.powerOnHours = {77, 0};
    std::vector<uint8_t> request = Request(0x06, 0x07);
    ASSERT_EQ(Run(nvme, request), kStatusDone);
    uint8_t page[512];
    PutNvmeHealthLog(nvme.disks[0].health.nvme, page);
    // From 16 up to the trailer at 506 there is room for 490 bytes. The 22 bytes cut off lie in
    // the part of the page that is zero.
    EXPECT_EQ(0, std::memcmp(response + 16, page, 490));
    // The same request is used again with only the port changed: port 1 is empty and port 5 is out
    // of range.
    request[12] = 1;
    EXPECT_EQ(Run(nvme, request), kStatusNoDisk);
    request[12] = 5;
    EXPECT_EQ(Run(nvme, request), kStatusBadPort);
    EXPECT_EQ(Run(sata, Request(0x06, 0x07)), kStatusWrongInterface);
}

TEST_F(DiskServiceTest, LightCommandQueriesAndSetsMarkedPortsOnly) {
    sata.leds.values = {1, 2, 3, 4, 5, 6};
    // A request without any mark is a plain query: it changes nothing and still answers the six
    // values from 48 on.
    ASSERT_EQ(Run(sata, Request(0x02, 0x06)), kStatusDone);
    EXPECT_EQ(0, std::memcmp(response + 48, sata.leds.values.data(), 6));

    std::vector<uint8_t> set = Request(0x02, 0x06);
    // The marks start at 16 and the values at 48, one byte per port. Here port 1 is marked and
    // given its value.
    set[16 + 1] = 0x04;
    set[48 + 1] = kLedIdentify;
    // A marked port takes its value even when that is 0, so port 5 goes dark. Ports 0, 2, 3 and 4
    // also have a zero value byte but no mark, and keep what they had.
    set[16 + 5] = 0x04;  // value 0
    ASSERT_EQ(Run(sata, set), kStatusDone);
    EXPECT_EQ(sata.leds.values, (std::array<uint8_t, 6>{1, kLedIdentify, 3, 4, 5, 0}));
    EXPECT_TRUE(sata.leds.Identifying(1));
    // The answer holds the values after the change, not those before it.
    EXPECT_EQ(0, std::memcmp(response + 48, sata.leds.values.data(), 6));

    struct Case {
        const char *what;
        size_t offset;
        uint8_t value;
    };
    const Case bad[] = {
        {"unknown action", 16, 0x02},
        {"value without action", 50, 0x0A},
        {"mark past the six ports", 16 + 32, 0x04},
        {"value past the six ports", 48 + 32, 0x0A},
    };
    for (const Case &c : bad) {
        // Starts from an empty request, so the single byte set from the row is the reason for the
        // refusal. Byte 50, for example, is the value of port 2 while its mark at 18 is missing.
        std::vector<uint8_t> request = Request(0x02, 0x06);
        request[c.offset] = c.value;
        EXPECT_EQ(Run(sata, request), kStatusBadRequest) << c.what;
    }
    // A refused request must leave the LEDs exactly as the accepted one set them.
    EXPECT_EQ(sata.leds.values, (std::array<uint8_t, 6>{1, kLedIdentify, 3, 4, 5, 0}));
    // NVMe controllers have port LEDs too.
    EXPECT_EQ(Run(nvme, set), kStatusDone);
    EXPECT_TRUE(nvme.leds.Identifying(1));
}

TEST_F(DiskServiceTest, AlarmSoundsOnDegradationAndAMuteSilencesItUntilTheNext) {
    std::vector<uint8_t> mute = Request(0x01, 0x06);
    // Byte 12 has to be 1 for a mute; the 0 tried at the end is refused.
    mute[12] = 0x01;
    EXPECT_FALSE(sata.alarm.Audible());
    sata.SoundAlarm();
    EXPECT_TRUE(sata.alarm.Audible());
    ASSERT_EQ(Run(sata, mute), kStatusDone);
    EXPECT_FALSE(sata.alarm.Audible());
    // Muting stops the sound but not the alarm condition, so sounding stays true while Audible
    // turns false.
    EXPECT_TRUE(sata.alarm.sounding);
    // A new event cancels the earlier mute, so a second degradation is heard again.
    sata.SoundAlarm();
    EXPECT_TRUE(sata.alarm.Audible());
    mute[12] = 0x00;
    EXPECT_EQ(Run(sata, mute), kStatusBadRequest);
    EXPECT_TRUE(sata.alarm.Audible());
    // The refused request is not counted as a mute.
    EXPECT_EQ(sata.alarm.mutes, 1u);
}

// ---- Machine description ---------------------------------------------------------------------------------

TEST(HealthDescription, SmartLedsAndAlarmAreRead) {
    // Drive "s" has one disk with both tables given, one built from the media type and one with
    // attributes only. Drive "n" covers the NVMe log. Numbers too large for plain JSON numbers are
    // given as hexadecimal strings.
    const std::string json = R"({"drives": [
      {"name": "s", "sectors": 100000, "controller": {"chip": "CHIP_SATA_B",
        "leds": [1, 2, 3], "alarm": {"sounding": true},
        "disks": [
          {"sectors": 1000, "smart": {"revision": 5,
            "attributes": [{"id": 5, "current": 3, "worst": 3, "raw": 90}, {"id": 9, "raw": "0x123456789ABC"}],
            "thresholds": [{"id": 9}, {"id": 5, "value": 36}]}},
          {"sectors": 1000, "smart": {"media": "hdd", "powerOnHours": 999}},
          {"sectors": 1000, "smart": {"attributes": [{"id": 5, "current": 3}]}}]}},
      {"name": "n", "sectors": 100000, "controller": {"chip": "CHIP_NVME_A",
        "disks": [{"sectors": 1000, "smart": {"compositeTemperature": 320, "mediaErrors": "0x2000000000000000f",
                                               "temperatureSensors": [320, 330], "thermalSeconds": [1, 2]}}]}}]})";
    SimPlatform platform;
    std::string error;
    ASSERT_TRUE(LoadMachine(json, platform, &error)) << error;
    Controller &sata = *ControllerOf(platform, "s");
    // Three values are given for six LEDs; the rest are 0.
    EXPECT_EQ(sata.leds.values, (std::array<uint8_t, 6>{1, 2, 3, 0, 0, 0}));
    EXPECT_TRUE(sata.alarm.Audible());
    const SataSmart &given = sata.disks[0].health.sata;
    EXPECT_EQ(given.revision, 5);
    EXPECT_EQ(given.attributes[1].raw, 0x123456789ABCull);
    // A given attribute list replaces the default one instead of adding to it, so the slot after
    // the two entries is empty.
    EXPECT_EQ(given.attributes[2].id, 0);
    EXPECT_EQ(given.thresholds[1].id, 5);  // in another order than the attributes
    // Attribute 5 stands at index 0 and its threshold at index 1. The current value 3 is below the
    // threshold 36 only if the two are matched by id.
    EXPECT_TRUE(SmartPredictsFailure(given));
    EXPECT_EQ(FindAttribute(sata.disks[1].health.sata, 9)->raw, 999u);
    // Attribute 10 is among the defaults of hard disks only, so its presence shows that the media
    // type was used.
    EXPECT_NE(FindAttribute(sata.disks[1].health.sata, 10), nullptr);
    // Attributes without thresholds take the usual one of each attribute.
    EXPECT_EQ(sata.disks[2].health.sata.thresholds[0].id, 5);
    // The description names no media for this disk, and the threshold is the one for an SSD.
    EXPECT_EQ(sata.disks[2].health.sata.thresholds[0].value, DefaultThresholdOf(5, Media::Ssd));
    const NvmeSmart &log = ControllerOf(platform, "n")->disks[0].health.nvme;
    EXPECT_EQ(log.compositeTemperature, 320);
    // The string has 17 digits: the last sixteen form the low half 0xF, and the leading 2 is the
    // high half.
    EXPECT_EQ(log.mediaErrors, (Counter128{0xF, 0x2}));
    EXPECT_EQ(log.temperatureSensors[1], 330);
    EXPECT_EQ(log.thermalSeconds[1], 2u);

    // And they are written back out so that they read in again.
    const std::string description = DescribeMachine(platform);
    SimPlatform second;
    ASSERT_TRUE(LoadMachine(description, second, &error)) << error;
    // The second description is compared with the first one, not with the JSON above, which leaves
    // out defaults and orders things its own way.
    EXPECT_EQ(DescribeMachine(second), description);
    // Checked on its own because a high half lost while writing would be missing from both texts,
    // and they would still be equal.
    EXPECT_EQ(ControllerOf(second, "n")->disks[0].health.nvme.mediaErrors, (Counter128{0xF, 0x2}));
}

TEST(HealthDescription, BadHealthInputNamesThePlace) {
    // The three beginnings leave their brackets open, and each case closes them after its own bad
    // value.
    const std::string sata = R"({"drives": [{"name": "a", "sectors": 1000, "controller": {"chip": "CHIP_SATA_A", )";
    const std::string disk = sata + R"("disks": [{"sectors": 1, "smart": )";
    const std::string nvme =
        R"({"drives": [{"name": "a", "sectors": 1000, "controller": {"chip": "CHIP_NVME_A", "disks": [{"sectors": 1, "smart": )";
    // The cases cover values just past a limit (a seventh LED, 256 in a byte, 2 to the power of 48
    // in a six-byte raw value, 65536 in a 16-bit temperature, a ninth sensor), wrong types,
    // unknown keys, and keys of the other interface. Giving powerOnHours together with attributes
    // is refused as well.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {sata + R"("leds": [1, 2, 3, 4, 5, 6, 7]}}]})", "$.drives[0].controller.leds"},
        {sata + R"("leds": [256]}}]})", "$.drives[0].controller.leds[0]"},
        {sata + R"("alarm": {"sounding": 1}}}]})", "$.drives[0].controller.alarm.sounding"},
        {disk + R"({"media": "tape"}}]}}]})", "$.drives[0].controller.disks[0].smart.media"},
        {disk + R"({"powerOnHours": 5, "attributes": []}}]}}]})", "$.drives[0].controller.disks[0].smart.attributes"},
        {disk + R"({"attributes": [{"id": 5, "raw": "0x1000000000000"}]}}]}}]})",
         "$.drives[0].controller.disks[0].smart.attributes[0].raw"},
        {disk + R"({"thresholds": [{"id": 5, "threshold": 3}]}}]}}]})",
         "$.drives[0].controller.disks[0].smart.thresholds[0].threshold"},
        {disk + R"({"dataUnitsRead": 5}}]}}]})", "$.drives[0].controller.disks[0].smart.dataUnitsRead"},
        {nvme + R"({"revision": 5}}]}}]})", "$.drives[0].controller.disks[0].smart.revision"},
        {nvme + R"({"mediaErrors": "0x1000000000000000000000000000000000"}}]}}]})",
         "$.drives[0].controller.disks[0].smart.mediaErrors"},
        {nvme + R"({"compositeTemperature": 65536}}]}}]})",
         "$.drives[0].controller.disks[0].smart.compositeTemperature"},
        {nvme + R"({"temperatureSensors": [1, 2, 3, 4, 5, 6, 7, 8, 9]}}]}}]})",
         "$.drives[0].controller.disks[0].smart.temperatureSensors"},
    };
    for (const auto &[json, path] : cases) {
        SCOPED_TRACE(json);
        SimPlatform platform;
        std::string error;
        EXPECT_FALSE(LoadMachine(json, platform, &error));
        // The message must start with the path followed by a colon and a space. The colon matters:
        // without it an error at leds[0] would pass for one at leds. The wording after it is left
        // free.
        EXPECT_EQ(error.substr(0, path.size() + 2), path + ": ") << error;
    }
}

TEST(HealthDescription, DefaultMachineHasOneFailingDisk) {
    SimPlatform platform;
    BuildDefaultMachine(platform);
    const Controller &sata = *ControllerOf(platform, "sim0");
    // Of the four disks only the one on port 2 may predict a failure.
    for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(SmartPredictsFailure(sata.disks[p].health.sata), p == 2) << p;
    // The log gives temperatures in kelvin, so 311 is about 38 degrees Celsius.
    EXPECT_EQ(ControllerOf(platform, "sim1")->disks[0].health.nvme.compositeTemperature, 311);
}

}  // namespace
}  // namespace xqsim
