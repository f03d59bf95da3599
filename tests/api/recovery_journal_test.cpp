// The recovery journal on the simulated platform: the entry of a probe is there before its first
// protocol write and gone after the restore; a sector left holding probe bytes is put back by the next
// discovery or by XQRecoverProbedSectors, but not once someone wrote there since; and a drive whose
// journal cannot be written or read is not probed at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "sim_fixture.h"

namespace {

using xqsim::Op;

class RecoveryJournalTest : public SimMachineTest {
protected:
    static constexpr uint64_t kFreeSector = 33;

    // A blank drive whose free sector holds a pattern of its own.
    xqsim::Drive &AddPatternedDisk(const std::string &name, uint8_t seed) {
        xqsim::Drive &drive = platform.AddDrive(name, 1u << 12);
        drive.WriteSector(kFreeSector, Pattern(seed).data());
        return drive;
    }
    static std::vector<uint8_t> Pattern(uint8_t seed) {
        std::vector<uint8_t> sector(512);
        for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(i * 7 + seed);
        return sector;
    }
    static std::vector<uint8_t> SectorOf(xqsim::Drive &drive) {
        std::vector<uint8_t> sector(512);
        drive.ReadSector(kFreeSector, sector.data());
        return sector;
    }

    int Discover() {
        NarrowDiscovery();
        _CONTROLLER list[8] = {};
        const int found = XQGetControllerList(list);
        EXPECT_EQ(platform.counters.closes, platform.counters.opens);
        return found;
    }

