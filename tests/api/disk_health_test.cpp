// Disk health, identification and the alarm through the exported operations, judged by the simulated
// controller's own state: SMART attributes with their thresholds, the NVMe health log, port LEDs across
// controllers, and the alarm mute.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "disk_service_commands.h"
#include "sim_fixture.h"

namespace {

using xqsim::DiskKind;

constexpr uint64_t kSecond = 1000000000ull;

class DiskHealthTest : public SimMachineTest {
protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        // Saved LED values live as long as the library; each test starts as if it had just been loaded.
        std::memset(g_SATALightStatus, 0, sizeof(g_SATALightStatus));
        sata = &AddController("sata", CHIP_SATA_A);
        nvme = &AddController("nvme", CHIP_NVME_A);
        for (int p = 0; p < 3; ++p) {
            sata->disks[p].kind = DiskKind::Sata;
            nvme->disks[p].kind = DiskKind::Nvme;
        }
        PlaceInSlot(0, "sata", CHIP_SATA_A);
        PlaceInSlot(1, "nvme", CHIP_NVME_A);
        // The library drives one chip family at a time; the NVMe cases select theirs.
        XQSetChipType(CHIP_SATA_A);
        platform.ClearTrace();
        platform.counters = {};
    }

    // The commands of one code and sub-code sent to a drive since the last ClearTrace.
    std::vector<std::vector<uint8_t>> Sent(const std::string &drive, uint8_t code, uint8_t subCode) {
        std::vector<std::vector<uint8_t>> found;
        for (auto &command : CommandsTo(drive))
            if (command[9] == code && command[10] == subCode) found.push_back(command);
        return found;
    }

    xqsim::Controller *sata = nullptr;
    xqsim::Controller *nvme = nullptr;
};

// ---- SATA SMART -------------------------------------------------------------------------------------

