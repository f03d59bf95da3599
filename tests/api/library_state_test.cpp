// One reset puts every piece of the library's state back as the library was loaded, whatever a run of
// discovery, operations and settings left in it.
#include <gtest/gtest.h>

#include <cstring>

#include "chip_table.h"
#include "command_exchange.h"
#include "controller_table.h"
#include "disk_service_commands.h"
#include "drive_lock.h"
#include "library_state.h"
#include "log_capture.h"
#include "sim_fixture.h"

namespace {

template <typename T>
bool AllZero(const T &value) {
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&value);
    for (size_t i = 0; i < sizeof(value); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

class LibraryStateTest : public SimMachineTest {};

TEST_F(LibraryStateTest, OneResetPutsEveryPieceBack) {
    // Leave something in every piece of state: a discovery with a log callback and a narrowed list,
    // an identify (saved LEDs), a changed wait time and sequence ID.
    AddController("ctl", CHIP_SATA_A);
    NarrowDiscovery();
    platform.AddDrive("other", 1u << 12);
    {
        LogCapture log;
        ReasonCapture reasons;
        _CONTROLLER list[8] = {};
        ASSERT_EQ(XQGetControllerList(list), 1);
        const uint8_t ports[] = {0};
        ASSERT_EQ(XQIdentifyDisk(0, ports, 1, true), 1);
        XQSetDriveWaitTime(7);
        g_UpgradePercentage = 42;
        ResetLibraryState();
        const size_t lines = log.lines.size(), records = reasons.records.size();
        XQSetCandidateDriveList(nullptr, 1);  // refused, with a reason for a callback if there were one
        EXPECT_EQ(log.lines.size(), lines) << "the log callback is gone";
        EXPECT_EQ(reasons.records.size(), records) << "the reason callback is gone";
    }
    char name[256];
    EXPECT_TRUE(GetDriveNameFromOS(name, 1)) << "the platform's own candidates again, not the narrowed list";
    EXPECT_STREQ(name, "other");
    EXPECT_EQ(GetDriveWaitTime(), kDefaultDriveWaitMilliseconds);
    EXPECT_EQ(g_SystemPageSize, kLoadedSystemPageSize);
    EXPECT_TRUE(AllZero(g_CRCTable));
    EXPECT_EQ(g_ChipType, CHIP_UNSET);
    EXPECT_TRUE(AllZero(g_ChipGeneralInfoTable));
    EXPECT_TRUE(AllZero(g_ControllerInfo));
    EXPECT_TRUE(AllZero(g_UserDefineSetting));
    EXPECT_EQ(g_FirstInit, 1);
    EXPECT_EQ(g_SeqID, 1u);
    EXPECT_TRUE(AllZero(g_SATALightStatus));
    EXPECT_EQ(g_UpgradePercentage, 0);

    // And the library works from there as after loading.
    XQInitAPISettings();
    XQSetChipType(CHIP_SATA_A);
    NarrowDiscovery();
    _CONTROLLER list[8] = {};
    EXPECT_EQ(XQGetControllerList(list), 1);
}

}  // namespace
