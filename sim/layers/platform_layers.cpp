/*
 * Presents a platform table whose callbacks turn the table's context back into a layer object, let
 * that object do its work and pass the call on to the table it wraps. Layers stack because a
 * layer's table can itself be wrapped, so a call runs from the outermost layer inwards and its
 * result comes back out. The tracking layer remembers handles, locks, signal holds and time slept,
 * and the counting and trace layers build on that record. The fault layer decides before the
 * wrapped table is reached whether an operation goes through, fails or is cut short. A layer must
 * wrap a table before its own is installed or called.
 */
#include "platform_layers.h"

#include <algorithm>
#include <cerrno>
#if defined(_WIN32)
#include <windows.h>
#endif

namespace xqsim {

// ---- The pass-through table ------------------------------------------------------------------------

namespace {

// The cast is exact because Wrap stores its this pointer as a PlatformLayer. Storing a derived
// pointer in Context instead could give a wrong address here; the virtual calls made through the
// result still reach the derived layer.
PlatformLayer *Self(void *context) { return static_cast<PlatformLayer *>(context); }
// Callbacks that no layer overrides use this to go straight to the wrapped table. They must hand
// over that table's own Context, not the one they were given, which is this layer's.
const XQ_PLATFORM &InnerOf(void *context) { return *Self(context)->Inner(); }

bool layerOpen(void *context, const char *name, XQDriveHandle *handle) { return Self(context)->Open(name, handle); }

void layerClose(void *context, XQDriveHandle handle) { Self(context)->Close(handle); }

bool layerRead(void *context, XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved) {
    return Self(context)->Read(handle, offset, buffer, size, moved);
}

bool layerWrite(void *context, XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size,
                uint32_t *moved) {
    return Self(context)->Write(handle, offset, buffer, size, moved);
}

// There is no virtual method behind this slot, so a derived layer cannot intercept it. To give a
// layer work here, add a virtual to PlatformLayer and call it through Self, as layerOpen does.
uint32_t layerPageSize(void *context) { return InnerOf(context).PageSize(InnerOf(context).Context); }

void layerSleep(void *context, uint64_t seconds, uint32_t nanoseconds) { Self(context)->Sleep(seconds, nanoseconds); }

uint64_t layerMonotonicSeconds(void *context) { return InnerOf(context).MonotonicSeconds(InnerOf(context).Context); }

uint32_t layerCandidateDriveNames(void *context, char *names, size_t nameSize, uint32_t capacity) {
    return InnerOf(context).CandidateDriveNames(InnerOf(context).Context, names, nameSize, capacity);
}

bool layerDriveIdentity(void *context, XQDriveHandle handle, XQ_DRIVE_IDENTITY *identity) {
    return InnerOf(context).DriveIdentity(InnerOf(context).Context, handle, identity);
}

void layerHoldSignals(void *context, XQ_SIGNAL_MASK *saved) { Self(context)->HoldSignals(saved); }

void layerRestoreSignals(void *context, const XQ_SIGNAL_MASK *saved) { Self(context)->RestoreSignals(saved); }

int layerTryLock(void *context, XQDriveHandle handle, XQDriveLock *lock, char *reason, size_t reasonSize) {
    return Self(context)->TryLock(handle, lock, reason, reasonSize);
}

void layerUnlock(void *context, XQDriveLock lock) { Self(context)->Unlock(lock); }

// The recovery journal is no drive: it passes through every layer untouched.
bool layerJournalCreate(void *context, const char *name, const void *data, uint32_t size, char *reason,
                        size_t reasonSize) {
    return InnerOf(context).JournalCreate(InnerOf(context).Context, name, data, size, reason, reasonSize);
}
int layerJournalRead(void *context, const char *name, void *data, uint32_t capacity, uint32_t *size, char *reason,
                     size_t reasonSize) {
    return InnerOf(context).JournalRead(InnerOf(context).Context, name, data, capacity, size, reason, reasonSize);
}
bool layerJournalRemove(void *context, const char *name, char *reason, size_t reasonSize) {
    return InnerOf(context).JournalRemove(InnerOf(context).Context, name, reason, reasonSize);
}
bool layerJournalList(void *context, char *names, size_t nameSize, uint32_t capacity, uint32_t *count, char *reason,
                      size_t reasonSize) {
    return InnerOf(context).JournalList(InnerOf(context).Context, names, nameSize, capacity, count, reason, reasonSize);
}
void layerJournalCreateEach(void *context, const char *const *names, const void *const *data, const uint32_t *sizes,
                            uint32_t count, bool *made, char *reasons, size_t reasonSize) {
    InnerOf(context).JournalCreateEach(InnerOf(context).Context, names, data, sizes, count, made, reasons, reasonSize);
}
void layerJournalRemoveEach(void *context, const char *const *names, uint32_t count, bool *removed, char *reasons,
                            size_t reasonSize) {
    InnerOf(context).JournalRemoveEach(InnerOf(context).Context, names, count, removed, reasons, reasonSize);
}
uint32_t layerDriveLockHolder(void *context, XQDriveHandle handle) {
    return InnerOf(context).DriveLockHolder(InnerOf(context).Context, handle);
}

// Chooses what goes into a slot of the layer's table: the forwarding function if the wrapped table
// fills that slot, otherwise null. With a null DriveIdentity inside, for example, the layer's
// DriveIdentity is null too, and layerDriveIdentity is never reached through the table to call a
// null pointer.
template <typename Slot>
Slot Keep(Slot inner, Slot layer) {
    return inner != nullptr ? layer : nullptr;
}

}  // namespace

// Without an inner table every slot stays null and m_Inner is null, so Wrap has to come before the
// layer is used.
PlatformLayer::PlatformLayer(const XQ_PLATFORM *inner) {
    if (inner != nullptr) Wrap(inner);
}

// Runs after the derived part is already gone, so no call may come through the table while a layer
// is being destroyed.
PlatformLayer::~PlatformLayer() { Uninstall(); }

// Only the presence of each slot is fixed here; calls read the function from m_Inner at the time
// they are made. A slot the inner table gains later stays null until Wrap is called again, and one
// it loses would be called as null. The layer's table keeps its address, so wrapping again leaves
// an installed layer installed.
void PlatformLayer::Wrap(const XQ_PLATFORM *inner) {
    m_Inner = inner;
    // Clears the table first, so that a slot not assigned below is null rather than left over from
    // an earlier Wrap.
    m_Table = XQ_PLATFORM{};
    m_Table.Context = this;
    m_Table.Open = Keep(inner->Open, layerOpen);
    m_Table.Close = Keep(inner->Close, layerClose);
    m_Table.Read = Keep(inner->Read, layerRead);
    m_Table.Write = Keep(inner->Write, layerWrite);
    m_Table.PageSize = Keep(inner->PageSize, layerPageSize);
    m_Table.Sleep = Keep(inner->Sleep, layerSleep);
    m_Table.MonotonicSeconds = Keep(inner->MonotonicSeconds, layerMonotonicSeconds);
    m_Table.CandidateDriveNames = Keep(inner->CandidateDriveNames, layerCandidateDriveNames);
    m_Table.DriveIdentity = Keep(inner->DriveIdentity, layerDriveIdentity);
    m_Table.HoldTerminationSignals = Keep(inner->HoldTerminationSignals, layerHoldSignals);
    m_Table.RestoreSignalMask = Keep(inner->RestoreSignalMask, layerRestoreSignals);
    m_Table.TryLockDrive = Keep(inner->TryLockDrive, layerTryLock);
    m_Table.UnlockDrive = Keep(inner->UnlockDrive, layerUnlock);
    m_Table.JournalCreate = Keep(inner->JournalCreate, layerJournalCreate);
    m_Table.JournalRead = Keep(inner->JournalRead, layerJournalRead);
    m_Table.JournalRemove = Keep(inner->JournalRemove, layerJournalRemove);
    m_Table.JournalList = Keep(inner->JournalList, layerJournalList);
    m_Table.DriveLockHolder = Keep(inner->DriveLockHolder, layerDriveLockHolder);
    m_Table.JournalCreateEach = Keep(inner->JournalCreateEach, layerJournalCreateEach);
    m_Table.JournalRemoveEach = Keep(inner->JournalRemoveEach, layerJournalRemoveEach);
}

// Hands over the address of the member table, not a copy. In a stack, install the outermost layer:
// the ones above the installed table would see no calls.
void PlatformLayer::Install() { InstallPlatform(&m_Table); }

void PlatformLayer::Uninstall() {
    // The check keeps a layer that is inside a stack, or was replaced since, from removing a table
    // that is not its own.
    if (Installed()) InstallPlatform(nullptr);
}

bool PlatformLayer::Installed() const { return CurrentPlatform() == &m_Table; }

bool PlatformLayer::Open(const char *name, XQDriveHandle *handle) {
    return m_Inner->Open(m_Inner->Context, name, handle);
}

void PlatformLayer::Close(XQDriveHandle handle) { m_Inner->Close(m_Inner->Context, handle); }

bool PlatformLayer::Read(XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved) {
    return m_Inner->Read(m_Inner->Context, handle, offset, buffer, size, moved);
}

bool PlatformLayer::Write(XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size, uint32_t *moved) {
    return m_Inner->Write(m_Inner->Context, handle, offset, buffer, size, moved);
}

// Makes no null check, and neither do the other forwarding methods. Where a slot is optional,
// callers go by the slot in Table(), which is null whenever the wrapped one was.
void PlatformLayer::HoldSignals(XQ_SIGNAL_MASK *saved) { m_Inner->HoldTerminationSignals(m_Inner->Context, saved); }

void PlatformLayer::RestoreSignals(const XQ_SIGNAL_MASK *saved) { m_Inner->RestoreSignalMask(m_Inner->Context, saved); }

int PlatformLayer::TryLock(XQDriveHandle handle, XQDriveLock *lock, char *reason, size_t reasonSize) {
    return m_Inner->TryLockDrive(m_Inner->Context, handle, lock, reason, reasonSize);
}

void PlatformLayer::Unlock(XQDriveLock lock) { m_Inner->UnlockDrive(m_Inner->Context, lock); }

bool PlatformLayer::Resolve(const char *name, DriveView *view) const {
    if (name == nullptr) return false;
    // A resolver's answer is final: when it returns false the name counts as unknown, with no
    // fallback to the name itself.
    if (m_Resolver) return m_Resolver(name, view);
    *view = DriveView{name};
    return true;
}

// ---- Tracking ---------------------------------------------------------------------------------------

bool TrackingLayer::Open(const char *name, XQDriveHandle *handle) {
    // The wrapped table answers first, because the handle is known only after a successful open.
    // The name is resolved even when the open failed, so that the failure can still be counted for
    // its drive.
    const bool ok = PlatformLayer::Open(name, handle);
    DriveView view;
    const bool known = Resolve(name, &view);
    // Assignment rather than insertion, so that a handle value used again after a close refers to
    // the newly opened drive.
    if (ok && known) m_Handles[*handle] = view;
    Opened(known ? &view : nullptr, ok);
    return ok;
}

void PlatformLayer::Sleep(uint64_t seconds, uint32_t nanoseconds) {
    m_Inner->Sleep(m_Inner->Context, seconds, nanoseconds);
}

void TrackingLayer::Sleep(uint64_t seconds, uint32_t nanoseconds) {
    PlatformLayer::Sleep(seconds, nanoseconds);
    // Adds up in nanoseconds: a sleep of 2 seconds and 500 nanoseconds adds 2000000500. The
    // request is added in full, whatever time really passed.
    m_Slept += seconds * 1000000000ull + nanoseconds;
}

void TrackingLayer::Close(XQDriveHandle handle) {
    PlatformLayer::Close(handle);
    auto found = m_Handles.find(handle);
    // The hook gets a pointer into m_Handles, so the entry is erased only afterwards. An unknown
    // handle still reaches the hook, with null.
    Closed(found != m_Handles.end() ? &found->second : nullptr);
    if (found != m_Handles.end()) m_Handles.erase(found);
}

void TrackingLayer::HoldSignals(XQ_SIGNAL_MASK *saved) {
    PlatformLayer::HoldSignals(saved);
    // A depth rather than a flag: after two holds and one restore the signals still count as held.
    ++m_SignalDepth;
    SignalsHeldNow();
}

void TrackingLayer::RestoreSignals(const XQ_SIGNAL_MASK *saved) {
    PlatformLayer::RestoreSignals(saved);
    // The guard keeps a restore without a matching hold from wrapping the unsigned depth round to
    // a huge value, which would read as held. The hook runs either way.
    if (m_SignalDepth > 0) --m_SignalDepth;
    SignalsRestoredNow();
}

int TrackingLayer::TryLock(XQDriveHandle handle, XQDriveLock *lock, char *reason, size_t reasonSize) {
    const int result = PlatformLayer::TryLock(handle, lock, reason, reasonSize);
    if (result == kDriveLockTaken) {
        const DriveView *view = DriveOf(handle);
        // A lock taken through an untracked handle is recorded as well, so that its release is
        // later recognised as known.
        m_Locks[*lock] = view != nullptr ? view->drive : std::string();
    }
    LockTried(result);
    return result;
}

void TrackingLayer::Unlock(XQDriveLock lock) {
    PlatformLayer::Unlock(lock);
    // The erase tells whether this lock was on record, so releasing the same lock twice reports
    // known only once.
    const bool known = m_Locks.erase(lock) != 0;
    LockReleased(known);
}

const DriveView *TrackingLayer::DriveOf(XQDriveHandle handle) const {
    auto found = m_Handles.find(handle);
    return found != m_Handles.end() ? &found->second : nullptr;
}

bool TrackingLayer::Locked(const std::string &drive) const {
    // Compares drive names, not handles: a lock taken through one handle also shows for transfers
    // through another handle of the same drive.
    return std::any_of(m_Locks.begin(), m_Locks.end(), [&](const auto &lock) { return lock.second == drive; });
}

// ---- Counting ---------------------------------------------------------------------------------------

OpCounters *CountingLayer::CountersOf(const DriveView &view) {
    // The first use of a name creates its entry with zero counts. The pointer stays good as more
    // drives are added, since std::map does not move its elements.
    return view.counters != nullptr ? view.counters : &drives[view.drive];
}

void CountingLayer::Opened(const DriveView *view, bool ok) {
    ++(ok ? counters.opens : counters.openFailures);
    if (view != nullptr) ++(ok ? CountersOf(*view)->opens : CountersOf(*view)->openFailures);
}

void CountingLayer::Closed(const DriveView *view) {
    ++counters.closes;
    if (view != nullptr) ++CountersOf(*view)->closes;
}

void CountingLayer::LockTried(int result) {
    // Any other result, such as a lock that failed outright, is counted in neither total.
    if (result == kDriveLockTaken) ++lockTakes;
    if (result == kDriveLockBusy) ++lockBusy;
}

void CountingLayer::LockReleased(bool known) {
    if (known) ++lockReleases;
}

OpCounters *CountingLayer::TransferCounters(XQDriveHandle handle, const void *buffer, uint32_t size,
                                            const uint32_t *moved) {
    const DriveView *view = DriveOf(handle);
    // A call the table refuses before it looks at the drive counts in the totals only.
    if (view == nullptr || moved == nullptr || (buffer == nullptr && size != 0)) return nullptr;
    return CountersOf(*view);
}

bool CountingLayer::Read(XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved) {
    // Counted before the call is passed on, so the count does not depend on the outcome.
    ++counters.reads;
    if (OpCounters *drive = TransferCounters(handle, buffer, size, moved)) ++drive->reads;
    return TrackingLayer::Read(handle, offset, buffer, size, moved);
}

bool CountingLayer::Write(XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size, uint32_t *moved) {
    ++counters.writes;
    if (OpCounters *drive = TransferCounters(handle, buffer, size, moved)) ++drive->writes;
    return TrackingLayer::Write(handle, offset, buffer, size, moved);
}

// ---- Faults -----------------------------------------------------------------------------------------

void FaultLayer::Add(Op op, uint64_t n, Fault fault) {
    if (n == 0) return;
    // Turns the relative n into an absolute sequence number. If 5 reads have come through,
    // FailNth(Op::Read, 2) stores 7: the next read is number 6 and passes, the one after it is
    // hit. An n of 0 names no following operation and is ignored.
    fault.at = m_Sequence[static_cast<size_t>(op)] + n;
    m_Faults[static_cast<size_t>(op)].push_back(std::move(fault));
}

void FaultLayer::FailNth(Op op, uint64_t n) { Add(op, n, {0, Fault::Fail, 0, {}}); }

void FaultLayer::ShortNth(Op op, uint64_t n, uint32_t bytes) {
    // An open moves no bytes, so a shortening asked for it is dropped.
    if (op != Op::Open) Add(op, n, {0, Fault::Short, bytes, {}});
}

void FaultLayer::AtNth(Op op, uint64_t n, std::function<void()> action) {
    Add(op, n, {0, Fault::Action, 0, std::move(action)});
}

void FaultLayer::ClearFaults() {
    // The sequence numbers are kept, so Seen goes on counting and faults added later still start
    // from the present operation.
    for (auto &faults : m_Faults) faults.clear();
}

bool FaultLayer::Take(Op op, Fault *fault) {
    const uint64_t sequence = ++m_Sequence[static_cast<size_t>(op)];
    std::vector<Fault> &faults = m_Faults[static_cast<size_t>(op)];
    // Due actions are moved out and run only after the loop, because an action may itself call
    // AtNth or ClearFaults and so change the vector being walked.
    std::vector<std::function<void()>> actions;
    bool hit = false;
    for (auto it = faults.begin(); it != faults.end();) {
        if (it->at != sequence) {
            ++it;
            continue;
        }
        // The first shortening found is kept, and a failure replaces it wherever it stands in the
        // list. Shortenings to 512 and then 1024 bytes give 512; adding a failure gives the
        // failure. Actions never set hit, so an operation with only an action goes through
        // normally.
        if (it->kind == Fault::Action)
            actions.push_back(std::move(it->action));
        else if (!hit || it->kind == Fault::Fail)
            *fault = *it, hit = true;
        it = faults.erase(it);
    }
    // The actions run before the operation is carried out, and also when it is about to fail or
    // come up short.
    for (auto &action : actions) action();
    return hit;
}

namespace {

// The error a failed open or transfer leaves, as the host's own calls leave it: errno, and on Windows
// the thread's last error instead.
void SetSystemError(int32_t error) {
#if defined(_WIN32)
    SetLastError(static_cast<DWORD>(error));
#else
    errno = error;
#endif
}

}  // namespace

bool FaultLayer::Open(const char *name, XQDriveHandle *handle) {
    Fault fault;
    // A refused open never reaches the wrapped table and leaves *handle unwritten, so there is
    // nothing to close.
    if (Take(Op::Open, &fault)) {
        // A drive that cannot be opened says why, as the host's open says it.
        SetSystemError(kOpenRefused);
        return false;
    }
    return PlatformLayer::Open(name, handle);
}

bool FaultLayer::Transfer(bool write, XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size,
                          uint32_t *moved) {
    Fault fault;
    if (!Take(write ? Op::Write : Op::Read, &fault)) {
        return write ? PlatformLayer::Write(handle, offset, buffer, size, moved)
                     : PlatformLayer::Read(handle, offset, buffer, size, moved);
    }
    if (fault.kind == Fault::Fail) {
        if (moved != nullptr) *moved = 0;
        // A failed transfer is a drive's input/output error.
        SetSystemError(kTransferFailed);
        return false;
    }
    // Never more than was asked for: a shortening to 1000 bytes turns a 4096-byte transfer into
    // 1000, but leaves a 512-byte one whole. The result is then that of the reduced transfer, so
    // it can succeed with a smaller count.
    const uint32_t bytes = std::min(fault.bytes, size);
    if (m_Short) return m_Short(write, handle, offset, buffer, size, bytes, moved);
    return write ? PlatformLayer::Write(handle, offset, buffer, bytes, moved)
                 : PlatformLayer::Read(handle, offset, buffer, bytes, moved);
}

bool FaultLayer::Read(XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved) {
    return Transfer(false, handle, offset, buffer, size, moved);
}

bool FaultLayer::Write(XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size, uint32_t *moved) {
    // The buffer is only read on a write; the shared path takes one pointer type.
    return Transfer(true, handle, offset, const_cast<void *>(buffer), size, moved);
}

// ---- Trace ------------------------------------------------------------------------------------------

void TraceLayer::SetLimit(size_t count) {
    // The new limit applies at once: with 5 entries, a limit of 3 drops the oldest 2, and a limit
    // of 0 empties the trace.
    m_Limit = count;
    while (entries.size() > m_Limit) entries.pop_front();
}

std::vector<TraceEntry> TraceLayer::Of(const std::string &drive) const {
    std::vector<TraceEntry> found;
    for (const auto &entry : entries)
        if (entry.drive == drive) found.push_back(entry);
    return found;
}

void TraceLayer::Keep(bool write, XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t moved) {
    const DriveView *view = DriveOf(handle);
    // A limit of 0 must leave here, or the loop below would pop from an empty deque. A sector size
    // of 0 would divide by zero.
    if (m_Limit == 0 || view == nullptr || view->sectorSize == 0) return;
    const uint32_t sectorSize = view->sectorSize;
    const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
    // Integer division leaves out a partly moved sector. With 512-byte sectors, an offset of 4096
    // and 1300 bytes moved, two entries are made, for sectors 8 and 9, and the last 276 bytes are
    // not traced.
    for (uint32_t i = 0; i < moved / sectorSize; ++i) {
        if (entries.size() >= m_Limit) entries.pop_front();
        const uint8_t *sector = bytes + static_cast<size_t>(i) * sectorSize;
        entries.push_back({view->drive, write, offset / sectorSize + i,
                           std::vector<uint8_t>(sector, sector + sectorSize), SignalsHeld(), Locked(view->drive),
                           Slept()});
    }
}

bool TraceLayer::Read(XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved) {
    const bool ok = TrackingLayer::Read(handle, offset, buffer, size, moved);
    // Copied after the call, since only then does the buffer hold the data read and *moved the
    // real count. A failed transfer leaves no entry.
    if (ok && moved != nullptr) Keep(false, handle, offset, buffer, *moved);
    return ok;
}

bool TraceLayer::Write(XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size, uint32_t *moved) {
    const bool ok = TrackingLayer::Write(handle, offset, buffer, size, moved);
    if (ok && moved != nullptr) Keep(true, handle, offset, buffer, *moved);
    return ok;
}

}  // namespace xqsim
