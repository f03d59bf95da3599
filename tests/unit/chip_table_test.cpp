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

TEST_F(ChipTableTest, HoldsOneRowPerChipFamily) {
    struct Row {
        _XQChipType type;
        uint32_t signature;
        _XQInterfaceType interfaceType;
    };
    const Row rows[] = {
        {CHIP_SATA_A, XQProtocol::kSignatureSATA_A, INTERFACE_SATA},
        {CHIP_SATA_B, XQProtocol::kSignatureSATA_B, INTERFACE_SATA},
        {CHIP_SATA_C, XQProtocol::kSignatureSATA_C, INTERFACE_SATA},
        {CHIP_NVME_A, XQProtocol::kSignatureNVMe_A, INTERFACE_NVME},
    };
    // Initialising again must give the same four rows, not more or fewer.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        InitChipGeneralInfoTable();
        for (const Row &row : rows) {
            uint32_t signature = 0;
            _XQInterfaceType interfaceType = INTERFACE_NONE;
            // The lookups are asserted, since comparing outputs after a failed lookup would only
            // add noise.
            ASSERT_TRUE(GetVendorIDFromChipGeneralInfoTable(row.type, &signature)) << row.type;
            ASSERT_TRUE(GetInterfaceTypeFromChipGeneralInfoTable(row.type, &interfaceType)) << row.type;
            EXPECT_EQ(signature, row.signature) << row.type;
            EXPECT_EQ(interfaceType, row.interfaceType) << row.type;
        }
        // Comparing whole sets catches a missing family as well as an unexpected one among the
        // probed values.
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

// A signature holds the vendor in its upper 16 bits and the model in its lower 16: 0x1234 and
// 0xABCD make 0x1234ABCD. The set starts with the NVMe model and takes in three SATA models, so a
// size of 4 means that no two are equal.
TEST(ChipSignatureTest, SATAChipsShareAVendorAndEveryModelIsDistinct) {
    const uint32_t sata[] = {XQProtocol::kSignatureSATA_A, XQProtocol::kSignatureSATA_B, XQProtocol::kSignatureSATA_C};
    const uint32_t nvme = XQProtocol::kSignatureNVMe_A;
    std::set<uint32_t> models{nvme & 0xFFFFu};
    for (uint32_t signature : sata) {
        EXPECT_EQ(signature >> 16, sata[0] >> 16) << std::hex << signature;
        models.insert(signature & 0xFFFFu);
    }
    EXPECT_NE(nvme >> 16, sata[0] >> 16);
    EXPECT_EQ(models.size(), 4u);
    EXPECT_EQ(XQProtocol::ChipSignature(0x1234, 0xABCD), 0x1234ABCDu);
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
