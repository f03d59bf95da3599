// The controller information table, the user-defined setting and the library's initialisation. The
// table is process-wide, so every test starts from a fresh XQInitAPISettings and leaves one behind.
#include "controller_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Pins down the contract of the controller table and the user-defined setting through their
// setters and getters: the defaults, the limits on stored values, and what happens with null
// pointers and indexes outside slots 0 to 7. The fixture puts the shared globals back around each
// of its tests, and ExpectDefaults describes a freshly initialised slot. FieldCases pairs setters
// with getters for the two tests that loop over fields. Raw bytes of the globals are looked at in
// two places: the load-time snapshots taken with AllZero, and the before-and-after comparison for
// indexes past the table.
bool AllZero(const void *data, size_t size) {
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// Taken while the test program is loaded, before any test can initialise the library.
const bool kTableZeroAtLoad = AllZero(g_ControllerInfo, sizeof(g_ControllerInfo));
const bool kSettingZeroAtLoad = AllZero(&g_UserDefineSetting, sizeof(g_UserDefineSetting));
// Dynamic initialisation has no fixed order between translation units, so this copy is dependable
// only while g_FirstInit has a constant initialiser.
const uint8_t kFirstInitAtLoad = g_FirstInit;

// Resetting at both ends keeps a test independent of what ran before it and keeps its slots from
// reaching tests outside this fixture.
class ControllerTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        XQInitAPISettings();
        InitUserDefinedSetting();
    }
    void TearDown() override {
        XQInitAPISettings();
        InitUserDefinedSetting();
        // FirstInitFlag clears this flag and also expects it set when it starts, so it is put back
        // by hand for a repeated or shuffled run.
        g_FirstInit = 1;
    }
    // Marks slot as a discovered controller on drive name.
    static void Occupy(uint8_t slot, const char *name) {
        // A failed ASSERT_TRUE returns from Occupy alone: the slot is not marked used, but the
        // calling test runs on.
        ASSERT_TRUE(SetDriveNameToControllerInfoTable(slot, name));
        // The lookup by drive name passes over slots whose used flag is off, so storing a name is
        // not enough to be found.
        SetUsedFlagToControllerInfoTable(slot, true);
    }
};

// Reads only the snapshots, so the result does not depend on whether fixture tests have already
// run.
TEST(ControllerTableAtLoadTest, EverythingIsZeroUntilInitialised) {
    EXPECT_TRUE(kTableZeroAtLoad);
    EXPECT_TRUE(kSettingZeroAtLoad);
    // The flag is the exception to the zero state: it starts at 1, and IsFirstInit reports true
    // until ClearFirstInitFlag.
    EXPECT_EQ(kFirstInitAtLoad, 1);
}

// Valid for slots 0 to 7 only. An index past the table differs in two values: its chip ID reads 0
// and its password getter returns false.
void ExpectDefaults(uint8_t slot) {
    SCOPED_TRACE(testing::Message() << "slot " << int{slot});
    EXPECT_FALSE(GetUsedFlagFromControllerInfoTable(slot));
    EXPECT_FALSE(GetConfigRAIDFlagFromControllerInfoTable(slot));
    // Known text in the buffer shows that a getter with no name to give leaves the caller's memory
    // alone, rather than writing an empty string.
    char name[256] = "unchanged";
    EXPECT_FALSE(GetDriveNameFromControllerInfoTable(slot, name));
    EXPECT_STREQ(name, "unchanged");
    EXPECT_EQ(GetParentControllerIndexFromControllerInfoTable(slot), 255);
    uint8_t password[8];
    // The filler is not zero, so the zeros found afterwards must have been written by the getter.
    // It succeeds even though no password was set.
    std::memset(password, 0xEE, sizeof(password));
    EXPECT_TRUE(GetSuperUserPasswordFromControllerInfoTable(slot, password));
    EXPECT_TRUE(AllZero(password, sizeof(password)));
    EXPECT_EQ(GetAESPowerOnStateFromControllerInfoTable(slot), 0);
    // The one default that depends on the slot: slot 0 gives 10 and slot 7 gives 17.
    EXPECT_EQ(GetChipIDFromControllerInfoTable(slot), slot + 10);
    EXPECT_EQ(GetVendorIDFromControllerInfoTable(slot), 0u);
    EXPECT_EQ(GetControllerNumberFromControllerInfoTable(slot), 0xFFFFFFFFu);
    EXPECT_EQ(GetSectorSizeFromControllerInfoTable(slot), 512u);
    EXPECT_EQ(GetFreeSectorFromControllerInfoTable(slot), 33u);
    EXPECT_EQ(GetDiskAccessRetryCountFromControllerInfoTable(slot), 1u);
    EXPECT_EQ(GetDiskAccessRetryWaitTimeFromControllerInfoTable(slot), 1u);
    EXPECT_EQ(GetInterfaceTypeFromControllerInfoTable(slot), INTERFACE_NONE);
    XQDriveHandle handle = 77;
    GetDeviceHandleFromControllerInfoTable(slot, &handle);
    EXPECT_EQ(handle, 77) << "no reference: the handle getter writes nothing";
}

