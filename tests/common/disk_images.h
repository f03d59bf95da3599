// Ordinary disks as image files for the tests that run the library over the host's posix table: a GPT
// or an MBR disk of 512- or 4096-byte sectors, every sector holding a content of its own so that any
// change shows, and a layer that makes an image file behave as a drive of 4096-byte sectors (which
// refuses every transfer that is not made of whole sectors, as such a drive opened uncached does).
// POSIX only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "partition_table.h"
#include "platform_layers.h"
#include "sim_machine.h"

namespace disk_images {

struct ImageKind {
    const char *what;
    bool gpt;
    uint32_t sectorSize;
};
inline const ImageKind kImageKinds[] = {
    {"GPT, 512-byte sectors", true, 512},
    {"MBR, 512-byte sectors", false, 512},
    {"GPT, 4096-byte sectors", true, 4096},
    {"MBR, 4096-byte sectors", false, 4096},
};

// The bytes of a small disk of the kind: 128 KiB of 512-byte sectors or 512 KiB of 4096-byte ones, with
// one partition that leaves a gap after the GPT's entry array (or the MBR's first track) free.
inline std::vector<char> ImageBytes(const ImageKind &kind) {
    const uint64_t sectors = kind.sectorSize == 512 ? 256 : 128;
    xqsim::Drive drive("image", sectors, kind.sectorSize);
    std::vector<uint8_t> sector(kind.sectorSize);
    for (uint64_t lba = 0; lba < sectors; ++lba) {
        for (uint32_t i = 0; i < kind.sectorSize; ++i) sector[i] = static_cast<uint8_t>(lba * 29 + i * 5 + 3);
        drive.WriteSector(lba, sector.data());
    }
    const uint64_t first = kind.sectorSize == 512 ? 40 : 16;
    if (kind.gpt) {
        xqsim::GptPartition partition;
        partition.typeGuid = xqsim::kGptBasicDataType;
        partition.firstLBA = first;
        partition.lastLBA = sectors - first;
        xqsim::WriteProtectiveMBRAndGPT(drive, {partition});
    } else {
        xqsim::MbrPartition partition;
        partition.firstLBA = 64;
        partition.sectorCount = static_cast<uint32_t>(sectors - 64);
        xqsim::WriteMBR(drive, {partition});
    }
    std::vector<char> bytes(sectors * kind.sectorSize);
    for (uint64_t lba = 0; lba < sectors; ++lba)
        drive.ReadSector(lba, reinterpret_cast<uint8_t *>(&bytes[lba * kind.sectorSize]));
    return bytes;
}

inline std::vector<char> ReadBytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::vector<char> bytes(file ? static_cast<size_t>(file.tellg()) : 0);
    file.seekg(0);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline void WriteBytes(const std::string &path, const std::vector<char> &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Makes the files named in largeSectorFiles drives of 4096-byte sectors: a transfer through a handle
// opened by one of those names that is not made of whole 4096-byte sectors is refused.
class LargeSectorLayer : public xqsim::PlatformLayer {
public:
    using PlatformLayer::PlatformLayer;
    std::set<std::string> largeSectorFiles;

    bool Open(const char *name, XQDriveHandle *handle) override {
        const bool opened = PlatformLayer::Open(name, handle);
        if (opened) m_Large[*handle] = largeSectorFiles.count(name) != 0;
        return opened;
    }
    void Close(XQDriveHandle handle) override {
        m_Large.erase(handle);
        PlatformLayer::Close(handle);
    }
    bool Read(XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved) override {
        if (Refused(handle, offset, size, moved)) return false;
        return PlatformLayer::Read(handle, offset, buffer, size, moved);
    }
    bool Write(XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size, uint32_t *moved) override {
        if (Refused(handle, offset, size, moved)) return false;
        return PlatformLayer::Write(handle, offset, buffer, size, moved);
    }

private:
    bool Refused(XQDriveHandle handle, uint64_t offset, uint32_t size, uint32_t *moved) {
        *moved = 0;
        const auto found = m_Large.find(handle);
        return found != m_Large.end() && found->second && (offset % 4096 != 0 || size % 4096 != 0);
    }
    std::map<XQDriveHandle, bool> m_Large;
};

// Kills the process with SIGKILL, which nothing can hold back, at crash point `point`: 0 before the
// first write to a drive, n right after the n-th write went through.
class KillLayer : public xqsim::PlatformLayer {
public:
    using PlatformLayer::PlatformLayer;
    uint64_t point = 0;
    bool Write(XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size, uint32_t *moved) override {
        if (point == 0) raise(SIGKILL);
        const bool ok = PlatformLayer::Write(handle, offset, buffer, size, moved);
        if (++m_Writes == point) raise(SIGKILL);
        return ok;
    }

private:
    uint64_t m_Writes = 0;
};

// A copy of a layer's table whose sleeps return at once: these tests judge what reaches the images, not
// when, and a discovery of ordinary disks otherwise spends most of its time in the protocol's waits.
inline XQ_PLATFORM WithoutSleeps(const XQ_PLATFORM *table) {
    XQ_PLATFORM copy = *table;
    copy.Sleep = [](void *, uint64_t, uint32_t) {};
    return copy;
}

// A test over one image file of every kind, with the library's drive locks and recovery journal in
// folders of the test's own (in /dev/shm where there is one: the journal's syncs cost nothing there), the
// images as discovery's candidates, and a 4096-byte-sector layer over the host's table (Large) that a
// test wraps further and installs.
class ImageFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(m_Folder.Dir() / "locks");
        std::filesystem::create_directory(m_Folder.Dir() / "journal");
        setenv("XQRAIDAPI_LOCK_DIR", (m_Folder.Dir() / "locks").c_str(), 1);
        setenv("XQRAIDAPI_JOURNAL_DIR", (m_Folder.Dir() / "journal").c_str(), 1);
        for (const ImageKind &kind : kImageKinds) {
            const std::string path = m_Folder.File("disk" + std::to_string(m_Paths.size()) + ".img");
            m_Original.push_back(ImageBytes(kind));
            WriteBytes(path, m_Original.back());
            m_Paths.push_back(path);
            if (kind.sectorSize == 4096) m_Large.largeSectorFiles.insert(path);
        }
        m_Large.Wrap(HostPlatform());
    }
    // Selects the chip type, initialises the library and narrows discovery to the images; for the end of
    // a SetUp, once the test's table is installed.
    void NarrowToImages() {
        XQSetChipType(CHIP_SATA_A);
        XQInitAPISettings();
        std::vector<const char *> names;
        for (const std::string &path : m_Paths) names.push_back(path.c_str());
        ASSERT_EQ(XQSetCandidateDriveList(names.data(), static_cast<uint8_t>(names.size())), 1);
    }
    void TearDown() override {
        XQSetCandidateDriveList(nullptr, 0);
        InstallPlatform(nullptr);
        unsetenv("XQRAIDAPI_LOCK_DIR");
        unsetenv("XQRAIDAPI_JOURNAL_DIR");
    }

    TempFolder m_Folder{std::filesystem::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                                                                   : nullptr};
    std::vector<std::string> m_Paths;
    std::vector<std::vector<char>> m_Original;
    LargeSectorLayer m_Large;
};

}  // namespace disk_images
