// The machine description: the built-in default, what a description builds (controllers with their
// state, partition tables), and how bad input is reported.
#include "machine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "partition_table.h"
#include "sim_platform.h"
#include <xqraidapi.h>

namespace xqsim {
namespace {

// Reads a fixed-width text field that need not end in a null byte; strnlen keeps the read within
// the width. Trailing spaces are cut and inner ones kept. If the field holds only spaces,
// find_last_not_of returns npos, adding 1 wraps to 0, and the result is empty.
std::string Text(const char *field, size_t width) {
    std::string text(field, strnlen(field, width));
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(DefaultMachine, BuildsThreeDrives) {
    SimPlatform platform;
    BuildDefaultMachine(platform);
    EXPECT_EQ(platform.DriveNames(), (std::vector<std::string>{"sim0", "sim1", "sim2"}));

    Controller *sata = ControllerOf(platform, "sim0");
    // The checks below go through the pointer, so a missing controller has to end the test here.
    ASSERT_NE(sata, nullptr);
    EXPECT_EQ(sata->chipType, CHIP_SATA_A);
    // Goes over each port, so a disk in a place that should be empty fails as well: ports 0 to 3
    // hold SATA disks, the rest none.
    for (uint32_t p = 0; p < kDiskPortCount; ++p) {
        EXPECT_EQ(sata->disks[p].kind, p < 4 ? DiskKind::Sata : DiskKind::None) << "port " << p;
    }
    EXPECT_TRUE(sata->volumes[0].present);
    // The firmware has a chip type of its own beside the controller's, and the two must agree.
    EXPECT_EQ(platform.FindDrive("sim0")->GetFirmware()->ChipType(), CHIP_SATA_A);

    Controller *nvme = ControllerOf(platform, "sim1");
    ASSERT_NE(nvme, nullptr);
    EXPECT_EQ(nvme->chipType, CHIP_NVME_A);
    for (uint32_t p = 0; p < kDiskPortCount; ++p) {
        EXPECT_EQ(nvme->disks[p].kind, p < 2 ? DiskKind::Nvme : DiskKind::None) << "port " << p;
    }

    // ControllerOf gives null in both cases: for a drive that exists without firmware, and for a
    // name the platform does not know.
    EXPECT_EQ(ControllerOf(platform, "sim2"), nullptr);
    EXPECT_EQ(platform.FindDrive("sim2")->GetFirmware(), nullptr);
    EXPECT_EQ(ControllerOf(platform, "nowhere"), nullptr);
}

// The default machine through the library's own discovery: one controller of each family, with the
// disks and the volume of the description, and the ordinary disk left as it was.
TEST(DefaultMachine, DiscoveryFindsEachFamily) {
    SimPlatform platform;
    BuildDefaultMachine(platform);
    // Install comes before the first library call of the test and Uninstall after the last. The
    // candidate list is set in between and cleared again at the end, so that neither carries over
    // into another test.
    platform.Install();
    const char *names[] = {"sim0", "sim1", "sim2"};
    ASSERT_EQ(XQSetCandidateDriveList(names, 3), 1);
    // Taken before discovery. The same hash after each pass shows that looking for controllers
    // wrote nothing lasting to the ordinary disk.
    const uint64_t ordinaryDisk = platform.FindDrive("sim2")->Hash();

    // What one pass of discovery must find: the chip type to ask for, the drive that answers, the
    // model on port 0, and how many ports hold a disk, counted from port 0.
    struct Family {
        _XQChipType chip;
        const char *drive;
        const char *diskModel;
        uint32_t disks;
    };
    const Family families[] = {
        {CHIP_SATA_A, "sim0", "XQSIM SATA SSD 1TB", 4},
        {CHIP_NVME_A, "sim1", "XQSIM NVMe 1TB", 2},
        {CHIP_SATA_A, "sim0", "XQSIM SATA SSD 1TB", 4},  // again: the controller keeps its slot
    };
    for (const Family &family : families) {
        SCOPED_TRACE(family.drive);
        // The chip type is chosen before XQInitAPISettings, and both come before the list is asked
        // for; a change to this loop has to keep that order.
        XQSetChipType(family.chip);
        XQInitAPISettings();
        std::vector<_CONTROLLER> records(8);
        // Starts from zeroed records, so a field the library leaves alone reads as zero and not as
        // something from an earlier pass.
        std::memset(records.data(), 0, records.size() * sizeof(_CONTROLLER));
        // One controller, although the candidates include drives of both families: only the family
        // chosen above is listed.
        ASSERT_EQ(XQGetControllerList(records.data()), 1);
        const _CONTROLLER &record = records[0];
        EXPECT_EQ(record.UsedFlag, 1);
        EXPECT_STREQ(record.DriveName, family.drive);
        // The braces refuse a narrowing conversion, so this stops compiling if ChipID ever becomes
        // wider than 16 bits. The ID is 10 in each pass, the repeated one included, where a newly
        // assigned slot would show as another number.
        EXPECT_EQ(uint16_t{record.ChipID}, 10);
        // The ID has to be in the simulated controller too, not just in the record the library
        // returns.
        EXPECT_EQ(ControllerOf(platform, family.drive)->chipId, 10);
        EXPECT_EQ(Text(record.DiskPort[0].ModelNumber, 40), family.diskModel);
        for (uint32_t p = 0; p < kDiskPortCount; ++p) {
            // Compares two truth values, so it fails for a missing disk as well as for a port that
            // reports a disk it does not have.
            EXPECT_EQ(record.DiskPort[p].PortState != 0, p < family.disks) << "port " << p;
        }
        EXPECT_EQ(platform.FindDrive("sim2")->Hash(), ordinaryDisk);
    }

    // The SATA volume and the 4096-byte disk as the library reports them.
    XQSetChipType(CHIP_SATA_A);
    // A new, zeroed list, since the records of the loop are gone. It is filled without another
    // XQInitAPISettings.
    std::vector<_CONTROLLER> records(8);
    std::memset(records.data(), 0, records.size() * sizeof(_CONTROLLER));
    ASSERT_EQ(XQGetControllerList(records.data()), 1);
    const _RAID_PORT &volume = records[0].RAIDPort[0];
    EXPECT_EQ(Text(volume.ModelNumber, 40), "XQSIM RAID1 Volume");
    EXPECT_EQ(volume.RAIDLevel, 1);
    // The capacity comes in two parts, the high one counting units of 65536: 29808 * 65536 + 0 =
    // 1953497088. Widening to 64 bits before the multiplication keeps a large volume from
    // overflowing.
    EXPECT_EQ(uint64_t(volume.CapacityHigh) * 65536 + volume.CapacityLow, 1953497088u);
    // A member's byte 0 is the port of its disk, so the second member is the disk on port 1.
    EXPECT_EQ(volume.Member[1].MemberByte0, 1);
    EXPECT_EQ(uint32_t{records[0].DiskPort[3].SectorSize}, 4096u);
    EXPECT_EQ(Text(records[0].DiskPort[2].FirmwareRevision, 9), "SIM2.10");

    // The list is cleared while the platform is still installed.
    XQSetCandidateDriveList(nullptr, 0);
    platform.Uninstall();
}

// A disk described without a port state takes the one its place gives it; a state given is kept.
TEST(MachineDescription, ADiskWithoutAPortStateIsAMemberASpareOrFree) {
    // A and B give no port and take 0 and 1 from their place in the list; C and D name ports 3 and
    // 4, so port 2 stays empty. The volume's member points to port 0 through byte0 and its spare
    // to port 1. That leaves C as a disk that belongs to nothing, and D with a state of its own
    // that must not be replaced.
    const char *json = R"({"drives": [{"name": "c", "sectors": 4096, "controller": {"chip": "CHIP_SATA_A",
        "disks": [{"model": "A", "sectors": 100000}, {"model": "B", "sectors": 100000},
                  {"port": 3, "model": "C", "sectors": 100000}, {"port": 4, "model": "D", "sectors": 100000, "portState": 4}],
        "volumes": [{"model": "V", "sectors": 50000, "state": 1, "level": 4, "members": [{"byte0": 0, "sectors": 50000}],
                     "spares": [{"port": 1}]}]}}]})";
    SimPlatform platform;
    std::string error;
    ASSERT_TRUE(LoadMachine(json, platform, &error)) << error;
    const Controller &c = *ControllerOf(platform, "c");
    EXPECT_EQ(c.disks[0].portState, 2) << "a member of the volume";
    EXPECT_EQ(c.disks[1].portState, 3) << "the volume's spare";
    EXPECT_EQ(c.disks[2].portState, 0) << "no disk";
    EXPECT_EQ(c.disks[3].portState, 1) << "a free disk";
    EXPECT_EQ(c.disks[4].portState, 4) << "as described";
}