TEST_F(ControllerTableTest, InitialisationSetsTheDefaultsOfEverySlot) {
    for (uint8_t slot = 0; slot < 8; ++slot) ExpectDefaults(slot);
    // A literal value, so the slot + 10 rule is also checked without repeating its arithmetic.
    EXPECT_EQ(GetChipIDFromControllerInfoTable(3), 13);
}

TEST_F(ControllerTableTest, InitialisingAgainForgetsDiscoveredControllers) {
    XQDriveHandle handle = 5;
    for (uint8_t slot = 0; slot < 8; ++slot) {
        Occupy(slot, "drive");
        SetChipIDToControllerInfoTable(slot, 99);
        SetFreeSectorToControllerInfoTable(slot, 1000);
        // The table keeps the address of this local variable, not its value. If the second
        // initialisation left the reference in place, ExpectDefaults would read 5 instead of its
        // untouched 77.
        SetDeviceHandleToControllerInfoTable(slot, &handle);
        SetConfigRAIDFlagToControllerInfoTable(slot, true);
    }
    XQInitAPISettings();
    for (uint8_t slot = 0; slot < 8; ++slot) ExpectDefaults(slot);
    EXPECT_EQ(GetControllerIndexByDriveName("drive"), 255);
}

// Each value set here differs from its default, so a field that InitUserDefinedSetting skipped
// would show.
TEST_F(ControllerTableTest, UserDefinedSettingDefaults) {
    SetVendorIDToUserDefinedSetting(9);
    SetSectorSizeToUserDefinedSetting(4096);
    SetFreeSectorToUserDefinedSetting(1000);
    SetDiskAccessRetryCountToUserDefinedSetting(3);
    SetDiskAccessRetryWaitTimeToUserDefinedSetting(100);
    XQDriveHandle handle = 5;
    SetDeviceHandleToUserDefinedSetting(&handle);
    InitUserDefinedSetting();
    EXPECT_EQ(GetVendorIDFromUserDefinedSetting(), 0u);
    EXPECT_EQ(GetSectorSizeFromUserDefinedSetting(), 512u);
    EXPECT_EQ(GetFreeSectorFromUserDefinedSetting(), 33u);
    EXPECT_EQ(GetDiskAccessRetryCountFromUserDefinedSetting(), 1u);
    EXPECT_EQ(GetDiskAccessRetryWaitTimeFromUserDefinedSetting(), 1u);
    XQDriveHandle read = 77;
    GetDeviceHandleFromUserDefinedSetting(&read);
    EXPECT_EQ(read, 77);
}

TEST_F(ControllerTableTest, FirstInitFlag) {
    // Holds only because XQInitAPISettings, already called by SetUp, leaves the flag set; clearing
    // it is a separate step.
    EXPECT_TRUE(IsFirstInit());
    ClearFirstInitFlag();
    EXPECT_FALSE(IsFirstInit());
}

// Every slot setter paired with its getter: a value set on one slot reads back there and nowhere else.
struct FieldCase {
    // Also the key by which a case is told from the others, so names must be unique: two cases
    // sharing one would not be checked against each other.
    const char *name;
    std::function<void(uint8_t)> set;
    // True only for the exact value that set stores. False means some other value, not necessarily
    // the default.
    std::function<bool(uint8_t)> readsBack;
};

