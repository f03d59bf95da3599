// A simulated machine for the API tests: drives on the simulator's platform, controllers behind some
// of them, and discovery narrowed to exactly these drives.
//
// The public records are packed, so the tests compare their multi-byte fields by value (unary +):
// GoogleTest's assertions take references, and a reference to a misaligned field is undefined.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chip_commands.h"
#include "chip_table.h"
#include "codehelp.h"
#include "controller_table.h"
#include "library_state.h"
#include "drive_access.h"
#include "sim_platform.h"
#include "controller.h"
#include "firmware.h"
#include "partition_table.h"
#include <xqraidapi.h>

// Opens a drive and registers its handle in a slot, as the frame does around an operation, and undoes
// both when it goes out of scope.
class RegisteredHandle {
public:
    RegisteredHandle(const char *name, uint8_t index) : m_Index(index) {
        m_Opened = CreateDeviceHandle(name, &m_Handle);
        if (m_Opened) SetDeviceHandleToControllerInfoTable(index, &m_Handle);
    }
    ~RegisteredHandle() {
        if (!m_Opened) return;
        SetDeviceHandleToControllerInfoTable(m_Index, nullptr);
        CloseDeviceHandle(&m_Handle);
    }
    RegisteredHandle(const RegisteredHandle &) = delete;
    RegisteredHandle &operator=(const RegisteredHandle &) = delete;
    bool Opened() const { return m_Opened; }
    XQDriveHandle *Handle() { return &m_Handle; }

private:
    uint8_t m_Index;
    bool m_Opened = false;
    XQDriveHandle m_Handle = 0;
};

class SimMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These tests judge the exact sectors sent, so they keep every one of them.
        platform.SetTraceLimit(xqsim::SimPlatform::kTraceUnlimited);
        // Every test starts from the library as it was loaded, whatever the test before it left.
        ResetLibraryState();
        platform.Install();
        XQSetChipType(CHIP_SATA_A);
        XQInitAPISettings();
    }
    void TearDown() override {
        XQSetCandidateDriveList(nullptr, 0);
        platform.Uninstall();
    }

    // A drive presented by a controller of chipType, with the controller's model behind its firmware.
    xqsim::Controller &AddController(const std::string &name, _XQChipType chipType, uint32_t sectorSize = 512,
                                     uint64_t sectors = 1u << 21) {
        xqsim::Drive &drive = platform.AddDrive(name, sectors, sectorSize);
        controllers.push_back(&drive.AttachController(xqsim::Controller(chipType)));
        return *controllers.back();
    }

    // An ordinary disk with a GPT: one partition from LBA 2048 to 2048 before the end, with data in its
    // first sector.
    xqsim::Drive &AddGptDisk(const std::string &name, uint64_t sectors = 1u << 20) {
        xqsim::Drive &drive = platform.AddDrive(name, sectors);
        xqsim::GptPartition partition;
        partition.typeGuid = xqsim::kGptBasicDataType;
        partition.firstLBA = 2048;
        partition.lastLBA = sectors - 2048;
        xqsim::WriteProtectiveMBRAndGPT(drive, {partition});
        std::vector<uint8_t> data(drive.SectorSize(), 0x61);
        drive.WriteSector(2048, data.data());
        return drive;
    }

    xqsim::Firmware &FirmwareOf(const std::string &name) { return *platform.FindDrive(name)->GetFirmware(); }

    // An ordinary disk whose GPT partition leaves no sector free anywhere.
    xqsim::Drive &AddFullGptDisk(const std::string &name) {
        const uint64_t sectors = 1u << 16;
        xqsim::Drive &drive = platform.AddDrive(name, sectors);
        xqsim::GptPartition partition;
        partition.typeGuid = xqsim::kGptBasicDataType;
        partition.firstLBA = 34;
        partition.lastLBA = sectors - 34;
        xqsim::WriteProtectiveMBRAndGPT(drive, {partition});
        return drive;
    }

    // Narrows discovery to the drives added so far, in the order they were added.
    void NarrowDiscovery() {
        names = platform.DriveNames();
        pointers.clear();
        for (const std::string &name : names) pointers.push_back(name.c_str());
        ASSERT_EQ(XQSetCandidateDriveList(pointers.data(), static_cast<uint8_t>(pointers.size())), 1);
    }

    // Registers a controller in slot index by hand, as discovery would have left it.
    void PlaceInSlot(uint8_t index, const std::string &name, _XQChipType chipType, uint32_t sectorSize = 512) {
        uint32_t signature = 0;
        _XQInterfaceType interfaceType = INTERFACE_NONE;
        ASSERT_TRUE(GetVendorIDFromChipGeneralInfoTable(chipType, &signature));
        ASSERT_TRUE(GetInterfaceTypeFromChipGeneralInfoTable(chipType, &interfaceType));
        XQSetChipType(chipType);
        SetUsedFlagToControllerInfoTable(index, true);
        ASSERT_TRUE(SetDriveNameToControllerInfoTable(index, name.c_str()));
        SetVendorIDToControllerInfoTable(index, signature);
        SetInterfaceTypeToControllerInfoTable(index, interfaceType);
        SetSectorSizeToControllerInfoTable(index, sectorSize);
        SetFreeSectorToControllerInfoTable(index, 2047);
    }

    // Sectors written to a drive since the last ClearTrace.
    size_t WritesTo(const std::string &name) const {
        size_t count = 0;
        for (const xqsim::TraceEntry &entry : platform.trace)
            if (entry.write && entry.drive == name) ++count;
        return count;
    }

    // Handshake sectors written to a drive since the last ClearTrace.
    size_t HandshakesTo(const std::string &name) {
        xqsim::Firmware &firmware = FirmwareOf(name);
        size_t count = 0;
        for (const xqsim::TraceEntry &entry : platform.trace)
            if (entry.write && entry.drive == name &&
                firmware.HandshakeStep(entry.data.data(), static_cast<uint32_t>(entry.data.size()), entry.lba) >= 0)
                ++count;
        return count;
    }

    // The descrambled command sectors written to a drive since the last ClearTrace, oldest first.
    std::vector<std::vector<uint8_t>> CommandsTo(const std::string &name) {
        std::vector<std::vector<uint8_t>> commands;
        const uint32_t signature = FirmwareOf(name).Signature();
        for (const xqsim::TraceEntry &entry : platform.trace) {
            if (!entry.write || entry.drive != name) continue;
            std::vector<uint8_t> sector(entry.data.size());
            ScrambleData(entry.data.data(), sector.data(), static_cast<uint32_t>(sector.size()));
            if (LEDataToDWORD(sector.data()) == signature) commands.push_back(sector);
        }
        return commands;
    }

    xqsim::SimPlatform platform;
    // The models behind the controllers added, in the order they were added; the drives own them.
    std::vector<xqsim::Controller *> controllers;
    std::vector<std::string> names;
    std::vector<const char *> pointers;
};