TEST_F(DiskHealthTest, AttributesAreMatchedWithThresholdsByPosition) {
    xqsim::SataSmart &smart = sata->disks[1].health.sata;
    smart = {};
    smart.attributes[0] = {5, 0x0033, 100, 99, 0x060504030201ull, 0xEE};
    smart.attributes[1] = {9, 0x0032, 98, 97, 0x0000000012345678ull, 0x77};
    smart.attributes[3] = {194, 0x0022, 40, 51, 0x0000003300140028ull, 0};
    // The disk keeps its thresholds in another order: position decides, not the identifier.
    smart.thresholds[0] = {194, 11};
    smart.thresholds[1] = {5, 22};
    smart.thresholds[2] = {1, 33};
    smart.thresholds[3] = {9, 44};
    smart.thresholds[29] = {0, 55};

    _SATA_SMART_ATTRIBUTE records[30];
    std::memset(records, 0xA5, sizeof(records));
    ASSERT_EQ(XQGetSataSMARTInfo(0, 1, records), 1);
    for (size_t i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        const xqsim::SmartAttribute &attribute = smart.attributes[i];
        EXPECT_EQ(records[i].AttributeId, attribute.id);
        EXPECT_EQ(+records[i].StatusFlags, attribute.flags);
        EXPECT_EQ(records[i].Current, attribute.current);
        EXPECT_EQ(records[i].Worst, attribute.worst);
        EXPECT_EQ(records[i].Threshold, smart.thresholds[i].value);
        EXPECT_EQ(+records[i].RawLow, static_cast<uint32_t>(attribute.raw));
        EXPECT_EQ(+records[i].RawHigh, static_cast<uint16_t>(attribute.raw >> 32));
    }
    // Raw bytes 01 .. 06 arrive in the same order; the entry's last byte (0xEE) is not carried.
    const uint8_t *first = reinterpret_cast<const uint8_t *>(&records[0]);
    const uint8_t raw[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(0, std::memcmp(first + 6, raw, 6));
    EXPECT_EQ(first[12], records[1].AttributeId);
    // An empty slot is copied like any other: identifier 0, its threshold still taken by position.
    EXPECT_EQ(records[2].AttributeId, 0);
    EXPECT_EQ(records[2].Threshold, 33);
    EXPECT_EQ(records[29].Threshold, 55);
}

TEST_F(DiskHealthTest, TheTwoSmartReadsDifferOnlyInTheFeaturesRegister) {
    _SATA_SMART_ATTRIBUTE records[30];
    ASSERT_EQ(XQGetSataSMARTInfo(0, 2, records), 1);
    auto passThrough = Sent("sata", 0x02, 0x03);
    ASSERT_EQ(passThrough.size(), 2u);
    const std::vector<uint8_t> &data = passThrough[0], &thresholds = passThrough[1];
    EXPECT_EQ(data[12], 2);
    EXPECT_EQ(LEDataToWORD(&data[18]), 0x00D0);
    EXPECT_EQ(LEDataToWORD(&thresholds[18]), 0x00D1);
    for (size_t i = 12; i < 506; ++i) {
        if (i == 18) continue;
        EXPECT_EQ(data[i], thresholds[i]) << "byte " << i;
    }
}

TEST_F(DiskHealthTest, FailingDiskReportsAnAttributeBelowItsThreshold) {
    sata->disks[0].health.sata = xqsim::DefaultSataSmart(xqsim::Media::Hdd, 30000, 400);
    xqsim::FindAttribute(sata->disks[0].health.sata, 5)->current = 20;
    _SATA_SMART_ATTRIBUTE records[30];
    ASSERT_EQ(XQGetSataSMARTInfo(0, 0, records), 1);
    auto reallocated = std::find_if(std::begin(records), std::end(records),
                                    [](const _SATA_SMART_ATTRIBUTE &r) { return r.AttributeId == 5; });
    ASSERT_NE(reallocated, std::end(records));
    EXPECT_LT(reallocated->Current, reallocated->Threshold);
    EXPECT_TRUE(xqsim::SmartPredictsFailure(sata->disks[0].health.sata));
}

TEST_F(DiskHealthTest, FailedSmartReadLeavesTheArrayUntouched) {
    struct Case {
        const char *what;
        uint8_t refusedFeatures;
        uint8_t port;
    };
    const Case cases[] = {
        {"the first read refused", 0xD0, 0},
        {"the second read refused", 0xD1, 0},
        {"no disk on the port", 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sata->ClearFault({0x02, 0x03});
        if (c.refusedFeatures != 0) sata->FailCommand({0x02, 0x03}, {.match = {{18, c.refusedFeatures}}});
        _SATA_SMART_ATTRIBUTE records[30];
        std::memset(records, 0x5A, sizeof(records));
        EXPECT_EQ(XQGetSataSMARTInfo(0, c.port, records), 0);
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(records);
        EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(records), [](uint8_t b) { return b == 0x5A; }));
    }
}

// ---- NVMe SMART -------------------------------------------------------------------------------------

