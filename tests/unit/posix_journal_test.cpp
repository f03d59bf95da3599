// The posix backend's recovery journal, in a folder of the test's own named by XQRAIDAPI_JOURNAL_DIR:
// entries are made once, readable by their writer only, never through a link or under a name outside
// the library's form, and a folder that others may empty is refused.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/temp_folder.h"
#include "platform.h"

namespace {

namespace fs = std::filesystem;

class PosixJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Journal = m_Folder.Dir() / "journal";
        fs::create_directory(m_Journal);
        setenv("XQRAIDAPI_JOURNAL_DIR", m_Journal.c_str(), 1);
    }
    void TearDown() override { unsetenv("XQRAIDAPI_JOURNAL_DIR"); }

    bool Create(const char *name, const std::string &data) {
        return host->JournalCreate(host->Context, name, data.data(), static_cast<uint32_t>(data.size()), reason,
                                   sizeof(reason));
    }
    std::vector<std::string> List() {
        char names[8][96];
        uint32_t count = 99;
        EXPECT_TRUE(host->JournalList(host->Context, &names[0][0], 96, 8, &count, reason, sizeof(reason))) << reason;
        std::vector<std::string> listed;
        for (uint32_t i = 0; i < count && i < 8; ++i) listed.push_back(names[i]);
        std::sort(listed.begin(), listed.end());
        return listed;
    }

    const XQ_PLATFORM *host = HostPlatform();
    TempFolder m_Folder;
    fs::path m_Journal;
    char reason[512] = {};
};