// A new case must store a value that differs from the default of all slots and from what an index
// past the table reads, or the checks for false fail. Chip ID 0xBEEF, for example, lies outside 10
// to 17. The free sector value needs more than 32 bits, so a truncated store shows, and 4096 is
// the largest sector size accepted.
std::vector<FieldCase> FieldCases() {
    return {
        {"used flag", [](uint8_t i) { SetUsedFlagToControllerInfoTable(i, true); },
         [](uint8_t i) { return GetUsedFlagFromControllerInfoTable(i); }},
        {"config-RAID flag", [](uint8_t i) { SetConfigRAIDFlagToControllerInfoTable(i, true); },
         [](uint8_t i) { return GetConfigRAIDFlagFromControllerInfoTable(i); }},
        {"parent index", [](uint8_t i) { SetParentControllerIndexToControllerInfoTable(i, 4); },
         [](uint8_t i) { return GetParentControllerIndexFromControllerInfoTable(i) == 4; }},
        {"AES power-on state", [](uint8_t i) { SetAESPowerOnStateToControllerInfoTable(i, 1); },
         [](uint8_t i) { return GetAESPowerOnStateFromControllerInfoTable(i) == 1; }},
        {"chip ID", [](uint8_t i) { SetChipIDToControllerInfoTable(i, 0xBEEF); },
         [](uint8_t i) { return GetChipIDFromControllerInfoTable(i) == 0xBEEF; }},
        {"vendor ID", [](uint8_t i) { SetVendorIDToControllerInfoTable(i, 0x1D179235u); },
         [](uint8_t i) { return GetVendorIDFromControllerInfoTable(i) == 0x1D179235u; }},
        {"controller number", [](uint8_t i) { SetControllerNumberToControllerInfoTable(i, 0x01020304u); },
         [](uint8_t i) { return GetControllerNumberFromControllerInfoTable(i) == 0x01020304u; }},
        {"sector size", [](uint8_t i) { SetSectorSizeToControllerInfoTable(i, 4096); },
         [](uint8_t i) { return GetSectorSizeFromControllerInfoTable(i) == 4096u; }},
        {"free sector", [](uint8_t i) { SetFreeSectorToControllerInfoTable(i, 0x123456789ull); },
         [](uint8_t i) { return GetFreeSectorFromControllerInfoTable(i) == 0x123456789ull; }},
        {"retry count", [](uint8_t i) { SetDiskAccessRetryCountToControllerInfoTable(i, 3); },
         [](uint8_t i) { return GetDiskAccessRetryCountFromControllerInfoTable(i) == 3u; }},
        {"retry wait", [](uint8_t i) { SetDiskAccessRetryWaitTimeToControllerInfoTable(i, 100); },
         [](uint8_t i) { return GetDiskAccessRetryWaitTimeFromControllerInfoTable(i) == 100u; }},
        {"interface type", [](uint8_t i) { SetInterfaceTypeToControllerInfoTable(i, INTERFACE_NVME); },
         [](uint8_t i) { return GetInterfaceTypeFromControllerInfoTable(i) == INTERFACE_NVME; }},
        {"drive name", [](uint8_t i) { SetDriveNameToControllerInfoTable(i, "drive-name"); },
         [](uint8_t i) {
             char name[256] = {};
             // The buffer is compared only after the getter reports success.
             return GetDriveNameFromControllerInfoTable(i, name) && std::string(name) == "drive-name";
         }},
        {"super-user password",
         [](uint8_t i) {
             // Eight different bytes, so a short or reordered copy does not compare equal.
             const uint8_t password[8] = {1, 2, 3, 4, 5, 6, 7, 8};
             SetSuperUserPasswordToControllerInfoTable(i, password);
         },
         [](uint8_t i) {
             const uint8_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
             uint8_t password[8] = {};
             return GetSuperUserPasswordFromControllerInfoTable(i, password) && std::memcmp(password, expected, 8) == 0;
         }},
    };
}