    // Runs a discovery in which every write from the restore of the disk's sector on fails, as a process
    // that dies after its last protocol write would leave it: probe bytes in the sector, the entry kept.
    void DiscoverWithoutTheRestore() {
        uint64_t writes = 0;
        {
            xqsim::SimPlatform counting;
            xqsim::Drive &disk = counting.AddDrive("disk", 1u << 12);
            (void)disk;
            counting.Install();
            XQInitAPISettings();
            const char *names[] = {"disk"};
            ASSERT_EQ(XQSetCandidateDriveList(names, 1), 1);
            _CONTROLLER list[8] = {};
            XQGetControllerList(list);
            writes = counting.counters.writes;
            counting.Uninstall();
        }
        platform.Install();
        XQInitAPISettings();
        for (uint64_t n = writes; n < writes + 10; ++n) platform.FailNth(Op::Write, n);
        Discover();
        platform.ClearFaults();
    }
};

// The entry is made before the first protocol write, holds the sector's bytes, and goes with the
// restore; a controller's entry goes once it answered, since its free sector is its channel.
TEST_F(RecoveryJournalTest, AnEntryCoversExactlyTheWindowOfProtocolBytes) {
    AddController("ctl", CHIP_SATA_A);
    xqsim::Drive &disk = AddPatternedDisk("disk", 3);
    size_t entriesAtFirstWrite = 99;
    bool patternJournalled = false;
    platform.Faults().AtNth(Op::Write, 1, [&] {
        entriesAtFirstWrite = platform.journal.size();
        for (const auto &entry : platform.journal) {
            const std::vector<uint8_t> pattern = Pattern(3);
            patternJournalled = patternJournalled ||
                                std::search(entry.second.begin(), entry.second.end(), pattern.begin(),
                                            pattern.end()) != entry.second.end();
        }
    });
    // The disk first, so that the first write of all is its probe's.
    names = {"disk", "ctl"};
    pointers = {names[0].c_str(), names[1].c_str()};
    ASSERT_EQ(XQSetCandidateDriveList(pointers.data(), 2), 1);
    _CONTROLLER list[8] = {};
    EXPECT_EQ(XQGetControllerList(list), 1);
    // Drives probed side by side are all prepared, and journalled, before the first write to any.
    EXPECT_GE(entriesAtFirstWrite, 1u);
    EXPECT_TRUE(patternJournalled);
    EXPECT_TRUE(platform.journal.empty());
    EXPECT_EQ(SectorOf(disk), Pattern(3));
}

// A sector left holding probe bytes is put back, and its entry removed, by the next discovery or by
// XQRecoverProbedSectors; once put back, nothing more happens.
TEST_F(RecoveryJournalTest, ASectorLeftWithProbeBytesIsPutBack) {
    xqsim::Drive &disk = AddPatternedDisk("disk", 5);
    for (const bool byDiscovery : {true, false}) {
        SCOPED_TRACE(byDiscovery ? "by the next discovery" : "by XQRecoverProbedSectors");
        DiscoverWithoutTheRestore();
        ASSERT_NE(SectorOf(disk), Pattern(5));
        ASSERT_EQ(platform.journal.size(), 1u);
        LogCapture log;
        uint32_t repaired = 9, leftAlone = 9;
        if (byDiscovery) {
            EXPECT_EQ(Discover(), 0);
        } else {
            EXPECT_EQ(XQRecoverProbedSectors(&repaired, &leftAlone), 1);
            EXPECT_EQ(repaired, 1u);
            EXPECT_EQ(leftAlone, 0u);
        }
        EXPECT_EQ(SectorOf(disk), Pattern(5));
        EXPECT_TRUE(platform.journal.empty());
        EXPECT_EQ(log.Matching({"\"disk\"", "sector 33 put back from journal entry"}).size(), 1u) << log.Dump();
        EXPECT_EQ(XQRecoverProbedSectors(&repaired, &leftAlone), 1);
        EXPECT_EQ(repaired, 0u);
    }
}

// Someone wrote the sector since the probe died: the entry is left alone and reported, the sector keeps
// what was written, and a later probe of the drive journals and restores as usual around it.
TEST_F(RecoveryJournalTest, AnEntryWhoseSectorWasWrittenSinceIsLeftAlone) {
    xqsim::Drive &disk = AddPatternedDisk("disk", 9);
    DiscoverWithoutTheRestore();
    ASSERT_EQ(platform.journal.size(), 1u);
    const std::string stale = platform.journal.begin()->first;
    disk.WriteSector(kFreeSector, Pattern(77).data());

    LogCapture log;
    uint32_t repaired = 9, leftAlone = 9;
    EXPECT_EQ(XQRecoverProbedSectors(&repaired, &leftAlone), 1);
    EXPECT_EQ(repaired, 0u);
    EXPECT_EQ(leftAlone, 1u);
    EXPECT_EQ(Discover(), 0);
    EXPECT_EQ(SectorOf(disk), Pattern(77));
    ASSERT_EQ(platform.journal.size(), 1u);
    EXPECT_EQ(platform.journal.begin()->first, stale);
    EXPECT_EQ(log.Matching({"\"disk\"", stale, "left alone", "written since"}).size(), 2u) << log.Dump();
    EXPECT_GT(WritesTo("disk"), 0u) << "the drive is still probed";
}

// An entry cut short while it was written (before any protocol write) is removed; the sector is left.
TEST_F(RecoveryJournalTest, AnIncompleteEntryIsRemovedAndItsSectorLeftAsItIs) {
    xqsim::Drive &disk = AddPatternedDisk("disk", 11);
    DiscoverWithoutTheRestore();
    ASSERT_EQ(platform.journal.size(), 1u);
    std::vector<uint8_t> &entry = platform.journal.begin()->second;
    entry.resize(entry.size() / 2);
    const std::vector<uint8_t> probeBytes = SectorOf(disk);
    LogCapture log;
    EXPECT_EQ(XQRecoverProbedSectors(nullptr, nullptr), 1);
    EXPECT_TRUE(platform.journal.empty());
    EXPECT_EQ(SectorOf(disk), probeBytes);
    EXPECT_EQ(log.Matching({"incomplete", "removed"}).size(), 1u) << log.Dump();
}

// No journal entry, no probe: a drive whose entry cannot be made, or whose journal cannot be read, gets
// no protocol byte, be it an ordinary disk or a controller; the journal back, discovery finds all again.
TEST_F(RecoveryJournalTest, ADriveThatCannotBeJournalledIsNotProbed) {
    AddController("ctl", CHIP_SATA_A);
    AddPatternedDisk("disk", 13);
    for (const bool writes : {true, false}) {
        SCOPED_TRACE(writes ? "entries cannot be made" : "the journal cannot be read");
        platform.ClearTrace();
        platform.FailJournalWrites(writes);
        platform.FailJournalReads(!writes);
        LogCapture log;
        EXPECT_EQ(Discover(), 0);
        EXPECT_EQ(WritesTo("ctl") + WritesTo("disk"), 0u);
        EXPECT_EQ(log.Matching({"skipped", writes ? "not journalled, so not probed" : "cannot be replayed"}).size(),
                  2u) << log.Dump();
        EXPECT_EQ(XQRecoverProbedSectors(nullptr, nullptr), writes ? 1 : 0);
    }
    platform.FailJournalWrites(false);
    platform.FailJournalReads(false);
    EXPECT_EQ(Discover(), 1);
}

}  // namespace
