// The layers over a platform table, stacked over the simulator's in-memory drives: what each passes on,
// what it keeps of the table it wraps, and the order the simulated platform stacks them in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_layers.h"
#include "sim_platform.h"

namespace {

using xqsim::Op;

// Every layer keeps the optional slots of the table it wraps, as they are: a host without drive locks
// stays one without them, however many layers are stacked over it.
TEST(PlatformLayersTest, EveryLayerKeepsTheOptionalSlotsOfTheTableItWraps) {
    xqsim::SimPlatform drives;
    struct Case {
        const char *slot;
        void (*clear)(XQ_PLATFORM &);
        bool (*present)(const XQ_PLATFORM &);
    } cases[] = {
        {"DriveIdentity", [](XQ_PLATFORM &t) { t.DriveIdentity = nullptr; },
         [](const XQ_PLATFORM &t) { return t.DriveIdentity != nullptr; }},
        {"HoldTerminationSignals", [](XQ_PLATFORM &t) { t.HoldTerminationSignals = nullptr; },
         [](const XQ_PLATFORM &t) { return t.HoldTerminationSignals != nullptr; }},
        {"RestoreSignalMask", [](XQ_PLATFORM &t) { t.RestoreSignalMask = nullptr; },
         [](const XQ_PLATFORM &t) { return t.RestoreSignalMask != nullptr; }},
        {"TryLockDrive", [](XQ_PLATFORM &t) { t.TryLockDrive = nullptr; },
         [](const XQ_PLATFORM &t) { return t.TryLockDrive != nullptr; }},
        {"UnlockDrive", [](XQ_PLATFORM &t) { t.UnlockDrive = nullptr; },
         [](const XQ_PLATFORM &t) { return t.UnlockDrive != nullptr; }},
        {"JournalCreate", [](XQ_PLATFORM &t) { t.JournalCreate = nullptr; },
         [](const XQ_PLATFORM &t) { return t.JournalCreate != nullptr; }},
        {"JournalList", [](XQ_PLATFORM &t) { t.JournalList = nullptr; },
         [](const XQ_PLATFORM &t) { return t.JournalList != nullptr; }},
        {"JournalCreateEach", [](XQ_PLATFORM &t) { t.JournalCreateEach = nullptr; },
         [](const XQ_PLATFORM &t) { return t.JournalCreateEach != nullptr; }},
        {"JournalRemoveEach", [](XQ_PLATFORM &t) { t.JournalRemoveEach = nullptr; },
         [](const XQ_PLATFORM &t) { return t.JournalRemoveEach != nullptr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slot);
        XQ_PLATFORM inner = *drives.DrivesTable();
        xqsim::CountingLayer counting(&inner);
        xqsim::FaultLayer faults(counting.Table());
        xqsim::TraceLayer tracing(faults.Table());
        EXPECT_TRUE(c.present(*tracing.Table()));
        c.clear(inner);
        counting.Wrap(&inner);
        faults.Wrap(counting.Table());
        tracing.Wrap(faults.Table());
        EXPECT_FALSE(c.present(*counting.Table()));
        EXPECT_FALSE(c.present(*tracing.Table()));
        EXPECT_TRUE(tracing.Table()->Open != nullptr && tracing.Table()->Sleep != nullptr);
    }
}

// Faults are counted from the moment they are asked for; an action at the n-th operation runs just before
// it and lets it go on, unless a failure is set for the same operation.
TEST(PlatformLayersTest, AFaultHitsTheNthOperationOfItsKindOnly) {
    struct Case {
        const char *what;
        Op op;
        bool fail;
        bool action;
        uint64_t n;
    } cases[] = {
        {"the second write fails", Op::Write, true, false, 2},
        {"an action before the third write, which goes on", Op::Write, false, true, 3},
        {"an action and a failure at the first write", Op::Write, true, true, 1},
        {"an action before the fourth read", Op::Read, false, true, 4},
        {"the first read fails", Op::Read, true, false, 1},
        {"the third open fails", Op::Open, true, false, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        xqsim::SimPlatform drives;
        xqsim::Drive &disk = drives.AddDrive("disk", 64);
        xqsim::CountingLayer counting(drives.DrivesTable());
        xqsim::FaultLayer faults(counting.Table());
        const XQ_PLATFORM *table = faults.Table();
        XQDriveHandle handle = 0;
        ASSERT_TRUE(table->Open(table->Context, "disk", &handle));

        uint64_t actionAt = 0;
        if (c.action)
            faults.AtNth(c.op, c.n, [&] {
                actionAt = (c.op == Op::Write ? counting.counters.writes : counting.counters.reads) + 1;
            });
        if (c.fail) faults.FailNth(c.op, c.n);
        for (uint64_t k = 1; k <= 4; ++k) {
            const bool hit = k == c.n;
            std::vector<uint8_t> sector(512, static_cast<uint8_t>(k));
            uint32_t moved = 0;
            bool ok = false;
            if (c.op == Op::Open) {
                XQDriveHandle other = 0;
                ok = table->Open(table->Context, "disk", &other);
                if (ok) table->Close(table->Context, other);
            } else if (c.op == Op::Write) {
                ok = table->Write(table->Context, handle, k * 512, sector.data(), 512, &moved);
            } else {
                ok = table->Read(table->Context, handle, k * 512, sector.data(), 512, &moved);
            }
            const bool fails = hit && c.fail;
            EXPECT_EQ(ok, !fails) << "operation " << k;
            if (c.op != Op::Open) {
                EXPECT_EQ(moved, fails ? 0u : 512u) << k;
            }
            if (c.op == Op::Write) {
                EXPECT_EQ(disk.SectorBytes(k), std::vector<uint8_t>(512, fails ? 0 : static_cast<uint8_t>(k))) << k;
            }
        }
        EXPECT_EQ(actionAt, c.action ? c.n : 0u) << "the action ran just before its operation";
        EXPECT_EQ(faults.Seen(c.op), c.op == Op::Open ? 5u : 4u);
        // The counting layer under the faults saw only what went on.
        const uint64_t reached = c.op == Op::Open    ? counting.counters.opens + counting.counters.openFailures
                                 : c.op == Op::Write ? counting.counters.writes
                                                     : counting.counters.reads;
        EXPECT_EQ(reached, (c.op == Op::Open ? 5u : 4u) - (c.fail ? 1u : 0u));
        table->Close(table->Context, handle);
    }
}

// A trace layer over the drives under the names they were opened by: a link's sectors are its drive's,
// each entry says whether signals were held and the drive's lock taken, and a limit keeps the newest.
TEST(PlatformLayersTest, TheTraceKeepsWholeSectorsUnderTheDrivesOwnName) {
    xqsim::SimPlatform drives;
    drives.AddDrive("disk", 64, 4096);
    drives.AddAlias("link", "disk");
    xqsim::TraceLayer tracing(drives.DrivesTable());
    tracing.SetResolver([&](const char *name, xqsim::DriveView *view) {
        if (std::string(name) != "disk" && std::string(name) != "link") return false;
        *view = {"disk", 4096, nullptr};
        return true;
    });
    tracing.SetLimit(xqsim::TraceLayer::kUnlimited);
    const XQ_PLATFORM *table = tracing.Table();
    XQDriveHandle handle = 0;
    ASSERT_TRUE(table->Open(table->Context, "link", &handle));
    std::vector<uint8_t> data(3 * 4096, 0x5C);
    uint32_t moved = 0;
    ASSERT_TRUE(table->Write(table->Context, handle, 4096, data.data(), 4096, &moved));
    XQ_SIGNAL_MASK mask{};
    table->HoldTerminationSignals(table->Context, &mask);
    XQDriveLock lock = 0;
    char reason[64];
    ASSERT_EQ(table->TryLockDrive(table->Context, handle, &lock, reason, sizeof(reason)), kDriveLockTaken);
    ASSERT_TRUE(table->Read(table->Context, handle, 8192, data.data(), 3 * 4096, &moved));
    table->UnlockDrive(table->Context, lock);
    table->RestoreSignalMask(table->Context, &mask);

    struct Expected {
        bool write;
        uint64_t lba;
        bool held, locked;
    } expected[] = {{true, 1, false, false}, {false, 2, true, true}, {false, 3, true, true}, {false, 4, true, true}};
    ASSERT_EQ(tracing.entries.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tracing.entries[i].drive, "disk");
        EXPECT_EQ(tracing.entries[i].write, expected[i].write);
        EXPECT_EQ(tracing.entries[i].lba, expected[i].lba);
        EXPECT_EQ(tracing.entries[i].data.size(), 4096u);
        EXPECT_EQ(tracing.entries[i].signalsHeld, expected[i].held);
        EXPECT_EQ(tracing.entries[i].locked, expected[i].locked);
    }
    EXPECT_EQ(tracing.Of("link").size(), 0u);
    tracing.SetLimit(2);
    ASSERT_EQ(tracing.entries.size(), 2u);
    EXPECT_EQ(tracing.entries.front().lba, 3u);
    table->Close(table->Context, handle);
}

}  // namespace
