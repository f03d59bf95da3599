// Nothing may leave the library as an exception, also when the heap is exhausted. This program replaces
// the global allocation functions, so that every allocation the library makes through them (and the
// standard library's containers inside it) can be made to fail while one call runs. It is a program of
// its own because the replacement reaches every allocation of the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "chip_table.h"
#include "controller_table.h"
#include "drive_access.h"
#include "platform.h"
#include <xqraidapi.h>
#ifndef _WIN32
#include "posix_candidates.h"
#endif

namespace {
bool g_FailAllocations = false;
unsigned g_RefusedAllocations = 0;

void *Allocate(std::size_t size) {
    if (g_FailAllocations) {
        ++g_RefusedAllocations;
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void *operator new(std::size_t size) {
    void *memory = Allocate(size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return Allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return Allocate(size); }
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete[](void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void *memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void *memory, const std::nothrow_t &) noexcept { std::free(memory); }
void operator delete[](void *memory, const std::nothrow_t &) noexcept { std::free(memory); }

namespace {

// Runs call with every allocation failing; true when an exception came out of it.
template <typename Call>
bool ThrowsWithoutMemory(Call call) {
    bool threw = false;
    g_RefusedAllocations = 0;
    g_FailAllocations = true;
    try {
        call();
    } catch (...) {
        threw = true;
    }
    g_FailAllocations = false;
    return threw;
}

TEST(AllocationFailureTest, InitialisationFillsTheChipTableWithoutAllocating) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "through XQInitAPISettings" : "the chip table alone");
        EXPECT_FALSE(ThrowsWithoutMemory([&] {
            if (round == 0)
                XQInitAPISettings();
            else
                InitChipGeneralInfoTable();
        }));
        EXPECT_EQ(g_RefusedAllocations, 0u) << "no allocation is attempted";
        uint32_t signature = 0;
        _XQInterfaceType interfaceType = INTERFACE_NONE;
        EXPECT_TRUE(GetVendorIDFromChipGeneralInfoTable(CHIP_NVME_A, &signature));
        EXPECT_TRUE(GetInterfaceTypeFromChipGeneralInfoTable(CHIP_NVME_A, &interfaceType));
        EXPECT_EQ(interfaceType, INTERFACE_NVME);
    }
}

TEST(AllocationFailureTest, DiscoveryWithoutMemoryFindsNothingAndDoesNotThrow) {
    XQSetChipType(CHIP_SATA_A);
    XQInitAPISettings();
    // A name that opens nothing: should discovery ever get as far as a drive, it touches none.
    const char *names[] = {"xq-alloc-test-no-such-drive"};
    ASSERT_EQ(XQSetCandidateDriveList(names, 1), 1);
    _CONTROLLER list[8] = {};
    int32_t found = -1;
    EXPECT_FALSE(ThrowsWithoutMemory([&] { found = XQGetControllerList(list); }));
    EXPECT_EQ(found, 0);
    EXPECT_GT(g_RefusedAllocations, 0u);
    XQSetCandidateDriveList(nullptr, 0);
}

#ifndef _WIN32
// Reads the host's block device directory and nothing else.
TEST(AllocationFailureTest, TheHostCandidateListWithoutMemoryIsEmpty) {
    static char names[4][256];
    uint32_t count = 99;
    EXPECT_FALSE(ThrowsWithoutMemory([&] { count = PosixCandidateDriveNames("/sys/block", &names[0][0], 256, 4); }));
    EXPECT_EQ(count, 0u);
}
#endif

}  // namespace
