// The recovery journal on the simulated platform: the entry of a probe is there before its first
// protocol write and gone after the restore; a sector left holding probe bytes is put back by the next
// discovery or by XQRecoverProbedSectors, but not once someone wrote there since; and a drive whose
// journal cannot be written or read is not probed at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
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

    // A crashed probe's entry, then made another user's (or its drive repartitioned since, so that its
    // free sector is elsewhere now): the repair and the next discovery ignore it with one line each and
    // leave it as it is, and the drive ends as it was before them.
    void ExpectIgnoredAndUntouched(bool repartitioned) {
        xqsim::Drive &disk = AddPatternedDisk("disk", 3);
        DiscoverWithoutTheRestore();
        ASSERT_EQ(platform.journal.size(), 1u);
        const std::string entry = platform.journal.begin()->first;
        if (repartitioned) {
            xqsim::GptPartition partition;
            partition.typeGuid = xqsim::kGptBasicDataType;
            partition.firstLBA = 64;
            partition.lastLBA = disk.SectorCount() - 64;
            xqsim::WriteProtectiveMBRAndGPT(disk, {partition});
        } else {
            platform.untrustedJournalEntries.insert(entry);
        }
        const uint64_t hash = disk.Hash();
        LogCapture log;
        uint32_t repaired = 9, leftAlone = 0;
        // An entry of the drive's own that names another sector is not dealt with: the repair fails.
        EXPECT_EQ(XQRecoverProbedSectors(&repaired, &leftAlone), repartitioned ? 0 : 1) << log.Dump();
        EXPECT_EQ(repaired, 0u);
        EXPECT_EQ(leftAlone, 1u);
        const std::vector<std::string> line =
            repartitioned ? std::vector<std::string>{entry, "ignored",
                                                     "names sector 33 of 512 bytes, but the drive's "
                                                     "free sector is"}
                          : std::vector<std::string>{entry, "ignored", "belongs to another user"};
        EXPECT_EQ(log.Matching(line).size(), 1u) << log.Dump();
        EXPECT_EQ(disk.Hash(), hash) << "the repair wrote to the drive";
        ASSERT_EQ(platform.journal.count(entry), 1u) << "the entry is left as it is";
        // The next discovery probes the drive as any other and puts back what it found, not the entry's.
        Discover();
        EXPECT_EQ(disk.Hash(), hash) << "the next discovery left the drive changed";
        EXPECT_EQ(platform.journal.count(entry), 1u);
        EXPECT_EQ(log.Matching(line).size(), 2u) << log.Dump();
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
            patternJournalled = patternJournalled || std::search(entry.second.begin(), entry.second.end(),
                                                                 pattern.begin(), pattern.end()) != entry.second.end();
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

// Someone wrote the sector since the probe died: the entry is kept, moved aside under a name that is
// not replayed again, with both contents named in its one line, and never a word of deleting it; the
// sector keeps what was written, and a later probe of the drive journals and restores as usual.
TEST_F(RecoveryJournalTest, AnEntryWhoseSectorWasWrittenSinceIsKeptAside) {
    xqsim::Drive &disk = AddPatternedDisk("disk", 9);
    DiscoverWithoutTheRestore();
    ASSERT_EQ(platform.journal.size(), 1u);
    const std::string stale = platform.journal.begin()->first;
    const std::vector<uint8_t> saved = platform.journal.begin()->second;
    disk.WriteSector(kFreeSector, Pattern(77).data());

    LogCapture log;
    uint32_t repaired = 9, leftAlone = 9;
    EXPECT_EQ(XQRecoverProbedSectors(&repaired, &leftAlone), 1);
    EXPECT_EQ(repaired, 0u);
    EXPECT_EQ(leftAlone, 1u);
    const std::string aside = stale.substr(0, stale.size() - std::string(".entry").size()) + ".aside";
    ASSERT_EQ(platform.journal.size(), 1u);
    EXPECT_EQ(platform.journal.begin()->first, aside);
    EXPECT_EQ(platform.journal.begin()->second, saved) << "the saved bytes are kept whole";
    EXPECT_EQ(SectorOf(disk), Pattern(77));
    // The line names what the sector holds now (77 at byte 0 is 0x4d) and what was saved (9: 0x09).
    EXPECT_EQ(log.Matching({"\"disk\"", "sector 33 left as it is", "neither", "holds bytes 4d 54",
                            "saved bytes are "
                            "bytes 09 10",
                            aside})
                  .size(),
              1u)
        << log.Dump();
    EXPECT_TRUE(log.Matching({"remove"}).empty()) << log.Dump();
    EXPECT_TRUE(log.Matching({"delete"}).empty()) << log.Dump();

    EXPECT_EQ(Discover(), 0);
    EXPECT_EQ(SectorOf(disk), Pattern(77));
    ASSERT_EQ(platform.journal.size(), 1u);
    EXPECT_EQ(platform.journal.begin()->first, aside) << "an entry moved aside is not replayed again";
    EXPECT_EQ(log.Matching({"left as it is"}).size(), 1u) << log.Dump();
    EXPECT_GT(WritesTo("disk"), 0u) << "the drive is still probed";
}

// The repair needs nothing of the caller's initialisation: after the library's state is reset (its CRC
// table all zeros, no chip type, no candidates), XQRecoverProbedSectors still knows its probe bytes and
// finds the drive by the name its entry holds.
TEST_F(RecoveryJournalTest, TheRepairNeedsNoInitialisation) {
    xqsim::Drive &disk = AddPatternedDisk("disk", 5);
    DiscoverWithoutTheRestore();
    ASSERT_NE(SectorOf(disk), Pattern(5));
    ResetLibraryState();
    LogCapture log;
    uint32_t repaired = 0, leftAlone = 9;
    EXPECT_EQ(XQRecoverProbedSectors(&repaired, &leftAlone), 1) << log.Dump();
    EXPECT_EQ(repaired, 1u) << log.Dump();
    EXPECT_EQ(leftAlone, 0u);
    EXPECT_EQ(SectorOf(disk), Pattern(5));
    EXPECT_TRUE(platform.journal.empty());
}

// An entry is believed only when the journal's backend trusts its file and it names the free sector the
// library finds for the drive now; any other is ignored with one line and left as it is, and nothing
// is written to the drive, by the repair or by the next discovery's replay.
TEST_F(RecoveryJournalTest, AnEntryIsBelievedOnlyFromItsOwnerForTheSectorFoundNow) { ExpectIgnoredAndUntouched(false); }
TEST_F(RecoveryJournalTest, AnEntryForAnotherSectorThanTheOneFoundNowIsIgnored) { ExpectIgnoredAndUntouched(true); }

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
        EXPECT_EQ(log.Matching({"skipped", writes ? "not journalled, so not probed" : "cannot be replayed"}).size(), 2u)
            << log.Dump();
        EXPECT_EQ(XQRecoverProbedSectors(nullptr, nullptr), writes ? 1 : 0);
    }
    platform.FailJournalWrites(false);
    platform.FailJournalReads(false);
    EXPECT_EQ(Discover(), 1);
}

}  // namespace