TEST_F(DiskHealthTest, HealthLogCountersArriveUpperHalfFirstAndUnconverted) {
    xqsim::NvmeSmart &log = nvme->disks[2].health.nvme;
    log.criticalWarning = 0x04;
    log.compositeTemperature = 0x0136;
    log.availableSpare = 91;
    log.availableSpareThreshold = 12;
    log.percentageUsed = 7;
    log.dataUnitsRead = {1, 2};
    log.dataUnitsWritten = {0x1111222233334444ull, 0x5555666677778888ull};
    log.hostReadCommands = {3, 0};
    log.hostWriteCommands = {4, 0xFF};
    log.controllerBusyTime = {5, 0};
    log.powerCycles = {6, 0};
    log.powerOnHours = {7, 1};
    log.unsafeShutdowns = {8, 0};
    log.mediaErrors = {9, 0};
    log.errorLogEntries = {10, 0xFFFFFFFFFFFFFFFFull};

    _NVME_SMART_INFO info;
    XQSetChipType(CHIP_NVME_A);
    ASSERT_EQ(XQGetNVMeSMARTInfo(1, 2, &info), 1);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&info);
    // Data units read: lower half 1, upper half 2; the record puts the upper half first.
    EXPECT_EQ(LEDataToDWORD64(bytes + 80), 2u);
    EXPECT_EQ(LEDataToDWORD64(bytes + 88), 1u);
    // 0x0136 kelvin stays 310, in the lower half.
    EXPECT_EQ(LEDataToDWORD64(bytes + 16), 0u);
    EXPECT_EQ(LEDataToDWORD64(bytes + 24), 310u);

    const std::pair<const _NVME_SMART_COUNTER *, xqsim::Counter128> wide[] = {
        {&info.DataUnitsRead, log.dataUnitsRead},
        {&info.DataUnitsWritten, log.dataUnitsWritten},
        {&info.HostReadCommands, log.hostReadCommands},
        {&info.HostWriteCommands, log.hostWriteCommands},
        {&info.ControllerBusyTime, log.controllerBusyTime},
        {&info.PowerCycles, log.powerCycles},
        {&info.PowerOnHours, log.powerOnHours},
        {&info.UnsafeShutdowns, log.unsafeShutdowns},
        {&info.MediaErrors, log.mediaErrors},
        {&info.ErrorLogEntries, log.errorLogEntries},
    };
    for (const auto &[counter, expected] : wide) {
        SCOPED_TRACE(reinterpret_cast<const uint8_t *>(counter) - bytes);
        EXPECT_EQ(+counter->High, expected.high);
        EXPECT_EQ(+counter->Low, expected.low);
    }
    const std::pair<const _NVME_SMART_COUNTER *, uint64_t> narrow[] = {
        {&info.CriticalWarning, 0x04},       {&info.CompositeTemperature, 310}, {&info.AvailableSpare, 91},
        {&info.AvailableSpareThreshold, 12}, {&info.PercentageUsed, 7},
    };
    for (const auto &[counter, expected] : narrow) {
        SCOPED_TRACE(reinterpret_cast<const uint8_t *>(counter) - bytes);
        EXPECT_EQ(+counter->High, 0u);
        EXPECT_EQ(+counter->Low, expected);
    }
}

// Between two reads the disk was on for a while and served the host: the second read shows it.
TEST_F(DiskHealthTest, SecondReadShowsTheTimeAndTheIOInBetween) {
    _NVME_SMART_INFO before, after;
    XQSetChipType(CHIP_NVME_A);
    ASSERT_EQ(XQGetNVMeSMARTInfo(1, 0, &before), 1);
    platform.AdvanceClock(2 * 3600 * kSecond);
    XQDriveHandle handle = 0;
    ASSERT_TRUE(platform.DoOpen("nvme", &handle));
    std::vector<uint8_t> data(512 * 100, 0x6B);
    uint32_t moved = 0;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(platform.DoWrite(handle, 4096 * 512 + i * data.size(), data.data(), 51200, &moved));
    platform.DoClose(handle);
    ASSERT_EQ(XQGetNVMeSMARTInfo(1, 0, &after), 1);

    EXPECT_EQ(after.PowerOnHours.Low, before.PowerOnHours.Low + 2);
    EXPECT_EQ(after.DataUnitsWritten.Low, before.DataUnitsWritten.Low + 2);  // 2000 units of 512 bytes
    EXPECT_EQ(after.HostWriteCommands.Low, before.HostWriteCommands.Low + 2000);
    // The library's own protocol sectors are not the disk's data.
    EXPECT_EQ(after.DataUnitsRead.Low, before.DataUnitsRead.Low);
}

TEST_F(DiskHealthTest, NullRecordsAreRefusedBeforeAnyIO) {
    EXPECT_EQ(XQGetSataSMARTInfo(0, 0, nullptr), 0);
    EXPECT_EQ(XQGetNVMeSMARTInfo(1, 0, nullptr), 0);
    EXPECT_EQ(platform.counters.opens + platform.counters.openFailures, 0u);
}

