// The simulated platform: a machine's in-memory drives (sim_machine.h) behind the library's platform
// seam, the front through which the library reaches them. A test, a benchmark or a tool installs it in
// place of the host's drives; from then on discovery sees only the drives added
// here, every sleep advances a virtual clock at once, every operation is counted, any one open, read or
// write can be made to fail or to come up short, and the sectors transferred can be traced (all of
// them, or the newest up to a limit; off unless asked for).
//
// The counts, the faults and the trace are layers (platform_layers.h) stacked over the table of the
// in-memory drives: counting outermost, so that it sees every call, then the trace, then the faults.
//
// Not thread-safe: the library runs on its caller's thread, and so does the platform.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "machine_actions.h"
#include "platform.h"
#include "platform_layers.h"
#include "sim_machine.h"

namespace xqsim {

// The layers over the in-memory drives, a base so that they are made before the members that refer to
// them.
struct SimLayers {
    CountingLayer counting;
    TraceLayer tracing;
    FaultLayer faults;
};

class SimPlatform : public Machine, private SimLayers {
public:
    // realClock: as for the machine.
    explicit SimPlatform(bool realClock = false);
    ~SimPlatform();  // uninstalls itself if it is the table in force
    SimPlatform(const SimPlatform &) = delete;
    SimPlatform &operator=(const SimPlatform &) = delete;

    // Makes this platform the library's table; from then on the library sees only these drives.
    void Install();
    // Restores the host's table, if this platform is the one in force.
    void Uninstall();
    bool Installed() const;

    void SetPageSize(uint32_t bytes) { m_PageSize = bytes; }

    // Totals over all drives. Every call of the table's Open, Close, Read and Write is counted here,
    // failed ones included; an open that fails counts as an openFailure instead of an open.
    OpCounters &counters;

    // Fault injection, counted from the moment of the call: the n-th (1-based) following operation of
    // that kind, on any drive, fails, or (reads and writes) moves only the first `bytes` bytes and
    // reports that count. A short transfer moves the whole sectors it covers as usual; the bytes of a
    // sector it covers only in part go straight to (or come straight from) the store, unseen by the
    // firmware and untraced.
    void FailNth(Op op, uint64_t n) { faults.FailNth(op, n); }
    void ShortNth(Op op, uint64_t n, uint32_t bytes) { faults.ShortNth(op, n, bytes); }
    void ClearFaults() { faults.ClearFaults(); }

    // The whole sectors moved through the table, in order, once a test asks for them: the trace is off
    // (limit 0) unless SetTraceLimit turns it on, for every sector (kTraceUnlimited) or for the newest
    // TraceLimit() of them, so that a simulator that runs for long (a tool, a daemon, a program's loop)
    // keeps no copy of what it moves.
    std::deque<TraceEntry> &trace;
    void ClearTrace() { trace.clear(); }
    static constexpr size_t kTraceUnlimited = TraceLayer::kUnlimited;
    // Keeps only the newest `entries` entries from now on, dropping the oldest beyond them at once.
    void SetTraceLimit(size_t entries) { tracing.SetLimit(entries); }
    size_t TraceLimit() const { return tracing.Limit(); }
    // The trace entries of one drive.
    std::vector<TraceEntry> TraceOf(const std::string &drive) const { return tracing.Of(drive); }

    // The layers themselves, for what the knobs above do not cover (an action at the n-th write, say).
    CountingLayer &Counting() { return counting; }
    FaultLayer &Faults() { return faults; }
    TraceLayer &Tracing() { return tracing; }

    // Drive locks. While another user holds a drive (HoldDriveElsewhere) the library finds it busy, and
    // a second lock of one drive within the library is busy too, as it is on a host. FailDriveLocks makes
    // every attempt fail as a lock folder that cannot be written does.
    void FailDriveLocks(bool fail) { m_FailLocks = fail; }
    uint64_t &lockTakes, &lockReleases, &lockBusy;

    // The recovery journal, in memory: the entries by name, as the library wrote them. A test may plant,
    // change or remove entries here. FailJournalWrites makes every entry that the library would make or
    // remove fail, as a journal folder that cannot be written does; FailJournalReads makes listing and
    // reading fail, as a folder that cannot be read does.
    std::map<std::string, std::vector<uint8_t>> journal;
    // Entries that reading refuses as another user's, as a host refuses a file it cannot trust.
    std::set<std::string> untrustedJournalEntries;
    void FailJournalWrites(bool fail) { m_FailJournalWrites = fail; }
    void FailJournalReads(bool fail) { m_FailJournalReads = fail; }

    // Termination signal holds of the library: how many were taken and put back, and whether one is
    // in force now.
    uint64_t &signalHolds, &signalRestores;
    bool SignalsHeld() const { return counting.SignalsHeld(); }

    // The table in force once installed: the outermost layer's.
    const XQ_PLATFORM *Table() const { return counting.Table(); }
    // The in-memory drives' own table, under the layers: nothing counted, traced or failed.
    const XQ_PLATFORM *DrivesTable() const { return &m_Table; }

    // Takes the actions (machine_actions.h) appended to the file at path while the machine runs: the
    // lines added since the last look are applied at every drive open, before the drive is reached.
    // A line that cannot be applied is handed to report and skipped.
    void WatchActions(const std::string &path, std::function<void(const std::string &)> report);

    // The table's operations through the layers, for a front that serves the drives otherwise (the
    // daemon's drive files).
    bool DoOpen(const char *name, XQDriveHandle *handle);
    void DoClose(XQDriveHandle handle);
    bool DoRead(XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved);
    bool DoWrite(XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size, uint32_t *moved);
    void DoSleep(uint64_t seconds, uint32_t nanoseconds);
    uint32_t PageSize() const { return m_PageSize; }
    bool CandidateDriveName(uint32_t number, char *name, size_t size) const;
    bool DoDriveIdentity(XQDriveHandle handle, XQ_DRIVE_IDENTITY *identity) const;

    // The in-memory drives' own operations, for the functions that fill their table. A transfer moves
    // at most limit of its size bytes: whole sectors as usual, and the bytes of a sector it covers only
    // in part straight to (or from) the store, unseen by the firmware.
    bool DrivesOpen(const char *name, XQDriveHandle *handle);
    void DrivesClose(XQDriveHandle handle);
    bool DrivesTransfer(bool write, XQDriveHandle handle, uint64_t offset, uint8_t *buffer, uint32_t size,
                        uint32_t *moved, uint32_t limit);
    int DrivesTryLock(XQDriveHandle handle, XQDriveLock *lock, char *reason, size_t reasonSize);
    void DrivesUnlock(XQDriveLock lock);
    bool JournalCreate(const char *name, const void *data, uint32_t size, char *reason, size_t reasonSize);
    int JournalRead(const char *name, void *data, uint32_t capacity, uint32_t *size, char *reason, size_t reasonSize);
    bool JournalRemove(const char *name, char *reason, size_t reasonSize);
    bool JournalList(char *names, size_t nameSize, uint32_t capacity, uint32_t *count, char *reason, size_t reasonSize);

private:
    std::unique_ptr<ActionFile> m_Actions;
    std::function<void(const std::string &)> m_ActionReport;

    XQ_PLATFORM m_Table{};
    uint32_t m_PageSize = 4096;
    bool m_FailLocks = false;
    bool m_FailJournalWrites = false, m_FailJournalReads = false;
    std::map<XQDriveHandle, Drive *> m_Handles;
    XQDriveHandle m_NextHandle = 3;
};

}  // namespace xqsim
