// The selected chip family and the chip table that gives its signature and host interface.
#include "chip_table.h"
#include "firmware_constants.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>

namespace {

// A chip type as the C interface may pass it: any 32-bit value.
_XQChipType ChipType(int32_t value) {
    // The bytes are copied instead of cast, because casting a value outside the range of an enum
    // without a fixed underlying type is undefined.
    _XQChipType type;
    std::memcpy(&type, &value, sizeof(type));
    return type;
}

// RowsFound sees only these values. A chip family whose value is not in the list would be missed,
// so a new family may need an entry here.
constexpr int32_t kTypesToProbe[] = {INT_MIN, -2, -1, 0, 1, 2, 3, 4, 5, 7, 255, INT_MAX};

// The probed chip types that each lookup finds: the signature lookup's and the interface lookup's.
std::set<int32_t> RowsFound(bool bySignature) {
    // Only the return values count here; what the lookups write is dropped. The conditional runs
    // one of the two lookups for each value.
    std::set<int32_t> found;
    for (int32_t value : kTypesToProbe) {
        uint32_t signature = 0;
        _XQInterfaceType interfaceType = INTERFACE_NONE;
        if (bySignature ? GetVendorIDFromChipGeneralInfoTable(ChipType(value), &signature)
                        : GetInterfaceTypeFromChipGeneralInfoTable(ChipType(value), &interfaceType))
            found.insert(value);
    }
    return found;
}

// Taken while the test program is loaded, before any test can fill the table.
const _XQChipType kChipTypeAtLoad = g_ChipType;
// Initialisers at namespace scope run before main starts the tests, and kTypesToProbe is
// constexpr, so it is ready by then.
const std::set<int32_t> kSignaturesAtLoad = RowsFound(true);
const std::set<int32_t> kInterfacesAtLoad = RowsFound(false);

// The chip type is a global, so TearDown unsets it to keep one test's choice from reaching the
// next.
class ChipTableTest : public ::testing::Test {
protected:
    void SetUp() override { XQInitAPISettings(); }
    void TearDown() override { SetChipType(CHIP_UNSET); }
};

// Reads only the copies taken at load, so it holds in whatever order the tests run and needs no
// fixture.
TEST(ChipTableAtLoadTest, ChipTypeIsUnsetAndEveryLookupFails) {
    EXPECT_EQ(kChipTypeAtLoad, CHIP_UNSET);
    EXPECT_TRUE(kSignaturesAtLoad.empty());
    EXPECT_TRUE(kInterfacesAtLoad.empty());
}

// Each family's lookup finds that family's row whichever family is selected, after any number of
// initialisations: four rows with four distinct signatures, the SATA families on the SATA interface
// and the NVMe family on NVMe, and the signature stamped for a family is the one its firmware checks.
TEST_F(ChipTableTest, LookupsAcrossFamiliesFindTheirOwnRow) {
    const _XQChipType families[] = {CHIP_SATA_A, CHIP_SATA_B, CHIP_SATA_C, CHIP_NVME_A};
    for (int round = 0; round < 2; ++round) {
        InitChipGeneralInfoTable();
        for (_XQChipType selected : families) {
            SetChipType(selected);
            std::set<uint32_t> signatures;
            for (_XQChipType family : families) {
                SCOPED_TRACE(::testing::Message()
                             << "round " << round << " selected " << selected << " family " << family);
                uint32_t signature = 0;
                _XQInterfaceType interfaceType = INTERFACE_NONE;
                ASSERT_TRUE(GetVendorIDFromChipGeneralInfoTable(family, &signature));
                ASSERT_TRUE(GetInterfaceTypeFromChipGeneralInfoTable(family, &interfaceType));
                EXPECT_EQ(signature, XQProtocol::ChipSignatureOf(family));
                EXPECT_EQ(interfaceType, family == CHIP_NVME_A ? INTERFACE_NVME : INTERFACE_SATA);
                signatures.insert(signature);
            }
            EXPECT_EQ(signatures.size(), 4u);
        }
        const std::set<int32_t> expected{CHIP_SATA_A, CHIP_SATA_B, CHIP_SATA_C, CHIP_NVME_A};
        EXPECT_EQ(RowsFound(true), expected);
        EXPECT_EQ(RowsFound(false), expected);
    }
}

TEST_F(ChipTableTest, UnknownTypesFailAndLeaveTheOutputAlone) {
    for (int32_t value : {static_cast<int32_t>(CHIP_UNSET), 5, -1, 7, INT_MIN}) {
        SCOPED_TRACE(value);
        uint32_t signature = 0xDEADBEEFu;
        // The outputs start from values that a failing lookup would hardly write, so a reset to 0
        // or INTERFACE_NONE shows up below.
        _XQInterfaceType interfaceType = static_cast<_XQInterfaceType>(INTERFACE_NVME);
        EXPECT_FALSE(GetVendorIDFromChipGeneralInfoTable(ChipType(value), &signature));
        EXPECT_FALSE(GetInterfaceTypeFromChipGeneralInfoTable(ChipType(value), &interfaceType));
        EXPECT_EQ(signature, 0xDEADBEEFu);
        EXPECT_EQ(interfaceType, INTERFACE_NVME);
    }
}

// The setter does not check its value: 7 is stored and read back, and it is the table lookup that
// refuses it. Setting through XQSetChipType and reading through GetChipType shows that both use
// the same state.
TEST_F(ChipTableTest, ChipTypeKeepsAnyValueAndIsReadWhenUsed) {
    XQSetChipType(CHIP_NVME_A);
    EXPECT_EQ(GetChipType(), CHIP_NVME_A);
    SetChipType(ChipType(7));
    EXPECT_EQ(static_cast<int32_t>(GetChipType()), 7);
    uint32_t signature = 0;
    EXPECT_FALSE(GetVendorIDFromChipGeneralInfoTable(GetChipType(), &signature));
}

}  // namespace