TEST(MachineDescription, BuildsTheControllerItDescribes) {
    // The first controller sets nearly every key, the second what differs for NVMe. Numbers appear
    // as JSON numbers, as hexadecimal text ("0x0028") and as decimal text ("7"). Neighbouring
    // fields mostly get different values, so that two of them swapped by the reader would show up
    // in the checks below.
    const char *json = R"({"drives": [
      {"name": "c0", "sectors": 4096, "sectorSize": 4096,
       "controller": {"chip": "CHIP_SATA_C", "chipId": 12, "controllerNumber": "0xC0FFEE", "easyMode": true,
        "aes": true, "passwordHex": "0102030405060708", "chipInfo": 4660, "chipFlags": "0x0028",
        "chipValue": "7", "chipData": "a0b1",
        "disks": [{"port": 3, "model": "M", "serial": "S", "firmwareRevision": "F", "sectors": "0x100000",
                   "sectorSize": 4096, "portState": 2, "stateIndex": 1, "attributes": [[1, 2], [3, 4], [5, 6]],
                   "flagsLow": 63, "flagsHigh": 255, "sataPortByte": 9, "sataPortBit": 1,
                   "identity": [{"model": "I0", "serial": "J0", "flags": 1, "valueA": 10, "valueB": 11}]}],
        "sixthSataBlock": {"model": "six", "sectors": 6},
        "volumes": [{"port": 4, "model": "V", "serial": "W", "sectors": 1000, "state": 129, "level": 2,
                     "flags": "0x00A1", "attributeA": 1, "attributeB": 4, "attributeC": 3, "attributeD": 5,
                     "valueA": 6, "valueB": 7, "rebuilt": 500, "rebuildCount": 8, "standbyTimer": 9,
                     "members": [{"slot": 6, "byte0": 1, "byte4": 2, "byte6": 3, "byte7": 4, "value": 5,
                                  "sectors": 600}]}],
        "faults": [{"command": "SetChipID", "passes": 1, "times": 2, "status": 9}],
        "firmware": {"busyReads": 3, "wrongEchoWrites": 1, "refuseStatus": 5, "neverCloses": true,
                     "busy": [{"command": "GetSATAPortInfo", "reads": 100, "passes": 1, "times": 2,
                               "match": [[12, 2]]},
                              {"command": "GetChipInfo"}]}}},
      {"name": "c1", "sectors": 1000, "controller": {"chip": "CHIP_NVME_A", "password": "abc",
        "disks": [{"model": "N", "sectors": 5, "attributes": [7, 8, 9], "nvmePortByte": 3}],
        "volumes": [{"model": "NV", "sectors": 10, "standbyTimer": 429496729}]}}
    ]})";
    SimPlatform platform;
    std::string error;
    ASSERT_TRUE(LoadMachine(json, platform, &error)) << error;

    const Controller &c0 = *ControllerOf(platform, "c0");
    EXPECT_EQ(c0.chipType, CHIP_SATA_C);
    // The controller's JSON has no sector size: this value comes from the drive it sits on.
    EXPECT_EQ(c0.sectorSize, 4096u);
    EXPECT_EQ(c0.chipId, 12);
    EXPECT_EQ(c0.controllerNumber, 0xC0FFEEu);
    EXPECT_TRUE(c0.easyMode);
    EXPECT_TRUE(c0.aesPowerOn);
    // passwordHex gives raw bytes, two digits each, so 16 digits fill all eight.
    EXPECT_EQ(c0.superUserPassword, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    // A plain JSON number, and so decimal: 4660 is 0x1234.
    EXPECT_EQ(c0.chipInfoWord, 4660u);
    EXPECT_EQ(c0.chipFlagWord, 0x28);
    EXPECT_EQ(c0.chipValue, 7u);
    EXPECT_EQ(c0.chipData[0], 0xA0);
    EXPECT_EQ(c0.chipData[1], 0xB1);
    // Two bytes were given; those after them stay zero.
    EXPECT_EQ(c0.chipData[2], 0x00);

    const Disk &disk = c0.disks[3];
    // The only disk in the list names port 3. It must be stored by that port and not by its place
    // in the list, which would be 0.
    EXPECT_EQ(c0.disks[0].kind, DiskKind::None);
    EXPECT_EQ(disk.kind, DiskKind::Sata);
    EXPECT_EQ(disk.capacitySectors, 0x100000u);
    EXPECT_EQ(disk.sectorSize, 4096u);
    // SATA attributes are pairs: the third one, [5, 6], is stored in row 2 as 5 and 6.
    EXPECT_EQ(disk.attributes[2][0], 5);
    EXPECT_EQ(disk.attributes[2][1], 6);
    EXPECT_EQ(disk.flagsHigh, 255);
    EXPECT_EQ(disk.sataPortBit, 1);
    EXPECT_EQ(disk.identity[0].model, "I0");
    EXPECT_EQ(disk.identity[0].valueB, 11u);
    // The JSON key is sixthSataBlock, the field extraSataBlock. It is kept apart from the array of
    // disks.
    EXPECT_EQ(c0.extraSataBlock.model, "six");

    const Volume &volume = c0.volumes[4];
    EXPECT_TRUE(volume.present);
    // Volumes follow the same rule as disks: port 4 is filled and port 0 stays empty.
    EXPECT_FALSE(c0.volumes[0].present);
    EXPECT_EQ(volume.flagWord, 0xA1);
    EXPECT_EQ(volume.rebuiltSectors, 500u);
    // Members are placed by their slot, here 6, although the list holds just one.
    EXPECT_EQ(volume.members[6].byte6, 3);
    EXPECT_EQ(volume.members[6].capacitySectors, 600u);

    // Faults are keyed by a pair of command bytes, and the name SetChipID stands for {0x01, 0x02}.
    // The ASSERT guards the next line, which uses the result of find without comparing it with
    // end().
    ASSERT_EQ(c0.faults.count({0x01, 0x02}), 1u);
    const CommandFault &fault = c0.faults.find({0x01, 0x02})->second;
    EXPECT_EQ(fault.passes, 1u);
    EXPECT_EQ(fault.times, 2u);
    EXPECT_EQ(fault.status, 9);
    // These settings live in the firmware and not in the controller, so they are reached through
    // the drive.
    const FirmwareKnobs &knobs = platform.FindDrive("c0")->GetFirmware()->knobs;
    EXPECT_EQ(knobs.busyReads, 3u);
    EXPECT_EQ(knobs.wrongEchoWrites, 1u);
    EXPECT_EQ(knobs.refuseStatus, 5);
    EXPECT_TRUE(knobs.neverCloses);
    // A setting the description leaves out keeps its default; neverCloses must not switch on its
    // counterpart.
    EXPECT_FALSE(knobs.neverOpens);
    // An ASSERT, since both entries are read by index below.
    ASSERT_EQ(knobs.busyCommands.size(), 2u);
    const CommandBusy &portBusy = knobs.busyCommands[0];
    // GetSATAPortInfo stands for {0x02, 0x02}. Its match list, [[12, 2]] in the JSON, becomes one
    // RequestByte made of 12 and 2.
    EXPECT_EQ(portBusy.command, (CommandKey{0x02, 0x02}));
    EXPECT_EQ(portBusy.reads, 100u);
    EXPECT_EQ(portBusy.passes, 1u);
    EXPECT_EQ(portBusy.times, 2u);
    EXPECT_EQ(portBusy.match, (std::vector<RequestByte>{{12, 2}}));
    const CommandBusy &chipBusy = knobs.busyCommands[1];
    // The second entry gives nothing but its command, so the checks that follow show the defaults:
    // one read, no passes, no limit on the times, and no bytes to match.
    EXPECT_EQ(chipBusy.command, (CommandKey{0x01, 0x01}));
    EXPECT_EQ(chipBusy.reads, 1u) << "one busy read by default";
    EXPECT_EQ(chipBusy.passes, 0u);
    EXPECT_EQ(chipBusy.times, CommandBusy::kForever);
    EXPECT_TRUE(chipBusy.match.empty());

    const Controller &c1 = *ControllerOf(platform, "c1");
    // The password as text: three characters, then zeros up to eight bytes.
    EXPECT_EQ(c1.superUserPassword, (std::array<uint8_t, 8>{'a', 'b', 'c', 0, 0, 0, 0, 0}));
    EXPECT_EQ(c1.disks[0].kind, DiskKind::Nvme);
    // NVMe attributes are a flat list, where SATA has pairs. Each number goes into column 0 of its
    // own row, so the second one, 8, is found at [1][0].
    EXPECT_EQ(c1.disks[0].attributes[1][0], 8);
    EXPECT_EQ(c1.disks[0].nvmePortByte, 3);
    EXPECT_EQ(c1.volumes[0].standbyTimer, 429496729u);
    // The JSON of this drive has no sectorSize; 512 is the default.
    EXPECT_EQ(platform.FindDrive("c1")->SectorSize(), 512u);
}

