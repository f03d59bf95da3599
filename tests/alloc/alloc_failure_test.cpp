// Nothing may leave the library as an exception, also when the heap is exhausted. This program replaces
// the global allocation functions, so that every allocation the library makes through them (and the
// standard library's containers inside it) can be made to fail while one call runs. It is a program of
// its own because the replacement reaches every allocation of the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "chip_table.h"
#include "common/sweep_stride.h"
#include "controller_table.h"
#include "drive_access.h"
#include "machine.h"
#include "platform.h"
#include "sim_platform.h"
#include <xqraidapi.h>
#ifndef _WIN32
#include "posix_candidates.h"
#endif

namespace {
bool g_FailAllocations = false;
unsigned g_RefusedAllocations = 0;
// The sweep: while counting, allocations made outside the platform table are numbered, and the one
// numbered g_FailAt (0: none) is refused. The simulated platform's own allocations are the test's, not
// the library's, and are neither numbered nor refused.
bool g_CountAllocations = false;
uint64_t g_Allocations = 0, g_FailAt = 0;
thread_local int g_InPlatform = 0;

void *Allocate(std::size_t size) {
    if (g_FailAllocations) {
        ++g_RefusedAllocations;
        return nullptr;
    }
    if (g_CountAllocations && g_InPlatform == 0 && ++g_Allocations == g_FailAt) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

// The replaced operators hand out memory of malloc, so free is their match; GCC cannot see that through
// the replacement and warns of a mismatch where it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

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

// ---- The sweep over the library's allocations ---------------------------------------------------

// A table over another that marks every call as the platform's, so that the allocations the simulated
// platform makes for itself are not taken for the library's.
struct Shield {
    static const XQ_PLATFORM *Inner(void *context) { return static_cast<Shield *>(context)->inner; }
    struct Inside {
        Inside() { ++g_InPlatform; }
        ~Inside() { --g_InPlatform; }
    };
    template <auto Slot, typename... Args>
    static auto Call(void *context, Args... args) {
        const Inside inside;
        const XQ_PLATFORM *inner = Inner(context);
        return (inner->*Slot)(inner->Context, args...);
    }
    explicit Shield(const XQ_PLATFORM *wrapped) : inner(wrapped) {
        table.Context = this;
        table.Open = Call<&XQ_PLATFORM::Open, const char *, XQDriveHandle *>;
        table.Close = Call<&XQ_PLATFORM::Close, XQDriveHandle>;
        table.Read = Call<&XQ_PLATFORM::Read, XQDriveHandle, uint64_t, void *, uint32_t, uint32_t *>;
        table.Write = Call<&XQ_PLATFORM::Write, XQDriveHandle, uint64_t, const void *, uint32_t, uint32_t *>;
        table.PageSize = Call<&XQ_PLATFORM::PageSize>;
        table.Sleep = Call<&XQ_PLATFORM::Sleep, uint64_t, uint32_t>;
        table.MonotonicSeconds = Call<&XQ_PLATFORM::MonotonicSeconds>;
        table.CandidateDriveNames = Call<&XQ_PLATFORM::CandidateDriveNames, char *, size_t, uint32_t>;
        table.DriveIdentity = Call<&XQ_PLATFORM::DriveIdentity, XQDriveHandle, XQ_DRIVE_IDENTITY *>;
        table.HoldTerminationSignals = Call<&XQ_PLATFORM::HoldTerminationSignals, XQ_SIGNAL_MASK *>;
        table.RestoreSignalMask = Call<&XQ_PLATFORM::RestoreSignalMask, const XQ_SIGNAL_MASK *>;
        table.TryLockDrive = Call<&XQ_PLATFORM::TryLockDrive, XQDriveHandle, XQDriveLock *, char *, size_t>;
        table.UnlockDrive = Call<&XQ_PLATFORM::UnlockDrive, XQDriveLock>;
        table.JournalCreate = Call<&XQ_PLATFORM::JournalCreate, const char *, const void *, uint32_t, char *, size_t>;
        table.JournalRead = Call<&XQ_PLATFORM::JournalRead, const char *, void *, uint32_t, uint32_t *, char *, size_t>;
        table.JournalRemove = Call<&XQ_PLATFORM::JournalRemove, const char *, char *, size_t>;
        table.JournalList = Call<&XQ_PLATFORM::JournalList, char *, size_t, uint32_t, uint32_t *, char *, size_t>;
    }
    const XQ_PLATFORM *inner;
    XQ_PLATFORM table{};
};

// One run's machine: a SATA-A controller with a volume (sim0) and a GPT disk (sim2), the default
// machine's. (An MBR disk's probe allocates nothing that the GPT disk's does not.)
struct AllocMachine {
    xqsim::SimPlatform platform;
    std::unique_ptr<Shield> shield;
    uint64_t gpt = 0;
    AllocMachine() {
        xqsim::BuildDefaultMachine(platform);
        gpt = platform.FindDrive("sim2")->Hash();
        shield = std::make_unique<Shield>(platform.Table());
        InstallPlatform(&shield->table);
        XQSetChipType(CHIP_SATA_A);
        XQInitAPISettings();
        const char *names[] = {"sim2", "sim0"};
        XQSetCandidateDriveList(names, 2);
    }
    ~AllocMachine() {
        XQSetCandidateDriveList(nullptr, 0);
        InstallPlatform(nullptr);
    }
};

_CONTROLLER g_Found[8];

int64_t Discover() {
    std::memset(g_Found, 0, sizeof(g_Found));
    return XQGetControllerList(g_Found);
}

// Every allocation of each call refused in turn: nothing leaves the library as an exception, the result
// is 0 or that of the call with memory, the disks are as they were, no handle or journal entry is left,
// and the next call works.
TEST(AllocationFailureTest, EveryAllocationOfEveryCallRefusedInTurn) {
    struct Call {
        const char *what;
        bool discoverFirst;
        std::function<int64_t()> run;
    };
    const Call calls[] = {
        {"XQGetControllerList", false, Discover},
        {"XQGetFirmwareInfo", true,
         [] {
             _FIRMWARE_INFO info{};
             return int64_t{XQGetFirmwareInfo(0, &info)};
         }},
        {"XQGetDiskPortInfo", true,
         [] {
             _DISK_PORT port{};
             return int64_t{XQGetDiskPortInfo(0, 0, &port)};
         }},
        {"XQGetRAIDPortInfo", true,
         [] {
             _RAID_PORT port{};
             return int64_t{XQGetRAIDPortInfo(0, 0, &port)};
         }},
        {"XQGetSataSMARTInfo", true,
         [] {
             _SATA_SMART_ATTRIBUTE attributes[30] = {};
             return int64_t{XQGetSataSMARTInfo(0, 2, attributes)};
         }},
        {"XQSetRebuildPriority", true, [] { return int64_t{XQSetRebuildPriority(0, 0, 4)}; }},
        {"XQIdentifyDisk", true,
         [] {
             const uint8_t ports[] = {2};
             return int64_t{XQIdentifyDisk(0, ports, 1, true)};
         }},
        {"XQSetAlarmMute", true, [] { return int64_t{XQSetAlarmMute(0)}; }},
        {"XQRecoverProbedSectors", false, [] { return int64_t{XQRecoverProbedSectors(nullptr, nullptr)}; }},
    };
    uint64_t points = 0;
    for (const Call &call : calls) {
        SCOPED_TRACE(call.what);
        uint64_t count = 0;
        int64_t clean = -1;
        {
            AllocMachine machine;
            if (call.discoverFirst) {
                ASSERT_EQ(Discover(), 1);
            }
            g_Allocations = 0;
            g_FailAt = 0;
            g_CountAllocations = true;
            clean = call.run();
            g_CountAllocations = false;
            count = g_Allocations;
        }
        for (uint64_t n = 1; n <= count; n = NextSweepPoint(n, count)) {
            SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << count);
            AllocMachine machine;
            if (call.discoverFirst) {
                ASSERT_EQ(Discover(), 1);
            }
            g_Allocations = 0;
            g_FailAt = n;
            g_CountAllocations = true;
            int64_t result = -1;
            bool threw = false;
            try {
                result = call.run();
            } catch (...) {
                threw = true;
            }
            g_CountAllocations = false;
            ++points;
            EXPECT_FALSE(threw);
            EXPECT_TRUE(result == 0 || result == clean) << "result " << result << ", with memory " << clean;
            EXPECT_EQ(machine.platform.FindDrive("sim2")->Hash(), machine.gpt);
            EXPECT_EQ(machine.platform.counters.closes, machine.platform.counters.opens);
            EXPECT_TRUE(machine.platform.journal.empty());
            EXPECT_EQ(call.run(), clean) << "the next call";
            if (testing::Test::HasFailure()) return;
        }
    }
    std::printf("allocation failure points tried: %llu\n", static_cast<unsigned long long>(points));
}

}  // namespace