TEST_F(DiskHealthTest, IndexesAboveSevenAreRefused) {
    _SATA_SMART_ATTRIBUTE records[30];
    _NVME_SMART_INFO info;
    const uint8_t port = 0;
    for (int index = 8; index <= 255; ++index) {
        const uint8_t i = static_cast<uint8_t>(index);
        ASSERT_EQ(XQGetSataSMARTInfo(i, 0, records), 0);
        ASSERT_EQ(XQGetNVMeSMARTInfo(i, 0, &info), 0);
        ASSERT_EQ(XQIdentifyDisk(i, &port, 1, true), 0);
        ASSERT_EQ(XQSetAlarmMute(i), 0);
    }
    EXPECT_EQ(platform.counters.opens + platform.counters.openFailures, 0u);
}

// ---- Identify -----------------------------------------------------------------------------------------

TEST_F(DiskHealthTest, IdentifyLightsTheListedPortsAndRestoreBringsBackTheRest) {
    sata->leds.values = {0x01, 0x01, 0x03, 0x01, 0x00, 0x00};
    const uint8_t ports[] = {2, 0, 2};
    ASSERT_EQ(XQIdentifyDisk(0, ports, 3, true), 1);
    EXPECT_EQ(sata->leds.values, (std::array<uint8_t, 6>{0x0A, 0x01, 0x0A, 0x01, 0x00, 0x00}));
    // A port listed twice is marked as once.
    auto set = Sent("sata", 0x02, 0x06).back();
    for (size_t p = 0; p < 6; ++p) {
        const bool listed = p == 0 || p == 2;
        EXPECT_EQ(set[16 + p], listed ? 0x04 : 0x00) << p;
        EXPECT_EQ(set[48 + p], listed ? 0x0A : 0x00) << p;
    }

    ASSERT_EQ(XQIdentifyDisk(0, nullptr, 0, false), 1);
    EXPECT_EQ(sata->leds.values, (std::array<uint8_t, 6>{0x01, 0x01, 0x03, 0x01, 0x00, 0x00}));
}

// Each restore writes back what an identify on that same controller saved.
TEST_F(DiskHealthTest, RestoreWritesBackItsOwnControllersLeds) {
    xqsim::Controller &other = AddController("sata2", CHIP_SATA_A);
    PlaceInSlot(2, "sata2", CHIP_SATA_A);
    const std::array<uint8_t, 6> healthy = {0x01, 0x01, 0x01, 0x01, 0x00, 0x00};
    const std::array<uint8_t, 6> failed = {0x01, 0x03, 0x00, 0x00, 0x00, 0x00};
    sata->leds.values = healthy;
    other.leds.values = failed;
    const uint8_t port = 3;
    ASSERT_EQ(XQIdentifyDisk(0, &port, 1, true), 1);
    ASSERT_EQ(XQIdentifyDisk(2, &port, 1, true), 1);
    ASSERT_EQ(XQIdentifyDisk(0, nullptr, 0, false), 1);
    EXPECT_EQ(sata->leds.values, healthy);
    EXPECT_TRUE(other.leds.Identifying(3));
    ASSERT_EQ(XQIdentifyDisk(2, nullptr, 0, false), 1);
    EXPECT_EQ(other.leds.values, failed);
}

TEST_F(DiskHealthTest, RestoreWithoutAnIdentifyOnThisControllerWritesZeros) {
    nvme->leds.values = {5, 5, 5, 5, 5, 5};
    const uint8_t port = 1;
    ASSERT_EQ(XQIdentifyDisk(0, &port, 1, true), 1);  // another controller's identify changes nothing here
    XQSetChipType(CHIP_NVME_A);
    ASSERT_EQ(XQIdentifyDisk(1, nullptr, 0, false), 1);
    EXPECT_EQ(nvme->leds.values, (std::array<uint8_t, 6>{}));
    auto restore = Sent("nvme", 0x02, 0x06).back();
    for (size_t p = 0; p < 6; ++p) EXPECT_EQ(restore[16 + p], 0x04) << p;
}

