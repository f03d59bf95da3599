// Null pointers given to the exported functions: each one that would read or write through the pointer
// refuses it with its failure result, touches no drive, writes nothing, and says so in one error line
// that names the function. One row per function and pointer argument.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "log_capture.h"
#include "sim_fixture.h"

namespace {

class NullPointerTest : public SimMachineTest {
protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        // A discovered controller at index 0, so that a refusal can only come from the pointer.
        AddController("ctl", CHIP_SATA_A);
        NarrowDiscovery();
        _CONTROLLER list[8] = {};
        ASSERT_EQ(XQGetControllerList(list), 1);
        std::memcpy(&record, &list[0], sizeof(record));
    }
    _CONTROLLER record;
};

struct NullCase {
    const char *function;
    const char *argument;
    // Calls the function with that argument null (the others valid) and gives its result as a number.
    std::function<long long(_CONTROLLER &)> call;
    long long failure;
};

long long Pointer(const void *p) { return p == nullptr ? 0 : 1; }

const NullCase kNullCases[] = {
    {"XQGetSDKVersion", "version",
     [](_CONTROLLER &) {
         XQGetSDKVersion(nullptr);
         return 0LL;
     },
     0},
    {"XQCopyController", "destination", [](_CONTROLLER &r) { return Pointer(XQCopyController(nullptr, &r, 1)); }, 0},
    {"XQCopyController", "source",
     [](_CONTROLLER &) {
         _CONTROLLER copy;
         std::memset(&copy, 0x5A, sizeof(copy));
         _CONTROLLER *result = XQCopyController(&copy, nullptr, 1);
         // The destination comes back unwritten.
         const bool untouched = copy.UsedFlag == 0x5A && copy.DriveName[0] == 0x5A;
         return result == &copy && untouched ? 0LL : 1LL;
     },
     0},
    {"XQCopyController", "destination", [](_CONTROLLER &) { return Pointer(XQCopyController(nullptr, nullptr, 1)); },
     0},
    // A null pointer stands for no records, which sort before any records.
    {"XQCompareController", "first", [](_CONTROLLER &r) { return (long long)XQCompareController(nullptr, &r, 1); }, -1},
    {"XQCompareController", "second", [](_CONTROLLER &r) { return (long long)XQCompareController(&r, nullptr, 1); }, 1},
    {"XQCompareController", "first", [](_CONTROLLER &) { return (long long)XQCompareController(nullptr, nullptr, 1); },
     0},
    {"XQCompareDisk", "first", [](_CONTROLLER &r) { return (long long)XQCompareDisk(nullptr, r.DiskPort, 5); }, -1},
    {"XQCompareDisk", "second", [](_CONTROLLER &r) { return (long long)XQCompareDisk(r.DiskPort, nullptr, 5); }, 1},
    {"XQCompareRaid", "first", [](_CONTROLLER &r) { return (long long)XQCompareRaid(nullptr, r.RAIDPort, 255); }, -1},
    {"XQCompareRaid", "second", [](_CONTROLLER &r) { return (long long)XQCompareRaid(r.RAIDPort, nullptr, 1); }, 1},
    {"XQSetCandidateDriveList", "names", [](_CONTROLLER &) { return (long long)XQSetCandidateDriveList(nullptr, 1); },
     0},
    {"XQGetControllerList", "controllers", [](_CONTROLLER &) { return (long long)XQGetControllerList(nullptr); }, 0},
    {"XQGetFirmwareInfo", "info", [](_CONTROLLER &) { return (long long)XQGetFirmwareInfo(0, nullptr); }, 0},
    {"XQGetDiskPortInfo", "record", [](_CONTROLLER &) { return (long long)XQGetDiskPortInfo(0, 0, nullptr); }, 0},
    {"XQGetRAIDPortInfo", "record", [](_CONTROLLER &) { return (long long)XQGetRAIDPortInfo(0, 0, nullptr); }, 0},
    {"XQCreateRAID", "volumes", [](_CONTROLLER &r) { return (long long)XQCreateRAID(0, 1, nullptr, &r); }, 0},
    {"XQCreateRAID", "controller",
     [](_CONTROLLER &) {
         _RAID_VOLUME volume{};
         return (long long)XQCreateRAID(0, 1, &volume, nullptr);
     },
     0},
    {"XQDeleteRAID", "volumes", [](_CONTROLLER &r) { return (long long)XQDeleteRAID(0, 1, nullptr, &r); }, 0},
    {"XQDeleteRAID", "controller", [](_CONTROLLER &) { return (long long)XQDeleteRAID(0, 0, nullptr, nullptr); }, 0},
    {"XQGetRebuildPercentage", "percentage",
     [](_CONTROLLER &) { return (long long)XQGetRebuildPercentage(0, 0, nullptr); }, 0},
    {"XQAddSpareDisk", "spares", [](_CONTROLLER &) { return (long long)XQAddSpareDisk(0, 1, 0, nullptr); }, 0},
    {"XQDeleteSpareDisk", "spares", [](_CONTROLLER &) { return (long long)XQDeleteSpareDisk(0, 2, 0, nullptr); }, 0},
    {"XQGetSataSMARTInfo", "attributes", [](_CONTROLLER &) { return (long long)XQGetSataSMARTInfo(0, 0, nullptr); }, 0},
    {"XQGetNVMeSMARTInfo", "info", [](_CONTROLLER &) { return (long long)XQGetNVMeSMARTInfo(0, 0, nullptr); }, 0},
    {"XQIdentifyDisk", "ports", [](_CONTROLLER &) { return (long long)XQIdentifyDisk(0, nullptr, 1, true); }, 0},
    {"XQUpgradeFirmware", "image", [](_CONTROLLER &) { return (long long)XQUpgradeFirmware(0, 1, 600, nullptr); }, 0},
    {"XQGetUpgradeFirmwarePercentage", "percentage",
     [](_CONTROLLER &) { return (long long)XQGetUpgradeFirmwarePercentage(nullptr); }, 0},
};