// With 14 cases, each round checks 7 other slots for the same field and 13 other fields in slot 5.
TEST_F(ControllerTableTest, EachSetterReachesOnlyItsOwnFieldOfItsOwnSlot) {
    for (const FieldCase &field : FieldCases()) {
        SCOPED_TRACE(field.name);
        // Without this reset, slot 5 would still hold the values of earlier rounds and the check
        // of the other fields would fail.
        XQInitAPISettings();
        field.set(5);
        EXPECT_TRUE(field.readsBack(5));
        for (uint8_t slot = 0; slot < 8; ++slot)
            if (slot != 5) {
                EXPECT_FALSE(field.readsBack(slot)) << "slot " << int{slot};
            }
        // Every other field of slot 5 keeps its default.
        for (const FieldCase &other : FieldCases())
            if (std::string(other.name) != field.name) {
                EXPECT_FALSE(other.readsBack(5)) << other.name;
            }
    }
}

TEST_F(ControllerTableTest, IndexesPastTheTableReadAsAnEmptySlotAndChangeNothing) {
    // 8 is the first index past the table. 255 is the largest uint8_t and also what the name
    // lookup returns for no match, so an unchecked lookup result arrives here as an index.
    for (uint8_t index : {uint8_t{8}, uint8_t{9}, uint8_t{255}}) {
        SCOPED_TRACE(int{index});
        XQInitAPISettings();
        std::vector<uint8_t> table(sizeof(g_ControllerInfo));
        std::memcpy(table.data(), g_ControllerInfo, table.size());
        std::vector<uint8_t> setting(sizeof(g_UserDefineSetting));
        // The setting is compared as well, so that an out-of-range write landing there is noticed.
        std::memcpy(setting.data(), &g_UserDefineSetting, setting.size());

        XQDriveHandle handle = 5;
        for (const FieldCase &field : FieldCases()) {
            field.set(index);
            EXPECT_FALSE(field.readsBack(index)) << field.name;
        }
        SetDeviceHandleToControllerInfoTable(index, &handle);
        EXPECT_EQ(0, std::memcmp(table.data(), g_ControllerInfo, table.size())) << "a slot changed";
        EXPECT_EQ(0, std::memcmp(setting.data(), &g_UserDefineSetting, setting.size())) << "the setting changed";

        // The values of a slot that nothing is known of, not zeros: 0 is slot 0 as a parent index
        // and a valid controller number.
        EXPECT_FALSE(GetUsedFlagFromControllerInfoTable(index));
        EXPECT_FALSE(GetConfigRAIDFlagFromControllerInfoTable(index));
        EXPECT_EQ(GetParentControllerIndexFromControllerInfoTable(index), 255);
        EXPECT_EQ(GetControllerNumberFromControllerInfoTable(index), 0xFFFFFFFFu);
        EXPECT_EQ(GetSectorSizeFromControllerInfoTable(index), 512u);
        EXPECT_EQ(GetFreeSectorFromControllerInfoTable(index), 33u);
        EXPECT_EQ(GetDiskAccessRetryCountFromControllerInfoTable(index), 1u);
        EXPECT_EQ(GetDiskAccessRetryWaitTimeFromControllerInfoTable(index), 1u);
        EXPECT_EQ(GetInterfaceTypeFromControllerInfoTable(index), INTERFACE_NONE);
        // Not index + 10: the slot rule would give 18 for index 8.
        EXPECT_EQ(GetChipIDFromControllerInfoTable(index), 0);
        EXPECT_EQ(GetVendorIDFromControllerInfoTable(index), 0u);
        EXPECT_EQ(GetAESPowerOnStateFromControllerInfoTable(index), 0);
        char name[256] = "unchanged";
        EXPECT_FALSE(GetDriveNameFromControllerInfoTable(index, name));
        EXPECT_STREQ(name, "unchanged");
        uint8_t password[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        // Inside the table this getter succeeds even with no password set, so false here marks the
        // index as invalid.
        EXPECT_FALSE(GetSuperUserPasswordFromControllerInfoTable(index, password));
        EXPECT_EQ(password[0], 9);
        XQDriveHandle read = 77;
        GetDeviceHandleFromControllerInfoTable(index, &read);
        EXPECT_EQ(read, 77);
    }
}

TEST_F(ControllerTableTest, FreeSectorIsNeverStoredBelow33) {
    struct Case {
        uint64_t given, stored;
    };
    const Case cases[] = {
        {0, 33},
        {1, 33},
        {32, 33},
        {33, 33},
        {34, 34},
        {(uint64_t{1} << 32) + 5, (uint64_t{1} << 32) + 5},
        {UINT64_MAX, UINT64_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        SetFreeSectorToControllerInfoTable(2, c.given);
        EXPECT_EQ(GetFreeSectorFromControllerInfoTable(2), c.stored);
        SetFreeSectorToUserDefinedSetting(c.given);
        EXPECT_EQ(GetFreeSectorFromUserDefinedSetting(), c.stored);
    }
}

// An oversized value is refused, not clamped. The step from 512 to 8192 proves it: the stored size
// stays 512, where clamping would give 4096. The order of the cases therefore matters.
TEST_F(ControllerTableTest, SectorSizesAbove4096AreNotStored) {
    struct Case {
        uint32_t given, stored;
    };
    // Each case starts from the value the previous one left.
    const Case cases[] = {{4096, 4096}, {4097, 4096}, {512, 512}, {8192, 512}, {0xFFFFFFFFu, 512}, {4096, 4096}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        SetSectorSizeToControllerInfoTable(1, c.given);
        EXPECT_EQ(GetSectorSizeFromControllerInfoTable(1), c.stored);
        SetSectorSizeToUserDefinedSetting(c.given);
        EXPECT_EQ(GetSectorSizeFromUserDefinedSetting(), c.stored);
    }
}

TEST_F(ControllerTableTest, DriveNameRules) {
    // The getter's buffer starts full of other bytes, so a name copied without its terminator shows.
    char name[256];
    std::memset(name, 'x', sizeof(name));
    EXPECT_FALSE(SetDriveNameToControllerInfoTable(0, nullptr));
    EXPECT_FALSE(SetDriveNameToControllerInfoTable(0, ""));
    EXPECT_FALSE(GetDriveNameFromControllerInfoTable(0, name)) << "nothing stored yet";

    ASSERT_TRUE(SetDriveNameToControllerInfoTable(0, "/dev/first-long-name"));
    EXPECT_FALSE(SetDriveNameToControllerInfoTable(0, "")) << "an empty name keeps the stored one";
    // Without its terminator this name would run on into the remains of the longer one and read
    // "/dev/xirst-long-name".
    ASSERT_TRUE(SetDriveNameToControllerInfoTable(0, "/dev/x"));
    EXPECT_FALSE(GetDriveNameFromControllerInfoTable(0, nullptr));
    ASSERT_TRUE(GetDriveNameFromControllerInfoTable(0, name)) << "an unused slot still gives its name";
    EXPECT_STREQ(name, "/dev/x") << "a shorter name is stored with its terminator";

    // 255 characters and the terminator fill the 256-byte buffer exactly.
    const std::string longest(255, 'n');
    ASSERT_TRUE(SetDriveNameToControllerInfoTable(0, longest.c_str()));
    std::memset(name, 'x', sizeof(name));
    ASSERT_TRUE(GetDriveNameFromControllerInfoTable(0, name));
    EXPECT_EQ(std::string(name), longest);
    // A name without room for its terminator would be cut into the name of another drive.
    const std::string tooLong(256, 'm');
    EXPECT_FALSE(SetDriveNameToControllerInfoTable(0, tooLong.c_str()));
    ASSERT_TRUE(GetDriveNameFromControllerInfoTable(0, name));
    EXPECT_EQ(std::string(name), longest);
}

TEST_F(ControllerTableTest, SuperUserPasswordNeedsAPointer) {
    // Slot 0 is a valid index, so the null pointer alone causes the refusal.
    EXPECT_FALSE(SetSuperUserPasswordToControllerInfoTable(0, nullptr));
    EXPECT_FALSE(GetSuperUserPasswordFromControllerInfoTable(0, nullptr));
}

TEST_F(ControllerTableTest, ControllerIndexByDriveName) {
    ASSERT_TRUE(SetDriveNameToControllerInfoTable(1, "/dev/sdb"));
    EXPECT_EQ(GetControllerIndexByDriveName("/dev/sdb"), 255) << "slot 1 is not used";
    // Slot 6 is filled before slot 4, so finding 4 shows that slot order decides, not the order of
    // discovery. Slot 1 holds the same name but stays unused and must be passed over.
    Occupy(6, "/dev/sdb");
    Occupy(4, "/dev/sdb");
    Occupy(2, "/dev/sdb1");
    EXPECT_EQ(GetControllerIndexByDriveName("/dev/sdb"), 4) << "the lower of two used slots";
    EXPECT_EQ(GetControllerIndexByDriveName("/dev/sdb1"), 2);
    EXPECT_EQ(GetControllerIndexByDriveName("/dev/sd"), 255) << "a prefix is another name";
    EXPECT_EQ(GetControllerIndexByDriveName(""), 255);
    EXPECT_EQ(GetControllerIndexByDriveName(nullptr), 255);
    // Only the flag changes; slot 4 keeps its name, yet the search moves on to slot 6.
    SetUsedFlagToControllerInfoTable(4, false);
    EXPECT_EQ(GetControllerIndexByDriveName("/dev/sdb"), 6);

    // The longest name that fits matches itself, and not a longer argument that starts with it.
    const std::string longest(255, 'n');
    Occupy(0, longest.c_str());
    EXPECT_EQ(GetControllerIndexByDriveName(longest.c_str()), 0);
    // A comparison that stopped after 255 characters would wrongly return slot 0 here.
    EXPECT_EQ(GetControllerIndexByDriveName((longest + "x").c_str()), 255);
}

TEST_F(ControllerTableTest, DeviceHandleReferenceIsReadAtTheMomentOfUse) {
    XQDriveHandle callHandle = 11;
    // Both stores keep a pointer to the caller's variable, so it must stay alive until the
    // reference is cleared or replaced. The change from 11 to 12 below is seen without another set
    // call.
    SetDeviceHandleToControllerInfoTable(3, &callHandle);
    SetDeviceHandleToUserDefinedSetting(&callHandle);
    callHandle = 12;
    XQDriveHandle read = 0;
    GetDeviceHandleFromControllerInfoTable(3, &read);
    EXPECT_EQ(read, 12);
    // Reset so that the 12 expected next cannot be left over from the first getter.
    read = 0;
    GetDeviceHandleFromUserDefinedSetting(&read);
    EXPECT_EQ(read, 12);
    // A null destination is tolerated even while a reference is set.
    GetDeviceHandleFromControllerInfoTable(3, nullptr);
    GetDeviceHandleFromUserDefinedSetting(nullptr);

    SetDeviceHandleToControllerInfoTable(3, nullptr);
    SetDeviceHandleToUserDefinedSetting(nullptr);
    read = 77;
    GetDeviceHandleFromControllerInfoTable(3, &read);
    // Both getters share one variable, so an unchanged 77 clears them both.
    GetDeviceHandleFromUserDefinedSetting(&read);
    EXPECT_EQ(read, 77) << "a cleared reference writes nothing";
}

TEST_F(ControllerTableTest, UserDefinedSettingAccessorsRoundTrip) {
    SetVendorIDToUserDefinedSetting(0x2A6B8250u);
    SetDiskAccessRetryCountToUserDefinedSetting(3);
    SetDiskAccessRetryWaitTimeToUserDefinedSetting(100);
    EXPECT_EQ(GetVendorIDFromUserDefinedSetting(), 0x2A6B8250u);
    EXPECT_EQ(GetDiskAccessRetryCountFromUserDefinedSetting(), 3u);
    EXPECT_EQ(GetDiskAccessRetryWaitTimeFromUserDefinedSetting(), 100u);
    // Values in the user-defined setting do not spread to the slots by themselves.
    for (uint8_t slot = 0; slot < 8; ++slot) ExpectDefaults(slot);
}

}  // namespace
