// The Windows backend's recovery journal, in a temporary folder named by XQRAIDAPI_JOURNAL_DIR: an entry
// is made once, read back whole, listed and removed; a name outside the library's form is refused.
#include "platform.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "common/environment.h"

namespace {

// Gives the test a folder named after its own process, points the journal at it and clears up
// afterwards. host is set while the fixture is constructed, before SetUp sets the variable.
class Win32JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
        folder_ = std::string(temp) + "xqraid-journal-" + std::to_string(GetCurrentProcessId());
        // A folder left behind by an earlier process with the same id is accepted.
        ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        SetEnvironment("XQRAIDAPI_JOURNAL_DIR", folder_.c_str());
    }
    void TearDown() override {
        // RemoveDirectoryA removes only an empty folder, so an entry that a failed test left
        // behind has to go first.
        DeleteFileA((folder_ + "\\k1-a-b-1.entry").c_str());
        RemoveDirectoryA(folder_.c_str());
        ClearEnvironment("XQRAIDAPI_JOURNAL_DIR");
    }
    const XQ_PLATFORM *host = HostPlatform();
    std::string folder_;
    char reason[512] = {};
};

TEST_F(Win32JournalTest, AnEntryIsMadeOnceReadListedAndRemoved) {
    const std::string data = "saved sector";
    ASSERT_TRUE(host->JournalCreate(host->Context, "k1-a-b-1.entry", data.data(), 12, reason, sizeof(reason)))
        << reason;
    // The name is taken, so this must fail and leave the first data in place; otherwise the read
    // below would give back "x" with size 1.
    EXPECT_FALSE(host->JournalCreate(host->Context, "k1-a-b-1.entry", "x", 1, reason, sizeof(reason)));
    char names[4][96];
    uint32_t count = 0;
    ASSERT_TRUE(host->JournalList(host->Context, &names[0][0], 96, 4, &count, reason, sizeof(reason))) << reason;
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(names[0], "k1-a-b-1.entry");
    char back[32] = {};
    uint32_t size = 0;
    ASSERT_EQ(host->JournalRead(host->Context, "k1-a-b-1.entry", back, sizeof(back), &size, reason, sizeof(reason)),
              kJournalEntryRead)
        << reason;
    EXPECT_EQ(size, 12u);
    // The entry was stored as 12 bytes without a closing zero, so the string is built from the
    // size reported.
    EXPECT_EQ(std::string(back, size), data);
    EXPECT_TRUE(host->JournalRemove(host->Context, "k1-a-b-1.entry", reason, sizeof(reason))) << reason;
    ASSERT_TRUE(host->JournalList(host->Context, &names[0][0], 96, 4, &count, reason, sizeof(reason)));
    EXPECT_EQ(count, 0u);
    // Path separators, a leading dot and the empty name must each be refused.
    for (const char *name : {"..\\escape", "a/b", ".hidden", ""})
        EXPECT_FALSE(host->JournalCreate(host->Context, name, "x", 1, reason, sizeof(reason))) << name;
}

}  // namespace