class NullPointerTableTest : public NullPointerTest, public testing::WithParamInterface<NullCase> {};

TEST_P(NullPointerTableTest, IsRefusedWithTheFailureResult) {
    const NullCase &c = GetParam();
    platform.ClearTrace();
    const xqsim::OpCounters before = platform.counters;
    LogCapture capture;
    EXPECT_EQ(c.call(record), c.failure);
    EXPECT_TRUE(platform.trace.empty());
    EXPECT_EQ(platform.counters.opens, before.opens);
    EXPECT_EQ(platform.counters.openFailures, before.openFailures);
    const std::vector<LogLine> refusals =
        capture.Matching({std::string(c.function) + ": refused: " + c.argument + " is a null pointer"});
    ASSERT_GE(refusals.size(), 1u) << capture.Dump();
    EXPECT_EQ(refusals[0].level, XQ_LOG_ERROR);
    // The library state is what it was: the controller is still there and still answers.
    _FIRMWARE_INFO info;
    EXPECT_EQ(XQGetFirmwareInfo(0, &info), 1);
}

INSTANTIATE_TEST_SUITE_P(ExportedFunctions, NullPointerTableTest, testing::ValuesIn(kNullCases),
                         [](const testing::TestParamInfo<NullCase> &info) {
                             return std::string(info.param.function) + "_" + info.param.argument + "_" +
                                    std::to_string(info.index);
                         });

// A count of 0 reads nothing, so null pointers are no fault there and nothing is reported.
TEST_F(NullPointerTest, CountZeroReadsNothingAndReportsNothing) {
    LogCapture capture;
    EXPECT_EQ(XQCopyController(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(XQCompareController(nullptr, &record, 0), 0);
    EXPECT_EQ(XQCompareDisk(record.DiskPort, nullptr, 0), 0);
    EXPECT_EQ(XQCompareRaid(nullptr, nullptr, 0), 0);
    EXPECT_EQ(XQSetCandidateDriveList(nullptr, 0), 1);
    EXPECT_TRUE(capture.lines.empty()) << capture.Dump();
}

// The order a null pointer gives is consistent: the comparison turns round when the arguments do, for
// every record type, so a caller sorting records with it cannot be misled.
TEST_F(NullPointerTest, NullSortsBeforeAnyRecord) {
    _CONTROLLER zero;
    std::memset(&zero, 0, sizeof(zero));
    for (const _CONTROLLER *r : {&record, &zero}) {
        EXPECT_LT(XQCompareController(nullptr, r, 1), 0);
        EXPECT_GT(XQCompareController(r, nullptr, 1), 0);
        EXPECT_LT(XQCompareDisk(nullptr, r->DiskPort, 1), 0);
        EXPECT_GT(XQCompareDisk(r->DiskPort, nullptr, 1), 0);
        EXPECT_LT(XQCompareRaid(nullptr, r->RAIDPort, 1), 0);
        EXPECT_GT(XQCompareRaid(r->RAIDPort, nullptr, 1), 0);
    }
}

}  // namespace