TEST(MachineDescription, DescribedPartitionTablesAreWritten) {
    // Drive g has 1048576 sectors, numbered up to 1048575. Its second partition ends at 1048542,
    // the last sector GPT leaves usable: above it come 32 sectors of backup entries and the backup
    // header. That partition leaves out type and guid to show what is filled in. Drive n has no
    // table at all.
    const char *json = R"({"drives": [
      {"name": "g", "sectors": 1048576, "partitionTable": "gpt", "partitions": [
        {"first": 2048, "last": 4095, "name": "boot", "type": "C12A7328-F81F-11D2-BA4B-00A0C93EC93B",
         "guid": "00112233-4455-6677-8899-AABBCCDDEEFF"},
        {"first": 4096, "last": 1048542}]},
      {"name": "m", "sectors": 100000, "partitionTable": "mbr", "partitions": [
        {"first": 63, "sectors": 1000, "type": "0x07", "bootable": true}]},
      {"name": "n", "sectors": 100000}
    ]})";
    SimPlatform platform;
    std::string error;
    ASSERT_TRUE(LoadMachine(json, platform, &error)) << error;

    Drive &gpt = *platform.FindDrive("g");
    const std::vector<uint8_t> mbr = gpt.SectorBytes(0);
    // The four entries of an MBR start at byte 446, and the type is byte 4 of an entry. 0xEE marks
    // the disk as GPT for tools that read only the MBR.
    EXPECT_EQ(mbr[446 + 4], 0xEE) << "protective MBR";
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    EXPECT_EQ(std::memcmp(gpt.SectorBytes(1).data(), "EFI PART", 8), 0);
    // The backup header belongs in the very last sector of the drive.
    EXPECT_EQ(std::memcmp(gpt.SectorBytes(1048575).data(), "EFI PART", 8), 0) << "backup header";
    // The partition entries start at sector 2, with 128 bytes each, so the first two entries lie
    // in this one sector.
    const std::vector<uint8_t> entries = gpt.SectorBytes(2);
    // GPT stores the first three groups of a GUID with the low byte first and the last two as
    // written: C12A7328 becomes 28 73 2A C1, while BA4B stays BA 4B.
    const uint8_t efiSystem[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                   0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
    // The guid from the JSON in the same mixed byte order: 00112233 becomes 33 22 11 00.
    const uint8_t unique[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(std::memcmp(entries.data(), efiSystem, 16), 0);
    EXPECT_EQ(std::memcmp(entries.data() + 16, unique, 16), 0);
    EXPECT_EQ(entries[32], 0x00);
    // The first sector is a little-endian number at byte 32 of the entry: 2048 is 0x0800, stored
    // as 00 08.
    EXPECT_EQ(entries[33], 0x08) << "first LBA 2048";
    EXPECT_EQ(entries[56], 'b');
    // Names are UTF-16 with the low byte first, starting at byte 56, so the second letter is two
    // bytes further on.
    EXPECT_EQ(entries[58], 'o');
    // The second entry starts 128 bytes in. Having no type in the JSON, it gets the basic data
    // type.
    EXPECT_EQ(std::memcmp(entries.data() + 128, kGptBasicDataType.data(), 16), 0);
    // The second partition gives no guid. The one it gets, at byte 16 of its entry, must not
    // repeat that of the first.
    EXPECT_NE(std::memcmp(entries.data() + 16, entries.data() + 128 + 16, 16), 0) << "unique GUIDs differ";

    const std::vector<uint8_t> classic = platform.FindDrive("m")->SectorBytes(0);
    // In an MBR entry, byte 0 is the boot flag, byte 4 the type, byte 8 the start of the first
    // sector and byte 12 the start of the sector count, both little-endian. The count 1000 is
    // stored as E8 03: 232 + 3 * 256.
    EXPECT_EQ(classic[446], 0x80);
    EXPECT_EQ(classic[446 + 4], 0x07);
    EXPECT_EQ(classic[446 + 8], 63);
    EXPECT_EQ(classic[446 + 12] | classic[446 + 13] << 8, 1000);
    // Compares with a new drive of the same size, so nothing may have been written to n. The names
    // differ, which means the hash must not depend on them. The temporary platform lives until the
    // end of the statement, long enough for the drive it owns.
    EXPECT_EQ(platform.FindDrive("n")->Hash(), SimPlatform().AddDrive("z", 100000).Hash());
}

TEST(MachineDescription, BadInputNamesThePlace) {
    // The prefixes stop in the middle of the JSON, and each case has to close the brackets its
    // prefix opened. A case with a bracket missing would fail as JSON, with "$" as the place, and
    // not for the reason it is there to test.
    const std::string c = R"({"drives": [{"name": "a", "sectors": 1000, "controller": )";
    // Goes on from c into the list of disks. Ports run from 0 to 4, so 5 is refused. A disk
    // without a port takes the one of its place, so a second disk that asks for port 0 collides
    // with the first.
    const std::string sataDisk = c + R"({"chip": "CHIP_SATA_A", "disks": [)";
    // Some cases depend on the family: firmwareRevision and sixthSataBlock are refused for this
    // chip, and a model of 21 characters is already too long here, while the SATA case needs 41.
    const std::string nvme = c + R"({"chip": "CHIP_NVME_A", )";
    // With 1000 sectors, GPT leaves 34 to 966 for partitions, so a start at 10 and an end at 967
    // are both refused. The last sector belongs to the partition: one from 100 to 200 and one that
    // starts at 200 overlap, and the second is reported.
    const std::string gpt = R"({"drives": [{"name": "a", "sectors": 1000, "partitionTable": "gpt", "partitions": )";
    // Pairs of a bad description and the place its error must name. Among the sizes,
    // "0x10000000000000000" is 2^64 and fits no 64-bit number, while "0x1000000000000" is 2^48,
    // which does fit and is still refused. An unknown key is an error at its own path, and a
    // missing one is reported at the path it would have had.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "$"},
        {"[]", "$"},
        {"{}", "$.drives"},
        {R"({"drives": 3})", "$.drives"},
        {R"({"drives": [{"sectors": 1000}]})", "$.drives[0].name"},
        {R"({"drives": [{"name": "", "sectors": 1000}]})", "$.drives[0].name"},
        {R"({"drives": [{"name": "a"}]})", "$.drives[0].sectors"},
        {R"({"drives": [{"name": "a", "sectors": -5}]})", "$.drives[0].sectors"},
        {R"({"drives": [{"name": "a", "sectors": 10.5}]})", "$.drives[0].sectors"},
        {R"({"drives": [{"name": "a", "sectors": "0xZZ"}]})", "$.drives[0].sectors"},
        {R"({"drives": [{"name": "a", "sectors": "0x10000000000000000"}]})", "$.drives[0].sectors"},
        {R"({"drives": [{"name": "a", "sectors": "0x1000000000000"}]})", "$.drives[0].sectors"},
        {R"({"drives": [{"name": "a", "sectors": 1e30}]})", "$.drives[0].sectors"},
        {R"({"drives": [{"name": "a", "sectors": 1000, "sectorSize": 1024}]})", "$.drives[0].sectorSize"},
        {R"({"drives": [{"name": "a", "sectors": 1000, "color": "red"}]})", "$.drives[0].color"},
        {R"({"drives": [{"name": "a", "sectors": 1000}, {"name": "a", "sectors": 1000}]})", "$.drives[1].name"},
        {R"({"drives": [{"name": "a", "sectors": 1000, "partitionTable": "apm"}]})", "$.drives[0].partitionTable"},
        {R"({"drives": [{"name": "a", "sectors": 1000, "partitions": []}]})", "$.drives[0].partitions"},
        {gpt + R"([{"first": 10, "last": 100}]}]})", "$.drives[0].partitions[0]"},
        {gpt + R"([{"first": 100, "last": 967}]}]})", "$.drives[0].partitions[0]"},
        {gpt + R"([{"first": 100, "last": 200}, {"first": 200, "last": 300}]}]})", "$.drives[0].partitions[1]"},
        {gpt + R"([{"first": 100, "last": 200, "type": "EBD0A0A2-B9E5-4433-87C0"}]}]})",
         "$.drives[0].partitions[0].type"},
        {c + R"("CHIP_SATA_A"}]})", "$.drives[0].controller"},
        {c + R"({"chip": "CHIP_SATA_D"}}]})", "$.drives[0].controller.chip"},
        {c + R"({}}]})", "$.drives[0].controller.chip"},
        {c + R"({"chip": "CHIP_SATA_A", "chipId": 65536}}]})", "$.drives[0].controller.chipId"},
        {c + R"({"chip": "CHIP_SATA_A", "easyMode": 1}}]})", "$.drives[0].controller.easyMode"},
        {c + R"({"chip": "CHIP_SATA_A", "password": "123456789"}}]})", "$.drives[0].controller.password"},
        {c + R"({"chip": "CHIP_SATA_A", "passwordHex": "123"}}]})", "$.drives[0].controller.passwordHex"},
        {c + R"({"chip": "CHIP_SATA_A", "password": "a", "passwordHex": "01"}}]})",
         "$.drives[0].controller.passwordHex"},
        {c + R"({"chip": "CHIP_SATA_A", "chipData": "xyz0"}}]})", "$.drives[0].controller.chipData"},
        {sataDisk + R"({"port": 5, "sectors": 1}]}}]})", "$.drives[0].controller.disks[0].port"},
        {sataDisk + R"({"sectors": 1}, {"port": 0, "sectors": 1}]}}]})", "$.drives[0].controller.disks[1].port"},
        {sataDisk + R"({"model": "x"}]}}]})", "$.drives[0].controller.disks[0].sectors"},
        {sataDisk + R"({"sectors": 1, "model": "12345678901234567890123456789012345678901"}]}}]})",
         "$.drives[0].controller.disks[0].model"},
        {sataDisk + R"({"sectors": 1, "serial": "tab\there"}]}}]})", "$.drives[0].controller.disks[0].serial"},
        {sataDisk + R"({"sectors": 1, "attributes": [[1, 2], 3]}]}}]})",
         "$.drives[0].controller.disks[0].attributes[1]"},
        {sataDisk + R"({"sectors": 1, "attributes": [[1, 256]]}]}}]})",
         "$.drives[0].controller.disks[0].attributes[0][1]"},
        {sataDisk + R"({"sectors": 1, "sataPortBit": 2}]}}]})", "$.drives[0].controller.disks[0].sataPortBit"},
        {sataDisk + R"({"sectors": 1, "identity": [{}, {}, {}]}]}}]})", "$.drives[0].controller.disks[0].identity"},
        {sataDisk + R"({"sectors": 1, "identity": [{"model": 5}]}]}}]})",
         "$.drives[0].controller.disks[0].identity[0].model"},
        {nvme + R"("disks": [{"sectors": 1, "firmwareRevision": "x"}]}}]})",
         "$.drives[0].controller.disks[0].firmwareRevision"},
        {nvme + R"("disks": [{"sectors": 1, "model": "123456789012345678901"}]}}]})",
         "$.drives[0].controller.disks[0].model"},
        {nvme + R"("sixthSataBlock": {"sectors": 1}}}]})", "$.drives[0].controller.sixthSataBlock"},
        {nvme + R"("volumes": [{"sectors": 1, "standbyTimer": 4294967296}]}}]})",
         "$.drives[0].controller.volumes[0].standbyTimer"},
        {nvme + R"("volumes": [{"sectors": 1, "attributeC": 1}]}}]})", "$.drives[0].controller.volumes[0].attributeC"},
        {nvme + R"("volumes": [{"sectors": 1, "spares": [{"port": 5}]}]}}]})",
         "$.drives[0].controller.volumes[0].spares[0].port"},
        {nvme + R"("volumes": [{"sectors": 1, "spares": [{"port": 1, "type": 2}]}]}}]})",
         "$.drives[0].controller.volumes[0].spares[0].type"},
        {nvme + R"("volumes": [{"sectors": 1, "spares": [{"type": 1}]}]}}]})",
         "$.drives[0].controller.volumes[0].spares[0].port"},
        {nvme + R"("disks": [{"sectors": 1, "pageName": "x"}]}}]})", "$.drives[0].controller.disks[0].pageName"},
        {nvme + R"("volumes": [{"sectors": 10, "rebuilt": 11}]}}]})", "$.drives[0].controller.volumes[0].rebuilt"},
        {nvme + R"("volumes": [{"sectors": 1, "members": [{"slot": 8}]}]}}]})",
         "$.drives[0].controller.volumes[0].members[0].slot"},
        {nvme + R"("volumes": [{"sectors": 1, "members": [{"value": 1}]}]}}]})",
         "$.drives[0].controller.volumes[0].members[0].value"},
        {nvme + R"("faults": [{"command": "Format"}]}}]})", "$.drives[0].controller.faults[0].command"},
        {nvme + R"("faults": [{"command": "GetChipInfo", "status": 7}]}}]})",
         "$.drives[0].controller.faults[0].status"},
        {nvme + R"("firmware": {"busyReads": true}}}]})", "$.drives[0].controller.firmware.busyReads"},
        {nvme + R"("firmware": {"refuseStatus": 0}}}]})", "$.drives[0].controller.firmware.refuseStatus"},
        {nvme + R"("firmware": {"busy": {}}}}]})", "$.drives[0].controller.firmware.busy"},
        {nvme + R"("firmware": {"busy": [{"reads": 2}]}}}]})", "$.drives[0].controller.firmware.busy[0].command"},
        {nvme + R"("firmware": {"busy": [{"command": "Format"}]}}}]})",
         "$.drives[0].controller.firmware.busy[0].command"},
        {nvme + R"("firmware": {"busy": [{"command": "GetChipInfo", "status": 4}]}}}]})",
         "$.drives[0].controller.firmware.busy[0].status"},
        {nvme + R"("firmware": {"busy": [{"command": "GetChipInfo", "match": [[11, 0]]}]}}}]})",
         "$.drives[0].controller.firmware.busy[0].match[0][0]"},
    };
    for (const auto &[json, path] : cases) {
        SCOPED_TRACE(json);
        SimPlatform platform;
        std::string error;
        EXPECT_FALSE(LoadMachine(json, platform, &error));
        // The two extra characters are the ": " after the path. With them the place has to match
        // exactly: an error at "$.drives[0].controller.chip" does not pass for
        // "$.drives[0].controller".
        EXPECT_EQ(error.substr(0, path.size() + 2), path + ": ") << error;
        // Some cases hold a valid drive before the bad one, and that one must not be added either.
        EXPECT_TRUE(platform.DriveNames().empty()) << "nothing is built from a bad description";
    }
}

