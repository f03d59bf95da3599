// Handshake sectors and the sequences that open and close a controller's vendor channel. A single
// wrong byte makes the firmware ignore the sector, so every sector is also put to the simulated
// firmware, which checks the pattern on its own.
#include "handshake.h"

#include <gtest/gtest.h>

#include <vector>

#include "firmware_constants.h"
#include "unit/transport_fixture.h"

namespace {

struct FormCase {
    _XQChipType chipType;
    uint32_t sectorSize;
    bool extended;
};

std::string FormName(const ::testing::TestParamInfo<FormCase> &info) {
    static const char *const kNames[] = {"SataA", "SataB", "SataC", "NvmeA", "Unset"};
    std::string chip = info.param.chipType <= CHIP_UNSET ? kNames[info.param.chipType] : "Unknown";
    return chip + "_" + std::to_string(info.param.sectorSize);
}

class HandshakeFormTest : public TransportTest, public ::testing::WithParamInterface<FormCase> {
protected:
    // The sector that HandShakeCmd writes for step in probe mode, with the free sector at lba.
    std::vector<uint8_t> SectorOf(uint8_t step, uint64_t lba) {
        g_UserDefineSetting.FreeSector = lba;
        ResetCounts();
        EXPECT_TRUE(HandShakeCmd("probe", step, true));
        auto writes = WritesTo("probe");
        EXPECT_EQ(writes.size(), 1u);
        if (writes.empty()) return {};
        EXPECT_EQ(writes[0].lba, lba);
        return writes[0].data;
    }
};

TEST_P(HandshakeFormTest, EveryStepIsThePatternTheFirmwareExpects) {
    const FormCase form = GetParam();
    // The firmware of the chip that uses this form; an unknown chip type falls back to the basic one.
    const _XQChipType firmwareType = form.extended ? CHIP_SATA_C : CHIP_SATA_A;
    AddController("probe", firmwareType, form.sectorSize);
    ProbeDrive("probe", form.sectorSize);
    XQSetChipType(form.chipType);
    const xqsim::Firmware &firmware = *platform.FindDrive("probe")->GetFirmware();

    std::vector<std::vector<uint8_t>> steps;
    for (uint8_t step = 0; step < kHandshakeSteps; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << int(step));
        std::vector<uint8_t> sector = SectorOf(step, 2047);
        ASSERT_EQ(sector.size(), form.sectorSize);
        EXPECT_EQ(firmware.HandshakeStep(sector.data(), form.sectorSize, 2047), step);

        EXPECT_EQ(LEDataToDWORD(&sector[0]), XQProtocol::kHandshakeSignature);
        EXPECT_EQ(LEDataToDWORD(&sector[4]), XQProtocol::kHandshakeStepCode[step]);
        if (form.extended) {
            EXPECT_EQ(LEDataToDWORD(&sector[8]), XQProtocol::kHandshakeExtendedWord[0]);
            EXPECT_EQ(LEDataToDWORD(&sector[20]), XQProtocol::kHandshakeExtendedWord[3]);
            EXPECT_EQ(LEDataToDWORD64(&sector[24]), 2047u);
            EXPECT_EQ(LEDataToDWORD(&sector[32]), XQProtocol::kHandshakeExtendedWord[4]);
            EXPECT_EQ(sector[36], 0x10);
            EXPECT_EQ(sector[275], 0xFF);
            EXPECT_EQ(sector[276], 0x00);
            EXPECT_EQ(sector[503], 0xE3);
        } else {
            EXPECT_EQ(LEDataToDWORD64(&sector[8]), 0u);
            EXPECT_EQ(sector[16], 0x10);
            EXPECT_EQ(sector[255], 0xFF);
            EXPECT_EQ(sector[256], 0x00);
            EXPECT_EQ(sector[503], 0xF7);
        }
        // Every second word adds up to zero with the checksum word in place, and the CRC covers it.
        EXPECT_EQ(CalCheckSum(512, 512, sector.data(), false), 0u);
        EXPECT_EQ(LEDataToDWORD(&sector[508]), ComputeSectorCRC(sector.data()));
        for (uint32_t k = 512; k < form.sectorSize; ++k) ASSERT_EQ(sector[k], 0) << "offset " << k;
        steps.push_back(sector);
    }

