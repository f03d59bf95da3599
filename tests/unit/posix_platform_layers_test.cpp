// The counting and fault layers over the host's posix table, on a disk image in a temporary folder: a
// failed or short open, read or write reaches the library as a failure, and the layers count every
// call. Discovery is narrowed to the test's own image; nothing else is opened.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codehelp.h"
#include "common/temp_folder.h"
#include "controller_table.h"
#include "drive_access.h"
#include "platform.h"
#include "platform_layers.h"
#include <xqraidapi.h>

namespace {

namespace fs = std::filesystem;
using xqsim::Op;

std::vector<char> ReadFile(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class HostLayersTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Directory = m_Folder.Dir();
        // The drive locks of the image live with it, not in the host's lock folder.
        fs::create_directory(m_Directory / "locks");
        setenv("XQRAIDAPI_LOCK_DIR", (m_Directory / "locks").c_str(), 1);
        // So does the recovery journal of their probes.
        fs::create_directory(m_Directory / "journal");
        setenv("XQRAIDAPI_JOURNAL_DIR", (m_Directory / "journal").c_str(), 1);
        // A raw image of 1 MiB without a partition table, a content in every sector so that any change
        // shows.
        m_Image = (m_Directory / "disk.img").string();
        std::vector<char> content(1u << 20);
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i / 512) * 29 + (i % 512) * 5 + 3);
        std::ofstream(m_Image, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));

        m_Faults.Wrap(HostPlatform());
        m_Counting.Wrap(m_Faults.Table());
        m_Counting.Install();
        XQSetChipType(CHIP_SATA_A);
        XQInitAPISettings();
        InitUserDefinedSetting();
        const char *names[] = {m_Image.c_str()};
        ASSERT_EQ(XQSetCandidateDriveList(names, 1), 1);
    }
    void TearDown() override {
        SetDeviceHandleToUserDefinedSetting(nullptr);
        XQSetCandidateDriveList(nullptr, 0);
        InstallPlatform(nullptr);
        unsetenv("XQRAIDAPI_LOCK_DIR");
        unsetenv("XQRAIDAPI_JOURNAL_DIR");
    }

    TempFolder m_Folder;
    fs::path m_Directory;
    std::string m_Image;
    xqsim::FaultLayer m_Faults;
    xqsim::CountingLayer m_Counting;
};

// The library's sector transfers on the image, one of them failed or cut short: that call fails and
// says so, the sector on the image is the one before it, and the calls around it work.
TEST_F(HostLayersTest, AFailedOrShortTransferOnTheHostReachesTheLibrary) {
    XQDriveHandle handle = 0;
    ASSERT_TRUE(CreateDeviceHandle(m_Image.c_str(), &handle));
    SetDeviceHandleToUserDefinedSetting(&handle);
    g_UserDefineSetting.SectorSize = 512;

    struct Case {
        const char *what;
        Op op;
        bool fail;
        uint64_t n;
        uint32_t bytes;
    } cases[] = {
        {"the first write fails", Op::Write, true, 1, 0},
        {"the third write fails", Op::Write, true, 3, 0},
        {"the second write moves 100 bytes", Op::Write, false, 2, 100},
        {"the first read fails", Op::Read, true, 1, 0},
        {"the second read moves nothing", Op::Read, false, 2, 0},
    };
    std::vector<uint8_t> data(512), back(512);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const xqsim::OpCounters before = m_Counting.counters;
        if (c.fail)
            m_Faults.FailNth(c.op, c.n);
        else
            m_Faults.ShortNth(c.op, c.n, c.bytes);
        for (uint64_t k = 1; k <= 3; ++k) {
            const uint64_t lba = 40 + k;
            const std::vector<char> image = ReadFile(m_Image);
            const bool hit = k == c.n;
            bool ok;
            if (c.op == Op::Write) {
                for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(k * 17 + i);
                ok = PhyDiskWriteSector_win("image", lba, 512, data.data(), true);
            } else {
                ok = PhyDiskReadSector_win("image", lba, 512, back.data(), true);
            }
            EXPECT_EQ(ok, !hit) << "transfer " << k;
            if (c.op == Op::Write && hit && c.fail) {
                EXPECT_EQ(ReadFile(m_Image), image) << "a failed write moves nothing";
            }
            if (c.op == Op::Write && !hit) {
                const std::vector<char> now = ReadFile(m_Image);
                EXPECT_TRUE(
                    std::equal(data.begin(), data.end(), reinterpret_cast<const uint8_t *>(now.data() + lba * 512)));
            }
        }
        EXPECT_EQ(
            (c.op == Op::Write ? m_Counting.counters.writes - before.writes : m_Counting.counters.reads - before.reads),
            3u)
            << "the layer counts failed calls too";
    }
    CloseDeviceHandle(&handle);
    EXPECT_EQ(m_Counting.counters.opens, m_Counting.counters.closes);
    EXPECT_EQ(m_Counting.drives[m_Image].writes, m_Counting.counters.writes);
}

TEST_F(HostLayersTest, AFailedOpenOnTheHostReachesTheLibrary) {
    XQDriveHandle handle = -7;
    m_Faults.FailNth(Op::Open, 1);
    EXPECT_FALSE(CreateDeviceHandle(m_Image.c_str(), &handle));
    EXPECT_EQ(handle, -7);
    EXPECT_EQ(m_Counting.counters.openFailures, 1u);
    ASSERT_TRUE(CreateDeviceHandle(m_Image.c_str(), &handle));
    CloseDeviceHandle(&handle);
    EXPECT_EQ(m_Counting.drives[m_Image].opens, 1u);
    EXPECT_EQ(m_Counting.drives[m_Image].openFailures, 1u);
}

}  // namespace

#endif
