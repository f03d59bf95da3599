// The simulated platform: in-memory drives behind the library's platform seam. A test, a benchmark or
// a tool installs it in place of the host's drives; from then on discovery sees only the drives added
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
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller.h"
#include "firmware.h"
#include "platform.h"
#include "platform_layers.h"
#include "sector_store.h"

namespace xqsim {

class Drive {
public:
    Drive(std::string name, uint64_t sectorCount, uint32_t sectorSize);
    ~Drive();
    Drive(const Drive &) = delete;
    Drive &operator=(const Drive &) = delete;

    const std::string &Name() const { return m_Name; }
    SectorStore &Store() { return m_Store; }
    const SectorStore &Store() const { return m_Store; }
    uint32_t SectorSize() const { return m_Store.SectorSize(); }
    uint64_t SectorCount() const { return m_Store.SectorCount(); }

    // The controller firmware behind this drive (its sector protocol); null for an ordinary disk.
    Firmware *GetFirmware() { return m_Firmware.get(); }
    void AttachFirmware(std::unique_ptr<Firmware> firmware);
    // The controller model that answers the firmware's commands; null for an ordinary disk and for a
    // drive whose firmware has a handler of its own (protocol tests).
    Controller *GetController() { return m_Controller.get(); }
    const Controller *GetController() const { return m_Controller.get(); }
    // Puts a controller model behind this drive: firmware of the controller's chip type whose commands
    // the model answers. The model's sector size is set to the drive's. Replaces any earlier firmware.
    Controller &AttachController(Controller controller);

    // Direct access for tests: not counted, not traced, and the firmware does not see it.
    void ReadSector(uint64_t lba, uint8_t *out) { m_Store.Read(lba, out); }
    void WriteSector(uint64_t lba, const uint8_t *in) { m_Store.Write(lba, in); }
    std::vector<uint8_t> SectorBytes(uint64_t lba) const;
    uint64_t Hash() const { return m_Store.Hash(); }

    // Operations on this drive through the platform table. Opens of names that no drive has are
    // counted only in the platform's totals.
    OpCounters counters;

    // The drive's lock: whether the library holds it, and until when (on the platform's clock) another
    // user holds it, as another process would.
    bool lockedByLibrary = false;
    uint64_t heldElsewhereUntil = 0;

    // Whole-sector transfers through the firmware, if there is one, else straight to the store; a
    // write carries the platform's clock to the firmware.
    void TransferRead(uint64_t lba, uint8_t *out);
    void TransferWrite(uint64_t lba, const uint8_t *in, uint64_t nowNanoseconds = 0);

private:
    // Whether a transfer at lba is the host's data rather than the vendor channel's protocol (a sector
    // at the channel's sector, or a handshake sector being written).
    bool IsHostSector(uint64_t lba, const uint8_t *written) const;

    std::string m_Name;
    SectorStore m_Store;
    // Declared before the firmware, whose handler refers to it, so that it is destroyed after it.
    std::unique_ptr<Controller> m_Controller;
    std::unique_ptr<Firmware> m_Firmware;
};

// The layers over the in-memory drives, a base so that they are made before the members that refer to
// them.
struct SimLayers {
    CountingLayer counting;
    TraceLayer tracing;
    FaultLayer faults;
};

class SimPlatform : private SimLayers {
public:
    // realClock: sleeps really sleep and the clock is the host's monotonic clock (benchmarks);
    // otherwise the clock is virtual and sleeps advance it without waiting.
    explicit SimPlatform(bool realClock = false);
    ~SimPlatform();  // uninstalls itself if it is the table in force
    SimPlatform(const SimPlatform &) = delete;
    SimPlatform &operator=(const SimPlatform &) = delete;

    // Makes this platform the library's table; from then on the library sees only these drives.
    void Install();
    // Restores the host's table, if this platform is the one in force.
    void Uninstall();
    bool Installed() const;

    // Adds an ordinary, all-zero drive. A name that is already taken gives back the existing drive.
    Drive &AddDrive(const std::string &name, uint64_t sectorCount, uint32_t sectorSize = 512);
    Drive *FindDrive(const std::string &name);
    // Lets another name open an existing drive, as a link or a second device node does on a host; the
    // drive reports the same identity through either name. Not a candidate of its own.
    void AddAlias(const std::string &alias, const std::string &name);
    // Adds a partition of an existing drive: a drive of its own content (as a partition shows its part
    // of the disk) whose identity query reports it as a partition of that drive.
    Drive &AddPartition(const std::string &name, const std::string &drive, uint64_t sectorCount);
    // Candidate drive number k is the k-th drive added.
    std::vector<std::string> DriveNames() const;

    // The clock. The virtual one starts at 1000 s, so that a library reading "no time yet" as zero
    // would show up.
    uint64_t NowNanoseconds() const;
    void AdvanceClock(uint64_t nanoseconds);
    uint64_t SleepCount() const { return m_SleepCount; }
    uint64_t SleptNanoseconds() const { return m_SleptNanoseconds; }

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

    // Drive locks. Another user (a process of its own) holds the named drive until the platform's clock
    // reaches untilNanoseconds (for ever by default); the library finds it busy meanwhile, and a second
    // lock of one drive within the library is busy too, as it is on a host. FailDriveLocks makes every
    // attempt fail as a lock folder that cannot be written does.
    void HoldDriveElsewhere(const std::string &name, uint64_t untilNanoseconds = UINT64_MAX);
    void FailDriveLocks(bool fail) { m_FailLocks = fail; }
    uint64_t &lockTakes, &lockReleases, &lockBusy;

    // Termination signal holds of the library: how many were taken and put back, and whether one is
    // in force now.
    uint64_t &signalHolds, &signalRestores;
    bool SignalsHeld() const { return counting.SignalsHeld(); }

    // The table in force once installed: the outermost layer's.
    const XQ_PLATFORM *Table() const { return counting.Table(); }
    // The in-memory drives' own table, under the layers: nothing counted, traced or failed.
    const XQ_PLATFORM *DrivesTable() const { return &m_Table; }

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

private:
    Drive *Resolve(const char *name);

    XQ_PLATFORM m_Table{};
    bool m_RealClock;
    uint64_t m_ClockOffset = 0;  // virtual time, or what AdvanceClock added to the real clock
    uint64_t m_SleepCount = 0;
    uint64_t m_SleptNanoseconds = 0;
    uint32_t m_PageSize = 4096;
    std::vector<std::unique_ptr<Drive>> m_Drives;
    std::map<std::string, Drive *> m_Aliases;
    std::map<const Drive *, Drive *> m_PartitionOf;
    bool m_FailLocks = false;
    std::map<XQDriveHandle, Drive *> m_Handles;
    XQDriveHandle m_NextHandle = 3;
};

}  // namespace xqsim
