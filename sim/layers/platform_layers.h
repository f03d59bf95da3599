// Layers over a platform table. Each layer wraps any XQ_PLATFORM (the simulator's in-memory drives, the
// host's posix or win32 table, another layer) and presents a table of its own that passes every call on
// to the table it wraps, doing its own work on the way: counting the operations, failing or shortening
// one of them, or keeping a copy of the sectors that move. Stacked, they give the host's drives and image
// files the same knobs as the simulated platform; SimPlatform is its in-memory drives under such a stack.
//
// A layer's table keeps the optional slots of the table it wraps: a slot that is null there is null in
// the layer's table too, so the library sees the same host. Not thread-safe, as the library's calls are
// serialised and the platform runs on the caller's thread.
#pragma once

#include <cerrno>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform.h"

namespace xqsim {

struct OpCounters {
    uint64_t opens = 0, openFailures = 0, closes = 0, reads = 0, writes = 0;
};

// One sector as it crossed the platform table: for a write the bytes the library wrote, for a read
// the bytes it received (a firmware's answer, if it substituted one).
struct TraceEntry {
    std::string drive;
    bool write;
    uint64_t lba;
    std::vector<uint8_t> data;
    // Whether the library was holding back termination signals when the sector moved.
    bool signalsHeld;
    // Whether the library held the drive's lock when the sector moved.
    bool locked;
    // The nanoseconds the library had slept through the table when the sector moved: the difference
    // between two entries is the time the library waited between them.
    uint64_t slept;
};

enum class Op { Open, Read, Write };

// What a layer knows of the drive behind a name that is opened.
struct DriveView {
    // The drive's own name, the same for every name that reaches it (a link, a second device node).
    std::string drive;
    uint32_t sectorSize = 512;
    // Where a counting layer adds this drive's operations; null: in counters of its own, by drive name.
    OpCounters *counters = nullptr;
};
// Tells a layer what drive a name reaches; false when no drive has the name. Without one, every name is
// a drive of its own, of 512-byte sectors.
using DriveResolver = std::function<bool(const char *name, DriveView *view)>;

class PlatformLayer {
public:
    explicit PlatformLayer(const XQ_PLATFORM *inner = nullptr);
    virtual ~PlatformLayer();  // uninstalls itself if it is the table in force
    PlatformLayer(const PlatformLayer &) = delete;
    PlatformLayer &operator=(const PlatformLayer &) = delete;

    // Wraps another table (which must outlive its use); the layer's table is made anew to keep its
    // optional slots.
    void Wrap(const XQ_PLATFORM *inner);
    const XQ_PLATFORM *Inner() const { return m_Inner; }
    const XQ_PLATFORM *Table() const { return &m_Table; }
    void SetResolver(DriveResolver resolver) { m_Resolver = std::move(resolver); }

    void Install();
    void Uninstall();
    bool Installed() const;

    // The operations of the table. Each passes the call on to the wrapped table; a layer overrides
    // those it has work in, and calls these to pass the call on.
    virtual bool Open(const char *name, XQDriveHandle *handle);
    virtual void Close(XQDriveHandle handle);
    virtual bool Read(XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved);
    virtual bool Write(XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size, uint32_t *moved);
    virtual void HoldSignals(XQ_SIGNAL_MASK *saved);
    virtual void RestoreSignals(const XQ_SIGNAL_MASK *saved);
    virtual int TryLock(XQDriveHandle handle, XQDriveLock *lock, char *reason, size_t reasonSize);
    virtual void Unlock(XQDriveLock lock);
    virtual void Sleep(uint64_t seconds, uint32_t nanoseconds);

protected:
    // The drive behind a name, as the resolver tells it (the name itself without one).
    bool Resolve(const char *name, DriveView *view) const;

private:
    XQ_PLATFORM m_Table{};
    const XQ_PLATFORM *m_Inner = nullptr;
    DriveResolver m_Resolver;
};

// Keeps track of which drive each open handle reaches, of the library's drive locks and of whether it is
// holding back termination signals: what the counting and trace layers tell about each operation.
class TrackingLayer : public PlatformLayer {
public:
    using PlatformLayer::PlatformLayer;
    bool Open(const char *name, XQDriveHandle *handle) override;
    void Close(XQDriveHandle handle) override;
    void HoldSignals(XQ_SIGNAL_MASK *saved) override;
    void RestoreSignals(const XQ_SIGNAL_MASK *saved) override;
    int TryLock(XQDriveHandle handle, XQDriveLock *lock, char *reason, size_t reasonSize) override;
    void Unlock(XQDriveLock lock) override;
    void Sleep(uint64_t seconds, uint32_t nanoseconds) override;

    bool SignalsHeld() const { return m_SignalDepth > 0; }
    // Nanoseconds slept through the table so far.
    uint64_t Slept() const { return m_Slept; }

protected:
    // Hooks for what the layer does with each operation, called after the wrapped table answered.
    // view: the drive behind the name or handle, null when there is none.
    virtual void Opened(const DriveView *view, bool ok) { (void)view, (void)ok; }
    virtual void Closed(const DriveView *view) { (void)view; }
    virtual void SignalsHeldNow() {}
    virtual void SignalsRestoredNow() {}
    virtual void LockTried(int result) { (void)result; }
    virtual void LockReleased(bool known) { (void)known; }