TEST(MachineDescription, DriveNamesThePlatformHasAreRefused) {
    SimPlatform platform;
    // Takes the name of the second drive in the default description, so the clash shows up only
    // after sim0 has been read.
    platform.AddDrive("sim1", 1000);
    std::string error;
    EXPECT_FALSE(LoadMachine(DefaultMachineJson(), platform, &error));
    // rfind with position 0 looks only at the start of the text, so this asks whether the error
    // begins with that place.
    EXPECT_EQ(error.rfind("$.drives[1].name: ", 0), 0u) << error;
    // sim0 had no clash but is not added, as a description is taken whole or not at all.
    EXPECT_EQ(platform.DriveNames(), (std::vector<std::string>{"sim1"}));
    // The drive that was there first is left as it was, without a controller from the description.
    EXPECT_EQ(ControllerOf(platform, "sim1"), nullptr);
}

TEST(MachineDescription, LoadsFromAFile) {
    // A random number in the file name keeps test runs that happen at the same time from using the
    // same file.
    std::random_device random;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("xqsim-machine-" + std::to_string(random()) + ".json");
    {
        // The inner block closes the stream, which writes out its buffer before the file is
        // loaded.
        std::ofstream file(path);
        file << DefaultMachineJson();
    }
    SimPlatform platform;
    std::string error;
    EXPECT_TRUE(LoadMachineFile(path.string(), platform, &error)) << error;
    EXPECT_EQ(platform.DriveNames().size(), 3u);
    std::filesystem::remove(path);

    // The platform already has drives of these names, but the load has to fail earlier, on opening
    // the file. The exact comparison below would not accept an error about the names.
    EXPECT_FALSE(LoadMachineFile(path.string(), platform, &error));
    // The path once, with the reason the operating system gives.
    EXPECT_EQ(error, path.string() + ": " + std::strerror(ENOENT));
}