    // The four steps differ only in the step code, the checksum word and the CRC.
    for (uint8_t step = 1; step < kHandshakeSteps; ++step)
        for (uint32_t k = 0; k < form.sectorSize; ++k)
            if (!(k >= 4 && k < 8) && k < 504) {
                ASSERT_EQ(steps[step][k], steps[0][k]) << "offset " << k;
            }
}

TEST_P(HandshakeFormTest, OnlyTheExtendedFormNamesItsOwnSector) {
    const FormCase form = GetParam();
    AddController("probe", form.extended ? CHIP_NVME_A : CHIP_SATA_B, form.sectorSize);
    ProbeDrive("probe", form.sectorSize);
    XQSetChipType(form.chipType);
    std::vector<uint8_t> low = SectorOf(1, 2047);
    std::vector<uint8_t> high = SectorOf(1, (1ull << 32) + 5);
    ASSERT_FALSE(low.empty());
    ASSERT_FALSE(high.empty());
    if (!form.extended) {
        EXPECT_EQ(low, high);
        return;
    }
    EXPECT_EQ(LEDataToDWORD64(&high[24]), (1ull << 32) + 5);
    EXPECT_NE(LEDataToDWORD(&low[504]), LEDataToDWORD(&high[504]));
    EXPECT_NE(LEDataToDWORD(&low[508]), LEDataToDWORD(&high[508]));
    for (uint32_t k = 0; k < 504; ++k)
        if (k < 24 || k >= 32) {
            ASSERT_EQ(low[k], high[k]) << "offset " << k;
        }
}

INSTANTIATE_TEST_SUITE_P(Forms, HandshakeFormTest,
                         ::testing::Values(FormCase{CHIP_SATA_A, 512, false}, FormCase{CHIP_SATA_B, 512, false},
                                           FormCase{CHIP_SATA_C, 512, true}, FormCase{CHIP_NVME_A, 512, true},
                                           FormCase{CHIP_SATA_A, 4096, false}, FormCase{CHIP_NVME_A, 4096, true},
                                           FormCase{static_cast<_XQChipType>(7), 512, false}),
                         FormName);

class HandshakeTest : public TransportTest {};

// Every refusal happens before any transfer.
TEST_F(HandshakeTest, RefusalsTouchNoDrive) {
    AddController("probe", CHIP_SATA_A);
    AddController("ctl", CHIP_SATA_A);
    ProbeDrive("probe");
    SlotDrive(0, "ctl", CHIP_SATA_A);
    // A slot that names a drive but is not in use.
    ASSERT_TRUE(SetDriveNameToControllerInfoTable(1, "idle"));

    struct Case {
        const char *what;
        const char *name;
        uint8_t step;
        bool probe;
        _XQChipType chipType;
        uint32_t sectorSize;
        uint64_t freeSector;
    } cases[] = {
        {"no chip type, probe", "probe", 0, true, CHIP_UNSET, 512, 2047},
        {"no chip type, slot", "ctl", 0, false, CHIP_UNSET, 512, 2047},
        {"null name", nullptr, 0, true, CHIP_SATA_A, 512, 2047},
        {"step 4", "probe", 4, true, CHIP_SATA_A, 512, 2047},
        {"step 255", "probe", 255, true, CHIP_SATA_A, 512, 2047},
        {"sector size 511", "probe", 0, true, CHIP_SATA_A, 511, 2047},
        {"sector size 0", "probe", 0, true, CHIP_SATA_A, 0, 2047},
        {"sector size above the buffer", "probe", 0, true, CHIP_SATA_A, 4097, 2047},
        {"free sector 9", "probe", 0, true, CHIP_SATA_C, 512, 9},
        {"free sector 0", "probe", 0, true, CHIP_SATA_A, 512, 0},
        {"no slot for the name", "other", 0, false, CHIP_SATA_A, 512, 2047},
        {"slot not in use", "idle", 0, false, CHIP_SATA_A, 512, 2047},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XQSetChipType(c.chipType);
        g_UserDefineSetting.SectorSize = c.sectorSize;
        g_UserDefineSetting.FreeSector = c.freeSector;
        ResetCounts();
        EXPECT_FALSE(HandShakeCmd(c.name, c.step, c.probe));
        EXPECT_TRUE(NoIO());
    }
}