    // The drive behind an open handle; null for a handle the layer did not see opened.
    const DriveView *DriveOf(XQDriveHandle handle) const;
    bool Locked(const std::string &drive) const;

private:
    std::map<XQDriveHandle, DriveView> m_Handles;
    std::map<XQDriveLock, std::string> m_Locks;
    uint32_t m_SignalDepth = 0;
    uint64_t m_Slept = 0;
};

// Counts every call of the table's operations, failed ones included: in totals, and for each drive.
class CountingLayer : public TrackingLayer {
public:
    using TrackingLayer::TrackingLayer;
    bool Read(XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved) override;
    bool Write(XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size, uint32_t *moved) override;

    // Totals: an open that fails counts as an openFailure instead of an open. A read or write counts for
    // its drive when its handle is one the layer saw opened.
    OpCounters counters;
    // The counts of each drive whose resolver gave no counters of its own, by the drive's name.
    std::map<std::string, OpCounters> drives;
    // Drive locks taken, released and found busy; termination signal holds taken and put back.
    uint64_t lockTakes = 0, lockReleases = 0, lockBusy = 0;
    uint64_t signalHolds = 0, signalRestores = 0;

protected:
    void Opened(const DriveView *view, bool ok) override;
    void Closed(const DriveView *view) override;
    void SignalsHeldNow() override { ++signalHolds; }
    void SignalsRestoredNow() override { ++signalRestores; }
    void LockTried(int result) override;
    void LockReleased(bool known) override;

private:
    OpCounters *CountersOf(const DriveView &view);
    // The drive's counters for a transfer through handle, or null when it is not counted per drive.
    OpCounters *TransferCounters(XQDriveHandle handle, const void *buffer, uint32_t size, const uint32_t *moved);
};

// Makes one open, read or write fail or (reads and writes) come up short, counted from the moment it is
// asked for, or runs an action when that operation comes (a test stops the process there, say).
// The system error a failed open and a failed read or write leave behind (errno; on Windows the
// thread's last error): access denied, and an input/output error.
#if defined(_WIN32)
inline constexpr int32_t kOpenRefused = 5;        // ERROR_ACCESS_DENIED
inline constexpr int32_t kTransferFailed = 1117;  // ERROR_IO_DEVICE
#else
inline constexpr int32_t kOpenRefused = EACCES;
inline constexpr int32_t kTransferFailed = EIO;
#endif

class FaultLayer : public PlatformLayer {
public:
    using PlatformLayer::PlatformLayer;
    bool Open(const char *name, XQDriveHandle *handle) override;
    bool Read(XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved) override;
    bool Write(XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size, uint32_t *moved) override;

    // The n-th (1-based) following operation of that kind, on any drive, fails; or moves only the first
    // `bytes` bytes and reports that count; or first runs action and then goes on as it would have.
    // A failure wins over a shortening set for the same operation.
    void FailNth(Op op, uint64_t n);
    void ShortNth(Op op, uint64_t n, uint32_t bytes);
    void AtNth(Op op, uint64_t n, std::function<void()> action);
    void ClearFaults();
    // How many operations of that kind have come through so far.
    uint64_t Seen(Op op) const { return m_Sequence[static_cast<size_t>(op)]; }

    // Carries out a short transfer of the first `bytes` of size bytes. By default the wrapped table is
    // asked for those bytes alone; a table that moves whole sectors only (the simulator's) gives one
    // that knows how its drives take part of a sector.
    using ShortTransfer = std::function<bool(bool write, XQDriveHandle handle, uint64_t offset, void *buffer,
                                             uint32_t size, uint32_t bytes, uint32_t *moved)>;
    void SetShortTransfer(ShortTransfer transfer) { m_Short = std::move(transfer); }

private:
    struct Fault {
        uint64_t at;  // sequence number of the operation it hits
        enum Kind { Fail, Short, Action } kind;
        uint32_t bytes;  // for a short transfer
        std::function<void()> action;
    };
    void Add(Op op, uint64_t n, Fault fault);
    // Counts the operation, runs the actions due and returns the fault that hits it, if any.
    bool Take(Op op, Fault *fault);
    bool Transfer(bool write, XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved);

    uint64_t m_Sequence[3] = {0, 0, 0};
    std::vector<Fault> m_Faults[3];
    ShortTransfer m_Short;
};

// Keeps a copy of the whole sectors that move through the table, in order: off (limit 0) unless asked
// for, for every sector (kUnlimited) or for the newest Limit() of them, so that a platform that runs for
// long keeps no copy of what it moves.
class TraceLayer : public TrackingLayer {
public:
    using TrackingLayer::TrackingLayer;
    bool Read(XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved) override;
    bool Write(XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size, uint32_t *moved) override;

    std::deque<TraceEntry> entries;
    static constexpr size_t kUnlimited = static_cast<size_t>(-1);
    // Keeps only the newest `count` entries from now on, dropping the oldest beyond them at once.
    void SetLimit(size_t count);
    size_t Limit() const { return m_Limit; }
    std::vector<TraceEntry> Of(const std::string &drive) const;

private:
    void Keep(bool write, XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t moved);
    size_t m_Limit = 0;
};

}  // namespace xqsim