// A file that cannot be read names its path once, with the operating system's reason.
TEST(MachineDescription, UnreadableFileNamesItsPathOnceAndWhy) {
    SimPlatform platform;
    std::string error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    // Two paths that cannot be read as a file: one inside a folder that does not exist, and one
    // that is a folder itself.
    const struct {
        std::string path;
        int reason;
    } cases[] = {
        {(folder / "xqsim-no-such-folder" / "machine.json").string(), ENOENT},
        {folder.string(), EISDIR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(LoadMachineFile(c.path, platform, &error));
        EXPECT_EQ(error.find(c.path), 0u) << error;
        // The search starts at position 1, behind the path found at 0, so a second mention of it
        // would be found.
        EXPECT_EQ(error.find(c.path, 1), std::string::npos) << error;
        const std::string prefix = c.path + ": ";
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
        // Windows gives a folder "Permission denied" rather than "Is a directory"; what counts is that
        // a reason of the system's follows.
        if (c.reason == ENOENT)
            EXPECT_EQ(error, prefix + std::strerror(ENOENT));
        else
            EXPECT_GT(error.size(), prefix.size() + 3) << error;
    }
    // The one platform is used for both cases, so this covers the two failed loads together.
    EXPECT_TRUE(platform.DriveNames().empty());
}

// A description of the machine reads back into the same machine.
TEST(MachineDescription, DescriptionReadsBack) {
    SimPlatform first;
    BuildDefaultMachine(first);
    // A reference to the live controller: the changes below go straight into the machine that is
    // described further down. They give it values the default does not have, so they can come back
    // only through the description.
    Controller &sata = *ControllerOf(first, "sim0");
    sata.chipId = 11;
    // The braces hold passes, times and status in that order: 2, 1 and 0x33. The one read back as
    // times must therefore be 1.
    sata.FailCommand({0x01, 0x01}, {2, 1, 0x33});
    // The kind is set along with the model, because DiskKind::None stands for an empty place.
    sata.extraSataBlock.kind = DiskKind::Sata;
    sata.extraSataBlock.model = "extra";
    sata.keepChipId = true;
    sata.disks[2].pageName = "named disk";
    // Texts a host sent that are not printable ASCII, not even valid UTF-8, are kept as they came.
    sata.disks[3].pageName = "tab\there \xe9\x01";
    sata.volumes[0].model = "line\nbreak";
    // A rebuild under way: a failed member whose place a spare has taken, and a spare left over.
    sata.volumes[0].spares = {{2, 0}, {3, 1}};
    // Fails member 1 of volume 0. It has to come after the spares are set, because the first of
    // them, the disk on port 2, takes the place at once and leaves the list.
    ASSERT_TRUE(sata.FailMember(0, 1));
    first.FindDrive("sim1")->GetFirmware()->knobs.busyReads = 4;
    // In order: the command, reads 9, passes 2, times 3 and one byte to match, made of 13 and 1.
    first.FindDrive("sim1")->GetFirmware()->knobs.busyCommands.push_back({{0x06, 0x01}, 9, 2, 3, {{13, 1}}});
    // Taken after the last change, so it holds all of them.
    const std::string description = DescribeMachine(first);

    SimPlatform second;
    std::string error;
    ASSERT_TRUE(LoadMachine(description, second, &error)) << error;
    // Equal texts cannot show a field that the description leaves out, since it would be absent
    // from both. The checks of single fields that follow cover this for the values set above.
    EXPECT_EQ(DescribeMachine(second), description);
    EXPECT_EQ(ControllerOf(second, "sim0")->chipId, 11);
    EXPECT_EQ(ControllerOf(second, "sim0")->faults.find({0x01, 0x01})->second.times, 1u);
    EXPECT_EQ(second.FindDrive("sim1")->GetFirmware()->knobs.busyReads, 4u);
    // An ASSERT, as the entry is read by index on the next line.
    ASSERT_EQ(second.FindDrive("sim1")->GetFirmware()->knobs.busyCommands.size(), 1u);
    const CommandBusy &busy = second.FindDrive("sim1")->GetFirmware()->knobs.busyCommands[0];
    EXPECT_EQ(busy.command, (CommandKey{0x06, 0x01}));
    EXPECT_EQ(busy.reads, 9u);
    EXPECT_EQ(busy.passes, 2u);
    EXPECT_EQ(busy.times, 3u);
    EXPECT_EQ(busy.match, (std::vector<RequestByte>{{13, 1}}));
    const Controller &back = *ControllerOf(second, "sim0");
    EXPECT_TRUE(back.keepChipId);
    EXPECT_EQ(back.disks[2].pageName, "named disk");
    EXPECT_EQ(back.disks[3].pageName, "tab\there \xe9\x01");
    EXPECT_EQ(back.volumes[0].model, "line\nbreak");
    EXPECT_NE(description.find("\"pageNameHex\""), std::string::npos);
    // Only the spare on port 3 is left; the one on port 2 has become a member.
    EXPECT_EQ(back.volumes[0].spares, (std::vector<VolumeSpare>{{3, 1}}));
    EXPECT_EQ(back.volumes[0].stateWord, 3);
    EXPECT_TRUE(back.volumes[0].members[1].used);
    // Byte 0 is the member's port: the slot that had the disk on port 1 now names port 2.
    EXPECT_EQ(back.volumes[0].members[1].byte0, 2);
    EXPECT_EQ(back.volumes[0].members[1].byte7, 2);
    // The failed disk stays on port 1 with state 4. It no longer belongs to the volume, so without
    // a stored state it would be read back as a free disk, with state 1.
    EXPECT_EQ(back.disks[1].portState, 4);
}

TEST(MachineDescription, ControllerGoesWithItsFirmware) {
    SimPlatform platform;
    Drive &drive = platform.AddDrive("d", 1000, 4096);
    // The controller passed in knows only its chip type and gets the sector size, 4096, from the
    // drive. The reference returned is to the attached controller and not to the temporary, as the
    // comparison of addresses shows.
    Controller &controller = AttachController(drive, Controller(CHIP_NVME_A));
    EXPECT_EQ(controller.sectorSize, 4096u);
    EXPECT_EQ(ControllerOf(platform, "d"), &controller);
    // The new firmware comes without a controller, so ControllerOf finds none from here on. The
    // reference from above belongs to the firmware just replaced and must not be used after this
    // line.
    drive.AttachFirmware(std::make_unique<Firmware>(CHIP_NVME_A, nullptr));
    EXPECT_EQ(ControllerOf(platform, "d"), nullptr);
}

}  // namespace
}  // namespace xqsim