TEST_F(HandshakeTest, TheFloorOfTheFreeSectorIsTen) {
    AddController("probe", CHIP_SATA_A);
    ProbeDrive("probe", 512, 10);
    ResetCounts();
    EXPECT_TRUE(HandShakeCmd("probe", 0, true));
    ASSERT_EQ(WritesTo("probe").size(), 1u);
    EXPECT_EQ(WritesTo("probe")[0].lba, 10u);
}

TEST_F(HandshakeTest, AFailedWriteIsTheResult) {
    AddController("probe", CHIP_SATA_A);
    ProbeDrive("probe");
    platform.FailNth(xqsim::Op::Write, 1);
    EXPECT_FALSE(HandShakeCmd("probe", 0, true));
    platform.ShortNth(xqsim::Op::Write, 1, 511);
    EXPECT_FALSE(HandShakeCmd("probe", 0, true));
    EXPECT_TRUE(HandShakeCmd("probe", 0, true));
}

// Probe mode goes to the drive under probe, even when the name belongs to a controller in a slot; slot
// mode goes to the slot's drive at the slot's free sector.
TEST_F(HandshakeTest, TheProbeFlagChoosesTheDriveAndItsFreeSector) {
    AddController("probe", CHIP_SATA_A);
    AddController("ctl", CHIP_SATA_A);
    ProbeDrive("probe", 512, 100);
    SlotDrive(0, "ctl", CHIP_SATA_A, 512, 2047);

    ResetCounts();
    EXPECT_TRUE(HandShakeCmd("ctl", 2, true));
    ASSERT_EQ(WritesTo("probe").size(), 1u);
    EXPECT_EQ(WritesTo("probe")[0].lba, 100u);
    EXPECT_TRUE(WritesTo("ctl").empty());

    ResetCounts();
    EXPECT_TRUE(HandShakeCmd("ctl", 2, false));
    ASSERT_EQ(WritesTo("ctl").size(), 1u);
    EXPECT_EQ(WritesTo("ctl")[0].lba, 2047u);
    EXPECT_TRUE(WritesTo("probe").empty());
}

// The sequences in the order the firmware needs them, and their effect on the simulated firmware of
// each chip family.
TEST_F(HandshakeTest, SequencesOpenAndCloseTheChannel) {
    for (_XQChipType chipType : {CHIP_SATA_A, CHIP_SATA_B, CHIP_SATA_C, CHIP_NVME_A}) {
        SCOPED_TRACE(testing::Message() << "chip type " << chipType);
        const std::string name = "ctl" + std::to_string(chipType);
        xqsim::Drive &drive = AddController(name, chipType, chipType == CHIP_NVME_A ? 4096 : 512);
        ProbeDrive(name, drive.SectorSize(), 5000);
        XQSetChipType(chipType);
        const xqsim::Firmware &firmware = *drive.GetFirmware();

        ResetCounts();
        SendOpeningSequence(name.c_str(), true);
        std::vector<int> steps;
        for (const xqsim::TraceEntry &entry : WritesTo(name))
            steps.push_back(firmware.HandshakeStep(entry.data.data(), drive.SectorSize(), entry.lba));
        EXPECT_EQ(steps, (std::vector<int>{2, 3, 0, 1}));
        EXPECT_TRUE(firmware.ChannelOpen());
        EXPECT_EQ(firmware.ChannelLBA(), 5000u);

        ResetCounts();
        SendClosingSequence(name.c_str(), true);
        steps.clear();
        for (const xqsim::TraceEntry &entry : WritesTo(name))
            steps.push_back(firmware.HandshakeStep(entry.data.data(), drive.SectorSize(), entry.lba));
        EXPECT_EQ(steps, (std::vector<int>{2, 3}));
        EXPECT_FALSE(firmware.ChannelOpen());
        CloseDeviceHandle(&probeHandle);
    }
}

}  // namespace