TEST_F(PosixJournalTest, AnEntryIsMadeOnceReadBackAndRemoved) {
    ASSERT_TRUE(Create("k1-a-b-1.entry", "saved sector")) << reason;
    EXPECT_FALSE(Create("k1-a-b-1.entry", "another")) << "an existing entry is never written over";
    struct stat st;
    ASSERT_EQ(stat((m_Journal / "k1-a-b-1.entry").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "it holds a drive's sector";
    EXPECT_EQ(List(), (std::vector<std::string>{"k1-a-b-1.entry"}));

    char data[64] = {};
    uint32_t size = 0;
    ASSERT_EQ(host->JournalRead(host->Context, "k1-a-b-1.entry", data, 5, &size, reason, sizeof(reason)),
              kJournalEntryRead)
        << reason;
    EXPECT_EQ(size, 12u) << "the whole size, though only 5 bytes were asked for";
    EXPECT_EQ(std::string(data, 5), "saved");
    ASSERT_TRUE(host->JournalRemove(host->Context, "k1-a-b-1.entry", reason, sizeof(reason))) << reason;
    EXPECT_TRUE(List().empty());
    EXPECT_FALSE(host->JournalRemove(host->Context, "k1-a-b-1.entry", reason, sizeof(reason)));
}

// Entries made and removed several at once: each that can be made is, with its own bytes, and one that
// cannot (its name taken, a planted link, a name not of the library's form) fails alone, with its own
// reason and nothing left behind; the removals likewise.
TEST_F(PosixJournalTest, EntriesMadeAndRemovedTogetherSucceedOrFailEachOnItsOwn) {
    ASSERT_TRUE(Create("k1-a-b-2.entry", "already here")) << reason;
    const std::string target = m_Folder.File("target", "the owner's file");
    fs::create_symlink(target, m_Journal / "k1-a-b-4.entry");
    struct Case {
        const char *name;
        std::string data;
        bool made;
        const char *why;
    } cases[] = {
        {"k1-a-b-1.entry", "first sector", true, ""},
        {"k1-a-b-2.entry", "second sector", false, "cannot be made"},
        {"k1-a-b-3.entry", std::string(4096 + 320, 'x'), true, ""},
        {"k1-a-b-4.entry", "through a link", false, "cannot be made"},
        {"../escape", "out of the folder", false, "no journal entry name"},
        {"k1-a-b-5.entry", "last sector", true, ""},
    };
    constexpr size_t kCount = sizeof(cases) / sizeof(cases[0]);
    const char *names[kCount];
    const void *data[kCount];
    uint32_t sizes[kCount];
    for (size_t i = 0; i < kCount; ++i) {
        names[i] = cases[i].name;
        data[i] = cases[i].data.data();
        sizes[i] = static_cast<uint32_t>(cases[i].data.size());
    }
    bool made[kCount];
    char reasons[kCount][256];
    host->JournalCreateEach(host->Context, names, data, sizes, kCount, made, &reasons[0][0], sizeof(reasons[0]));
    for (size_t i = 0; i < kCount; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(made[i], c.made) << reasons[i];
        if (!c.made) {
            EXPECT_NE(std::string(reasons[i]).find(c.why), std::string::npos) << reasons[i];
            continue;
        }
        std::vector<char> back(c.data.size() + 8);
        uint32_t size = 0;
        ASSERT_EQ(host->JournalRead(host->Context, c.name, back.data(), static_cast<uint32_t>(back.size()), &size,
                                    reason, sizeof(reason)),
                  kJournalEntryRead)
            << reason;
        EXPECT_EQ(std::string(back.data(), size), c.data);
    }
    std::string content;
    std::getline(std::ifstream(target), content);
    EXPECT_EQ(content, "the owner's file");
    EXPECT_FALSE(fs::exists(m_Folder.Dir() / "escape"));
    EXPECT_EQ(List(), (std::vector<std::string>{"k1-a-b-1.entry", "k1-a-b-2.entry", "k1-a-b-3.entry", "k1-a-b-4.entry",
                                                "k1-a-b-5.entry"}));

    const char *gone[] = {"k1-a-b-1.entry", "k1-a-b-9.entry", "k1-a-b-3.entry", "k1-a-b-5.entry"};
    bool removed[4];
    host->JournalRemoveEach(host->Context, gone, 4, removed, &reasons[0][0], sizeof(reasons[0]));
    EXPECT_TRUE(removed[0] && removed[2] && removed[3]);
    EXPECT_FALSE(removed[1]) << "an entry that is not there";
    EXPECT_NE(std::string(reasons[1]).find("k1-a-b-9.entry cannot be removed"), std::string::npos) << reasons[1];
    EXPECT_EQ(List(), (std::vector<std::string>{"k1-a-b-2.entry", "k1-a-b-4.entry"}));
}

// A planted link is neither written through nor read through, and names that would leave the folder,
// hide in it or are not the library's are refused before anything is opened.
TEST_F(PosixJournalTest, LinksAndForeignNamesAreRefused) {
    const std::string target = m_Folder.File("target", "the owner's file");
    fs::create_symlink(target, m_Journal / "k1-a-b-2.entry");
    EXPECT_FALSE(Create("k1-a-b-2.entry", "probe backup"));
    char data[64];
    uint32_t size = 0;
    EXPECT_EQ(host->JournalRead(host->Context, "k1-a-b-2.entry", data, sizeof(data), &size, reason, sizeof(reason)),
              kJournalEntryUntrusted);
    EXPECT_NE(std::string(reason).find("k1-a-b-2.entry is a symbolic link, refused"), std::string::npos) << reason;
    std::string content;
    std::getline(std::ifstream(target), content);
    EXPECT_EQ(content, "the owner's file");
    for (const char *name : {"../escape", "a/b", ".hidden", "", "name with space", "ä"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Create(name, "x"));
        EXPECT_NE(std::string(reason).find("no journal entry name"), std::string::npos) << reason;
    }
    EXPECT_FALSE(fs::exists(m_Folder.Dir() / "escape"));
}

// A folder that others may empty (writable by all, not sticky), or a folder that does not exist, holds
// no journal: nothing is made, and listing says the journal cannot be read.
TEST_F(PosixJournalTest, AFolderThatIsNotTheLibrarysHoldsNoJournal) {
    chmod(m_Journal.c_str(), 0777);
    EXPECT_FALSE(Create("k1-a-b-3.entry", "x"));
    EXPECT_NE(std::string(reason).find("is not the library's"), std::string::npos) << reason;
    chmod(m_Journal.c_str(), 01777);
    EXPECT_TRUE(Create("k1-a-b-3.entry", "x")) << reason;

    setenv("XQRAIDAPI_JOURNAL_DIR", (m_Folder.Dir() / "missing").c_str(), 1);
    uint32_t count = 0;
    char names[96];
    EXPECT_FALSE(host->JournalList(host->Context, names, 96, 1, &count, reason, sizeof(reason)));
    EXPECT_FALSE(Create("k1-a-b-4.entry", "x"));
    EXPECT_FALSE(fs::exists(m_Folder.Dir() / "missing"));
}

// The lock folder named by XQRAIDAPI_LOCK_DIR is checked as the journal folder is: one that others may
// empty (writable by all, not sticky), or a link to a folder, takes no lock, so no drive is written.
TEST_F(PosixJournalTest, ALockFolderThatIsNotTheLibrarysTakesNoLock) {
    const fs::path locks = m_Folder.Dir() / "locks";
    fs::create_directory(locks);
    fs::create_directory_symlink(locks, m_Folder.Dir() / "link");
    const std::string drive = m_Folder.File("drive.img", std::string(4096, 'd'));
    const int fd = open(drive.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct Case {
        const char *what;
        fs::path folder;
        mode_t mode;
        int result;
        const char *why;
    };
    for (const Case &c : {Case{"writable by all", locks, 0777, kDriveLockFailed, "is not the library's"},
                          Case{"a link", m_Folder.Dir() / "link", 0755, kDriveLockFailed, "cannot be opened"},
                          Case{"sticky, as /run/lock", locks, 01777, kDriveLockTaken, ""}}) {
        SCOPED_TRACE(c.what);
        chmod(locks.c_str(), c.mode);
        setenv("XQRAIDAPI_LOCK_DIR", c.folder.c_str(), 1);
        XQDriveLock lock = 0;
        EXPECT_EQ(host->TryLockDrive(host->Context, fd, &lock, reason, sizeof(reason)), c.result) << reason;
        if (c.result == kDriveLockTaken) {
            host->UnlockDrive(host->Context, lock);
        } else {
            EXPECT_NE(std::string(reason).find(c.why), std::string::npos) << reason;
        }
    }
    unsetenv("XQRAIDAPI_LOCK_DIR");
    close(fd);
}

}  // namespace

#endif
