// A simulated machine for the transport tests: in-memory drives behind the platform seam, the virtual
// clock, and the two ways a drive is addressed: through the user-defined setting (probe mode, as
// discovery does) and through a controller slot (as the API frame does).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chip_table.h"
#include "codehelp.h"
#include "command_exchange.h"
#include "controller_table.h"
#include "drive_access.h"
#include "firmware.h"
#include "sim_platform.h"
#include <xqraidapi.h>

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These tests judge the exact sectors sent, so they keep every one of them.
        platform.SetTraceLimit(xqsim::SimPlatform::kTraceUnlimited);
        platform.Install();
        XQSetChipType(CHIP_SATA_A);
        XQInitAPISettings();
        InitUserDefinedSetting();
    }

    void TearDown() override {
        SetDeviceHandleToUserDefinedSetting(nullptr);
        for (uint8_t slot = 0; slot < kControllerSlots; ++slot) SetDeviceHandleToControllerInfoTable(slot, nullptr);
        XQSetCandidateDriveList(nullptr, 0);
        XQSetChipType(CHIP_UNSET);
        platform.Uninstall();
    }

    // A drive whose firmware keeps the sector protocol of chipType and answers every command with
    // status 0 and a zero payload (or as handler says).
    xqsim::Drive &AddController(const std::string &name, _XQChipType chipType, uint32_t sectorSize = 512,
                                xqsim::CommandHandler handler = {}) {
        xqsim::Drive &drive = platform.AddDrive(name, 1ull << 34, sectorSize);
        drive.AttachFirmware(std::make_unique<xqsim::Firmware>(chipType, std::move(handler)));
        return drive;
    }

    // Opens name and points the user-defined setting at it, as discovery does with the drive it probes.
    void ProbeDrive(const std::string &name, uint32_t sectorSize = 512, uint64_t freeSector = 2047,
                    uint32_t vendorID = 0) {
        ASSERT_TRUE(CreateDeviceHandle(name.c_str(), &probeHandle)) << name;
        SetDeviceHandleToUserDefinedSetting(&probeHandle);
        g_UserDefineSetting.SectorSize = sectorSize;
        g_UserDefineSetting.FreeSector = freeSector;
        g_UserDefineSetting.VendorID = vendorID;
    }

    // Opens name and gives it slot index, as discovery leaves a controller and the API frame uses it.
    void SlotDrive(uint8_t index, const std::string &name, _XQChipType chipType, uint32_t sectorSize = 512,
                   uint64_t freeSector = 2047) {
        ASSERT_TRUE(CreateDeviceHandle(name.c_str(), &slotHandle[index])) << name;
        uint32_t signature = 0;
        GetVendorIDFromChipGeneralInfoTable(chipType, &signature);
        SetUsedFlagToControllerInfoTable(index, true);
        ASSERT_TRUE(SetDriveNameToControllerInfoTable(index, name.c_str()));
        SetVendorIDToControllerInfoTable(index, signature);
        g_ControllerInfo[index].SectorSize = sectorSize;
        g_ControllerInfo[index].FreeSector = freeSector;
        SetDeviceHandleToControllerInfoTable(index, &slotHandle[index]);
    }

    // Forgets the operations so far, so that a test sees only those of the call it examines.
    void ResetCounts() {
        platform.counters = {};
        for (const std::string &name : platform.DriveNames()) platform.FindDrive(name)->counters = {};
        platform.ClearTrace();
        sleepsBefore = platform.SleepCount();
        sleptBefore = platform.SleptNanoseconds();
    }

    bool NoIO() const {
        return platform.counters.reads == 0 && platform.counters.writes == 0 && platform.counters.opens == 0 &&
               platform.counters.openFailures == 0;
    }
    uint64_t Sleeps() const { return platform.SleepCount() - sleepsBefore; }
    uint64_t SleptMilliseconds() const { return (platform.SleptNanoseconds() - sleptBefore) / 1000000u; }

    // The sectors written, in order, to one drive since ResetCounts.
    std::vector<xqsim::TraceEntry> WritesTo(const std::string &name) const {
        std::vector<xqsim::TraceEntry> writes;
        for (const xqsim::TraceEntry &entry : platform.trace)
            if (entry.write && entry.drive == name) writes.push_back(entry);
        return writes;
    }

    xqsim::SimPlatform platform;
    XQDriveHandle probeHandle = -1;
    XQDriveHandle slotHandle[kControllerSlots] = {-1, -1, -1, -1, -1, -1, -1, -1};
    uint64_t sleepsBefore = 0;
    uint64_t sleptBefore = 0;
};