// The restore waits 3 seconds before its exchange, also when that exchange then fails.
TEST_F(DiskHealthTest, RestoreWaitsThreeSecondsFirst) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "answered");
        if (refused) sata->FailCommand({0x02, 0x06});
        const uint64_t start = platform.NowNanoseconds();
        const uint64_t slept = platform.SleptNanoseconds();
        EXPECT_EQ(XQIdentifyDisk(0, nullptr, 0, false), refused ? 0 : 1);
        EXPECT_GE(platform.SleptNanoseconds() - slept, 3 * kSecond);
        // The controller saw the restore only after the wait.
        EXPECT_EQ(sata->log.back().subCode, 0x06);
        EXPECT_GE(sata->clockNanoseconds - start, 3 * kSecond);
    }
}

// Saved LED values belong to the controller that saved them, not to its slot: a discovery that gives
// the slot to another controller, and a new initialisation, forget them; a discovery that finds the same
// controller in the slot keeps them.
TEST_F(DiskHealthTest, SavedLedsFollowTheControllerNotTheSlot) {
    const uint8_t port = 0;
    const std::array<uint8_t, 6> saved = {1, 2, 3, 4, 5, 6};
    const std::array<uint8_t, 6> zeros = {};
    auto discover = [&](const char *drive, _XQChipType chip) {
        const char *names[] = {drive};
        ASSERT_EQ(XQSetCandidateDriveList(names, 1), 1);
        XQSetChipType(chip);
        _CONTROLLER list[8] = {};
        ASSERT_EQ(XQGetControllerList(list), 1);
        ASSERT_EQ(GetControllerIndexByDriveName(drive), 0);
    };

    // The same controller found again in its slot: the restore brings back what it saved.
    discover("sata", CHIP_SATA_A);
    sata->leds.values = saved;
    ASSERT_EQ(XQIdentifyDisk(0, &port, 1, true), 1);
    discover("sata", CHIP_SATA_A);
    ASSERT_EQ(XQIdentifyDisk(0, nullptr, 0, false), 1);
    EXPECT_EQ(sata->leds.values, saved);

    // Another controller given slot 0: its restore writes zeros, not the other controller's values.
    ASSERT_EQ(XQIdentifyDisk(0, &port, 1, true), 1);
    nvme->leds.values = {9, 9, 9, 9, 9, 9};
    discover("nvme", CHIP_NVME_A);
    ASSERT_EQ(XQIdentifyDisk(0, nullptr, 0, false), 1);
    EXPECT_EQ(nvme->leds.values, zeros);

    // A new initialisation starts with nothing saved.
    discover("sata", CHIP_SATA_A);
    ASSERT_EQ(XQIdentifyDisk(0, &port, 1, true), 1);
    XQInitAPISettings();
    PlaceInSlot(0, "sata", CHIP_SATA_A);
    ASSERT_EQ(XQIdentifyDisk(0, nullptr, 0, false), 1);
    EXPECT_EQ(sata->leds.values, zeros);
}

TEST_F(DiskHealthTest, IdentifyWithNoPortStillQueriesAndSaves) {
    sata->leds.values = {7, 7, 7, 7, 7, 7};
    ASSERT_EQ(XQIdentifyDisk(0, nullptr, 0, true), 1);
    EXPECT_EQ(Sent("sata", 0x02, 0x06).size(), 2u);
    EXPECT_EQ(0, std::memcmp(g_SATALightStatus[0], sata->leds.values.data(), 6));
    EXPECT_EQ(sata->leds.values, (std::array<uint8_t, 6>{7, 7, 7, 7, 7, 7}));
}

