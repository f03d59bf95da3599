// The frame around every exported operation on one controller: what it refuses before touching a
// drive, and what it always undoes.
#include <gtest/gtest.h>

#include <cstring>

#include "sim_fixture.h"

namespace {

class ApiFrameTest : public SimMachineTest {
protected:
    // Leaves one working SATA controller with a disk at port 0 in slot 0, the target of the calls
    // that should succeed. Trace and counters are cleared last, so the tests count only their own
    // I/O.
    void SetUp() override {
        SimMachineTest::SetUp();
        AddController("ctl", CHIP_SATA_A).disks[0].kind = xqsim::DiskKind::Sata;
        PlaceInSlot(0, "ctl", CHIP_SATA_A);
        platform.ClearTrace();
        platform.counters = {};
    }
    // Checks all eight slots, not just the one used, so that a handle left in the wrong slot is
    // found too.
    static void ExpectNoHandleReferences() {
        for (uint8_t slot = 0; slot < 8; ++slot) EXPECT_EQ(g_ControllerInfo[slot].DeviceHandle, nullptr) << slot;
    }
};

// Each exported operation that runs in the frame, called for one controller index.
struct Operation {
    const char *name;
    // Returns 1 for success and 0 for failure. The output records are local to each entry, so
    // these tests look only at the result and at the traffic.
    uint8_t (*call)(uint8_t index);
};
// The lambdas capture nothing, which lets them convert to the plain function pointer in Operation.
// Those that take a port use port 0, where SetUp puts the disk.
const Operation kOperations[] = {
    {"XQGetDiskPortInfo",
     [](uint8_t index) {
         _DISK_PORT port;
         return XQGetDiskPortInfo(index, 0, &port);
     }},
    {"XQGetRAIDPortInfo",
     [](uint8_t index) {
         _RAID_PORT port;
         return XQGetRAIDPortInfo(index, 0, &port);
     }},
    {"XQGetFirmwareInfo",
     [](uint8_t index) {
         _FIRMWARE_INFO info;
         return XQGetFirmwareInfo(index, &info);
     }},
    {"XQGetSataSMARTInfo",
     [](uint8_t index) {
         _SATA_SMART_ATTRIBUTE attributes[30];
         return XQGetSataSMARTInfo(index, 0, attributes);
     }},
    {"XQIdentifyDisk",
     [](uint8_t index) {
         const uint8_t port = 0;
         return XQIdentifyDisk(index, &port, 1, true);
     }},
};

TEST_F(ApiFrameTest, IndexesAboveSevenTouchNoDrive) {
    for (const Operation &op : kOperations) {
        // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not
        // end.
        for (int index = 8; index <= 255; ++index) ASSERT_EQ(op.call(static_cast<uint8_t>(index)), 0) << op.name;
        // Adding the failures shows that an open was not even attempted, where opens alone would
        // hide a failed one.
        EXPECT_EQ(platform.counters.opens + platform.counters.openFailures, 0u) << op.name;
    }
}

TEST_F(ApiFrameTest, UnusedSlotOpensNothing) {
    for (const Operation &op : kOperations) {
        // SetUp fills slot 0 only, so slot 1 is a valid index with no controller behind it.
        EXPECT_EQ(op.call(1), 0) << op.name;
        EXPECT_EQ(platform.counters.opens + platform.counters.openFailures, 0u) << op.name;
    }
}

TEST_F(ApiFrameTest, UnopenableDriveWritesNoSector) {
    // Replaces only the name in the slot; no simulated drive is called that, so opening it fails.
    ASSERT_TRUE(SetDriveNameToControllerInfoTable(0, "missing"));
    for (const Operation &op : kOperations) {
        EXPECT_EQ(op.call(0), 0) << op.name;
        EXPECT_EQ(platform.counters.writes, 0u) << op.name;
    }
    ExpectNoHandleReferences();
}

TEST_F(ApiFrameTest, InterfaceTypeIsRequiredWhereCommandsDifferByInterface) {
    SetInterfaceTypeToControllerInfoTable(0, INTERFACE_NONE);
    _DISK_PORT disk;
    _RAID_PORT raid;
    _FIRMWARE_INFO info;
    EXPECT_EQ(XQGetDiskPortInfo(0, 0, &disk), 0);
    EXPECT_EQ(XQGetRAIDPortInfo(0, 0, &raid), 0);
    // Checked before the firmware call below, which does not need the interface type and does open
    // the drive.
    EXPECT_EQ(platform.counters.opens, 0u);
    EXPECT_EQ(XQGetFirmwareInfo(0, &info), 1);
}

TEST_F(ApiFrameTest, FailedLockSendsNoCommandButStillClosesAndReleases) {
    FirmwareOf("ctl").knobs.neverOpens = true;
    for (const Operation &op : kOperations) {
        // The expected counts are per operation, so the traffic of the previous one has to go.
        platform.ClearTrace();
        platform.counters = {};
        EXPECT_EQ(op.call(0), 0) << op.name;
        // 20 chip information commands from the lock, then one from the close, and nothing else.
        auto commands = CommandsTo("ctl");
        ASSERT_EQ(commands.size(), 21u) << op.name;
        for (const auto &command : commands) EXPECT_EQ(command[9], 0x01) << op.name;
        // The lock makes 20 passes of 4 handshake sectors each. The close needs a single pass of
        // 2, because a channel that never opened is found closed at once.
        EXPECT_EQ(HandshakesTo("ctl"), 80u + 2u) << op.name;
        EXPECT_EQ(platform.counters.closes, platform.counters.opens) << op.name;
        ExpectNoHandleReferences();
    }
}

TEST_F(ApiFrameTest, EverySuccessfulCallLeavesTheChannelClosedAndTheSlotUnreferenced) {
    for (const Operation &op : kOperations) {
        EXPECT_EQ(op.call(0), 1) << op.name;
        EXPECT_FALSE(FirmwareOf("ctl").ChannelOpen()) << op.name;
        // The counters add up over the loop, but the two stay equal after each operation only if
        // it closed all that it opened.
        EXPECT_EQ(platform.counters.closes, platform.counters.opens) << op.name;
        ExpectNoHandleReferences();
    }
}

TEST_F(ApiFrameTest, DiskPortAboveFourIsRefusedBeforeAnyIO) {
    _DISK_PORT port;
    // 5 is the first port number refused.
    EXPECT_EQ(XQGetDiskPortInfo(0, 5, &port), 0);
    EXPECT_EQ(platform.counters.opens, 0u);
}

TEST_F(ApiFrameTest, UncheckedRaidPortGoesToTheControllerWhichRefusesIt) {
    _RAID_PORT port;
    // The fill pattern lets the last loop show that a refused command leaves the caller's record
    // untouched.
    std::memset(&port, 0x3C, sizeof(port));
    EXPECT_EQ(XQGetRAIDPortInfo(0, 7, &port), 0);
    auto commands = CommandsTo("ctl");
    bool sent = false;
    // The list also holds the commands of the lock and the close, so it is searched for the RAID
    // port request, with the port in byte 12.
    for (const auto &command : commands) sent |= command[9] == 0x03 && command[12] == 7;
    EXPECT_TRUE(sent);
    for (size_t i = 0; i < sizeof(port); ++i) ASSERT_EQ(reinterpret_cast<uint8_t *>(&port)[i], 0x3C);
}

}  // namespace