TEST_F(DiskHealthTest, FailedSetAfterTheQueryHasSavedTheValues) {
    sata->leds.values = {1, 2, 3, 4, 5, 6};
    // Only the set form (port 1 marked) is refused.
    sata->FailCommand({0x02, 0x06}, {.match = {{17, 0x04}}});
    const uint8_t port = 1;
    EXPECT_EQ(XQIdentifyDisk(0, &port, 1, true), 0);
    const uint8_t expected[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(0, std::memcmp(g_SATALightStatus[0], expected, 6));
}

TEST_F(DiskHealthTest, PortListsOutsideTheLedAreaAreRefusedBeforeAnyIO) {
    const uint8_t beyond[] = {1, 6};
    const uint8_t farBeyond[] = {32};
    EXPECT_EQ(XQIdentifyDisk(0, nullptr, 1, true), 0);
    EXPECT_EQ(XQIdentifyDisk(0, beyond, 2, true), 0);
    EXPECT_EQ(XQIdentifyDisk(0, farBeyond, 1, true), 0);
    EXPECT_EQ(platform.counters.opens + platform.counters.openFailures, 0u);
    // Port 5 is the last LED byte.
    const uint8_t last = 5;
    EXPECT_EQ(XQIdentifyDisk(0, &last, 1, true), 1);
    EXPECT_TRUE(sata->leds.Identifying(5));
}

// ---- Alarm ----------------------------------------------------------------------------------------------

TEST_F(DiskHealthTest, MuteSilencesASoundingAlarm) {
    for (xqsim::Controller *controller : {sata, nvme}) {
        controller->SoundAlarm();
        EXPECT_TRUE(controller->alarm.Audible());
    }
    EXPECT_EQ(XQSetAlarmMute(0), 1);
    XQSetChipType(CHIP_NVME_A);
    EXPECT_EQ(XQSetAlarmMute(1), 1);
    for (xqsim::Controller *controller : {sata, nvme}) EXPECT_FALSE(controller->alarm.Audible());
    auto mute = Sent("sata", 0x01, 0x06);
    ASSERT_EQ(mute.size(), 1u);
    EXPECT_EQ(mute[0][12], 0x01);
}

TEST_F(DiskHealthTest, MuteIsSentOnceWhenTheChannelDoesNotOpen) {
    FirmwareOf("sata").knobs.neverOpens = true;
    // The channel is closed, so the mute goes unanswered: the result is the command's, 0.
    EXPECT_EQ(XQSetAlarmMute(0), 0);
    EXPECT_EQ(Sent("sata", 0x01, 0x06).size(), 1u);
    EXPECT_EQ(platform.counters.closes, platform.counters.opens);
    EXPECT_EQ(g_ControllerInfo[0].DeviceHandle, nullptr);

    // A channel that opens late: the lock gave up, the mute still reaches the controller and counts.
    FirmwareOf("sata").knobs.neverOpens = false;
    sata->SoundAlarm();
    sata->FailCommand({0x01, 0x01}, {.times = 20});
    platform.ClearTrace();
    EXPECT_EQ(XQSetAlarmMute(0), 1);
    EXPECT_FALSE(sata->alarm.Audible());
    auto commands = CommandsTo("sata");
    auto mute =
        std::find_if(commands.begin(), commands.end(), [](const auto &c) { return c[9] == 0x01 && c[10] == 0x06; });
    ASSERT_NE(mute, commands.end());
    EXPECT_EQ(std::count_if(commands.begin(), mute, [](const auto &c) { return c[10] == 0x01; }), 20)
        << "the lock gave up before the mute";
}

TEST_F(DiskHealthTest, MuteOfAControllerThatCannotBeReachedSendsNothing) {
    ASSERT_TRUE(SetDriveNameToControllerInfoTable(0, "missing"));
    EXPECT_EQ(XQSetAlarmMute(0), 0);
    EXPECT_EQ(XQSetAlarmMute(5), 0);  // unused slot
    EXPECT_EQ(platform.counters.writes, 0u);
}

}  // namespace
