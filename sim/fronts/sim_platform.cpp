/*
 * Presents a set of in-memory drives and an in-memory journal through the table of functions that
 * the library calls for its platform. The free functions turn the context pointer back into the
 * simulator and forward to its methods, while the constructor stacks fault, trace and counting
 * layers over that table. An open resolves a name to a drive and hands out a handle; transfers,
 * locks and identity queries then look the drive up by that handle. Journal entries live in a map
 * keyed by name, and failure switches make journal and lock calls refuse on demand.
 */
#include "sim_platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace xqsim {

// ---- The table -------------------------------------------------------------------------------------

namespace {

// The context must be exactly the SimPlatform pointer that the constructor stores in the table. A
// pointer to a base class passed through void would not be adjusted by this cast.
SimPlatform *Self(void *context) { return static_cast<SimPlatform *>(context); }

bool simOpen(void *context, const char *name, XQDriveHandle *handle) { return Self(context)->DrivesOpen(name, handle); }

void simClose(void *context, XQDriveHandle handle) { Self(context)->DrivesClose(handle); }

bool simRead(void *context, XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved) {
    // The last argument caps how many bytes move. Passing the full size means a plain read is
    // never cut short here; only the fault layer's callback passes a smaller cap.
    return Self(context)->DrivesTransfer(false, handle, offset, static_cast<uint8_t *>(buffer), size, moved, size);
}

bool simWrite(void *context, XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size,
              uint32_t *moved) {
    // The buffer is only read on a write; the shared path takes one pointer type.
    return Self(context)->DrivesTransfer(true, handle, offset, static_cast<uint8_t *>(const_cast<void *>(buffer)), size,
                                         moved, size);
}

uint32_t simPageSize(void *context) { return Self(context)->PageSize(); }

void simSleep(void *context, uint64_t seconds, uint32_t nanoseconds) { Self(context)->DoSleep(seconds, nanoseconds); }

// Integer division drops the fraction, so 1,999,999,999 ns still reads as second 1.
uint64_t simMonotonicSeconds(void *context) { return Self(context)->NowNanoseconds() / 1000000000ull; }

uint32_t simCandidateDriveNames(void *context, char *names, size_t nameSize, uint32_t capacity) {
    const SimPlatform &self = *Self(context);
    const size_t drives = self.DriveNames().size();
    // Counts names written, not drives visited. A name that does not fit its slot leaves the count
    // alone, so the next drive reuses that slot and the list has no gaps.
    uint32_t count = 0;
    for (uint32_t k = 0; k < drives && count < capacity; ++k)
        if (self.CandidateDriveName(k, names + count * nameSize, nameSize)) ++count;
    return count;
}

bool simDriveIdentity(void *context, XQDriveHandle handle, XQ_DRIVE_IDENTITY *identity) {
    return Self(context)->DoDriveIdentity(handle, identity);
}

// In-memory drives have no signals to hold back; the counting layer above keeps count of the holds.
void simHoldTerminationSignals(void *, XQ_SIGNAL_MASK *) {}

void simRestoreSignalMask(void *, const XQ_SIGNAL_MASK *) {}

int simTryLockDrive(void *context, XQDriveHandle handle, XQDriveLock *lock, char *reason, size_t reasonSize) {
    return Self(context)->DrivesTryLock(handle, lock, reason, reasonSize);
}

void simUnlockDrive(void *context, XQDriveLock lock) { Self(context)->DrivesUnlock(lock); }

bool simJournalCreate(void *context, const char *name, const void *data, uint32_t size, char *reason,
                      size_t reasonSize) {
    return Self(context)->JournalCreate(name, data, size, reason, reasonSize);
}
int simJournalRead(void *context, const char *name, void *data, uint32_t capacity, uint32_t *size, char *reason,
                   size_t reasonSize) {
    return Self(context)->JournalRead(name, data, capacity, size, reason, reasonSize);
}
bool simJournalRemove(void *context, const char *name, char *reason, size_t reasonSize) {
    return Self(context)->JournalRemove(name, reason, reasonSize);
}
// The simulated journal is in memory, durable as soon as it is written: several entries at once are
// each made (removed) in turn.
void simJournalCreateEach(void *context, const char *const *names, const void *const *data, const uint32_t *sizes,
                          uint32_t count, bool *made, char *reasons, size_t reasonSize) {
    // A refused entry does not stop the loop. Each entry has its own flag and its own stretch of
    // the reasons buffer: with a reasonSize of 256, entry 2 writes its reason from byte 512.
    for (uint32_t i = 0; i < count; ++i)
        made[i] = Self(context)->JournalCreate(names[i], data[i], sizes[i], reasons + i * reasonSize, reasonSize);
}
void simJournalRemoveEach(void *context, const char *const *names, uint32_t count, bool *removed, char *reasons,
                          size_t reasonSize) {
    for (uint32_t i = 0; i < count; ++i)
        removed[i] = Self(context)->JournalRemove(names[i], reasons + i * reasonSize, reasonSize);
}
bool simJournalList(void *context, char *names, size_t nameSize, uint32_t capacity, uint32_t *count, char *reason,
                    size_t reasonSize) {
    return Self(context)->JournalList(names, nameSize, capacity, count, reason, reasonSize);
}

}  // namespace

// Joins both parts into one count of nanoseconds: 2 seconds and 500 nanoseconds become
// 2,000,000,500.
void SimPlatform::DoSleep(uint64_t seconds, uint32_t nanoseconds) { Sleep(seconds * 1000000000ull + nanoseconds); }

// ---- SimPlatform -----------------------------------------------------------------------------------

SimPlatform::SimPlatform(bool realClock)
    : Machine(realClock),
      counters(counting.counters),
      trace(tracing.entries),
      lockTakes(counting.lockTakes),
      lockReleases(counting.lockReleases),
      lockBusy(counting.lockBusy),
      signalHolds(counting.signalHolds),
      signalRestores(counting.signalRestores) {
    // The table and the callbacks below keep this object's address, so it must stay where it was
    // constructed for as long as they are in use.
    m_Table.Context = this;
    m_Table.Open = simOpen;
    m_Table.Close = simClose;
    m_Table.Read = simRead;
    m_Table.Write = simWrite;
    m_Table.PageSize = simPageSize;
    m_Table.Sleep = simSleep;
    m_Table.MonotonicSeconds = simMonotonicSeconds;
    m_Table.CandidateDriveNames = simCandidateDriveNames;
    m_Table.DriveIdentity = simDriveIdentity;
    m_Table.HoldTerminationSignals = simHoldTerminationSignals;
    m_Table.RestoreSignalMask = simRestoreSignalMask;
    m_Table.TryLockDrive = simTryLockDrive;
    m_Table.UnlockDrive = simUnlockDrive;
    m_Table.JournalCreate = simJournalCreate;
    m_Table.JournalRead = simJournalRead;
    m_Table.JournalRemove = simJournalRemove;
    m_Table.JournalList = simJournalList;
    m_Table.JournalCreateEach = simJournalCreateEach;
    m_Table.JournalRemoveEach = simJournalRemoveEach;

    // Counting outermost, so that it sees every call; the trace over the faults, so that it keeps what
    // a short transfer moved; the faults over the drives.
    faults.Wrap(&m_Table);
    // Each layer wraps the table of the one before it, so the order of these calls decides which
    // layer sees a call first.
    tracing.Wrap(faults.Table());
    counting.Wrap(tracing.Table());
    const DriveResolver resolver = [this](const char *name, DriveView *view) {
        Drive *drive = Resolve(name);
        // The view gets a pointer to the drive's own counters rather than a copy, so what is
        // counted through it lands on the drive itself.
        if (drive == nullptr) return false;
        *view = {drive->Name(), drive->SectorSize(), &drive->counters};
        return true;
    };
    counting.SetResolver(resolver);
    tracing.SetResolver(resolver);
    // A short transfer moves part of a sector the way the drives do: unseen by the firmware.
    faults.SetShortTransfer([this](bool write, XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size,
                                   uint32_t bytes, uint32_t *moved) {
        // The whole requested size still goes through the alignment and range checks; bytes only
        // caps how much of it is moved.
        return DrivesTransfer(write, handle, offset, static_cast<uint8_t *>(buffer), size, moved, bytes);
    });
}

// The platform in use is held as a pointer to a table, which would dangle if this object went away
// while installed.
SimPlatform::~SimPlatform() { Uninstall(); }

void SimPlatform::Install() { InstallPlatform(Table()); }

void SimPlatform::Uninstall() {
    // Takes the platform out only if it is this one, so destroying one simulator leaves another
    // that was installed since in place.
    if (Installed()) InstallPlatform(nullptr);
}

bool SimPlatform::Installed() const { return CurrentPlatform() == Table(); }

bool SimPlatform::DoDriveIdentity(XQDriveHandle handle, XQ_DRIVE_IDENTITY *identity) const {
    auto found = m_Handles.find(handle);
    if (found == m_Handles.end() || identity == nullptr) return false;
    // The identity number is the drive's position plus one, so two handles open on the same drive
    // report the same identity.
    for (size_t i = 0; i < m_Drives.size(); ++i)
        if (m_Drives[i].get() == found->second) *identity = {kDriveIdentityDevice, i + 1, 0, 0};
    // A partition reports the drive it belongs to, marked as a partition.
    auto partition = m_PartitionOf.find(found->second);
    // Runs after the loop above so that its result wins: a partition of the first drive reports
    // number 1, as that drive does, but with a last field of 1 instead of 0.
    if (partition != m_PartitionOf.end()) {
        for (size_t i = 0; i < m_Drives.size(); ++i)
            if (m_Drives[i].get() == partition->second) *identity = {kDriveIdentityDevice, i + 1, 0, 1};
    }
    return true;
}

// A lock's token is the drive's position plus one, so that 0 is never a token.
int SimPlatform::DrivesTryLock(XQDriveHandle handle, XQDriveLock *lock, char *reason, size_t reasonSize) {
    auto found = m_Handles.find(handle);
    if (found == m_Handles.end()) {
        std::snprintf(reason, reasonSize, "no such handle");
        return kDriveLockFailed;
    }
    if (m_FailLocks) {
        std::snprintf(reason, reasonSize, "the lock file cannot be opened: Permission denied (simulated)");
        return kDriveLockFailed;
    }
    Drive &drive = *found->second;
    // The lock belongs to the drive, not to the handle, so a second handle on a locked drive is
    // busy too. A hold from elsewhere ends by itself once the clock reaches its time. Unlike the
    // failures above, busy leaves the reason unwritten.
    if (drive.lockedByLibrary || NowNanoseconds() < drive.heldElsewhereUntil) return kDriveLockBusy;
    drive.lockedByLibrary = true;
    for (size_t i = 0; i < m_Drives.size(); ++i)
        if (m_Drives[i].get() == &drive) *lock = static_cast<XQDriveLock>(i + 1);
    return kDriveLockTaken;
}

void SimPlatform::DrivesUnlock(XQDriveLock lock) {
    // Token 1 stands for the drive at index 0. Zero, negative and too large tokens are ignored,
    // which keeps the index below within the vector.
    if (lock <= 0 || static_cast<size_t>(lock) > m_Drives.size()) return;
    m_Drives[static_cast<size_t>(lock) - 1]->lockedByLibrary = false;
}

bool SimPlatform::CandidateDriveName(uint32_t number, char *name, size_t size) const {
    if (name == nullptr || size == 0) return false;
    // Cleared before the remaining checks, so a refused call leaves an empty string and not old
    // text.
    name[0] = '\0';
    if (number >= m_Drives.size()) return false;
    const std::string &text = m_Drives[number]->Name();
    // The terminator needs room as well: a name of 8 characters takes a buffer of 9, and a shorter
    // buffer is refused rather than given a cut name.
    if (text.size() + 1 > size) return false;
    std::memcpy(name, text.c_str(), text.size() + 1);
    return true;
}

bool SimPlatform::DoOpen(const char *name, XQDriveHandle *handle) {
    // Goes through the same table that Install hands to the library, not straight to DrivesOpen,
    // so it takes the path that the library's own calls take.
    return Table()->Open(Table()->Context, name, handle);
}

void SimPlatform::DoClose(XQDriveHandle handle) { Table()->Close(Table()->Context, handle); }

bool SimPlatform::DoRead(XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved) {
    return Table()->Read(Table()->Context, handle, offset, buffer, size, moved);
}

bool SimPlatform::DoWrite(XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size, uint32_t *moved) {
    return Table()->Write(Table()->Context, handle, offset, buffer, size, moved);
}

void SimPlatform::WatchActions(const std::string &path, std::function<void(const std::string &)> report) {
    // The file is polled at the start of every DrivesOpen, so a change to it takes effect at the
    // next open and not before.
    m_Actions = std::make_unique<ActionFile>(path);
    m_ActionReport = std::move(report);
}

bool SimPlatform::DrivesOpen(const char *name, XQDriveHandle *handle) {
    // Must come before the name is resolved, so that an action that changes the drives already
    // counts for this open. It runs even if the open then fails.
    if (m_Actions) m_Actions->Poll(*this, m_ActionReport);
    Drive *drive = Resolve(name);
    if (drive == nullptr || handle == nullptr) return false;
    // Every open gets a fresh number, so a closed handle is not handed out again and a stale one
    // fails its lookup.
    XQDriveHandle assigned = m_NextHandle++;
    m_Handles[assigned] = drive;
    *handle = assigned;
    return true;
}

// Erasing an unknown handle does nothing. A lock taken through the handle stays on the drive until
// DrivesUnlock.
void SimPlatform::DrivesClose(XQDriveHandle handle) { m_Handles.erase(handle); }

bool SimPlatform::DrivesTransfer(bool write, XQDriveHandle handle, uint64_t offset, uint8_t *buffer, uint32_t size,
                                 uint32_t *moved, uint32_t limit) {
    // Zeroed before any check, so every refusal reports that nothing moved.
    if (moved != nullptr) *moved = 0;
    auto found = m_Handles.find(handle);
    if (found == m_Handles.end() || moved == nullptr || (buffer == nullptr && size != 0)) return false;
    Drive &drive = *found->second;

    // An uncached device moves whole sectors at sector-aligned offsets only, and nothing past its end.
    const uint32_t sectorSize = drive.SectorSize();
    if (offset % sectorSize != 0 || size % sectorSize != 0) return false;
    const uint64_t first = offset / sectorSize;
    const uint64_t count = size / sectorSize;
    // Subtracting after the first test avoids the overflow that first + count could meet. An empty
    // transfer exactly at the end of the drive passes.
    if (first > drive.SectorCount() || count > drive.SectorCount() - first) return false;

    // With 512-byte sectors, a size of 1024 and a limit of 700, one whole sector moves and then
    // 188 bytes of the second. The call still returns true, and only the moved count of 700 shows
    // that it fell short.
    const uint32_t length = std::min(limit, size);
    const uint64_t whole = length / sectorSize;
    for (uint64_t i = 0; i < whole; ++i) {
        uint8_t *sector = buffer + i * sectorSize;
        if (write)
            drive.TransferWrite(first + i, sector, NowNanoseconds());
        else
            drive.TransferRead(first + i, sector);
    }
    if (const uint32_t partial = length % sectorSize; partial != 0) {
        std::vector<uint8_t> sector(sectorSize);
        uint8_t *part = buffer + whole * sectorSize;
        // The sector is read first even for a write, because the store takes whole sectors: the
        // bytes after the partial stretch must keep their old content.
        drive.Store().Read(first + whole, sector.data());
        if (write) {
            std::memcpy(sector.data(), part, partial);
            drive.Store().Write(first + whole, sector.data());
        } else {
            std::memcpy(part, sector.data(), partial);
        }
    }
    *moved = length;
    return true;
}

// ---- The recovery journal, in memory -------------------------------------------------------------

namespace {
// Always returns false, so that a bool caller can fill in the reason and return in one statement.
bool JournalRefused(const char *what, const char *name, char *reason, size_t reasonSize) {
    std::snprintf(reason, reasonSize, "the journal entry %s cannot be %s (simulated failure)", name, what);
    return false;
}
}  // namespace

bool SimPlatform::JournalCreate(const char *name, const void *data, uint32_t size, char *reason, size_t reasonSize) {
    if (m_FailJournalWrites) return JournalRefused("made", name, reason, reasonSize);
    // An existing entry is never overwritten; it has to be removed before its name can be used
    // again.
    if (journal.count(name) != 0) {
        std::snprintf(reason, reasonSize, "the journal entry %s exists already", name);
        return false;
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    journal[name].assign(bytes, bytes + size);
    return true;
}

int SimPlatform::JournalRead(const char *name, void *data, uint32_t capacity, uint32_t *size, char *reason,
                             size_t reasonSize) {
    if (m_FailJournalReads) {
        // The returned false is dropped here because this method answers with a status code rather
        // than a bool.
        JournalRefused("read", name, reason, reasonSize);
        return kJournalEntryFailed;
    }
    // Checked before the lookup, so a name in this set is reported as untrusted even when the
    // journal has no such entry. Data and size stay unwritten.
    if (untrustedJournalEntries.count(name) != 0) {
        std::snprintf(reason, reasonSize, "the journal entry %s belongs to another user", name);
        return kJournalEntryUntrusted;
    }
    const auto found = journal.find(name);
    if (found == journal.end()) {
        std::snprintf(reason, reasonSize, "the journal entry %s does not exist", name);
        return kJournalEntryFailed;
    }
    *size = static_cast<uint32_t>(found->second.size());
    // Copies no more than the buffer holds, while size reports the full length: an entry of 300
    // bytes read with a capacity of 200 gives 200 bytes and a size of 300, which tells the caller
    // that it was cut.
    std::memcpy(data, found->second.data(), std::min<size_t>(capacity, found->second.size()));
    return kJournalEntryRead;
}

bool SimPlatform::JournalRemove(const char *name, char *reason, size_t reasonSize) {
    // Removal obeys the same switch as creation, so while it is set the journal cannot change
    // through these calls.
    if (m_FailJournalWrites) return JournalRefused("removed", name, reason, reasonSize);
    // Removing a name that is not there counts as a failure, so a second removal of the same entry
    // returns false.
    if (journal.erase(name) == 0) {
        std::snprintf(reason, reasonSize, "the journal entry %s does not exist", name);
        return false;
    }
    return true;
}

bool SimPlatform::JournalList(char *names, size_t nameSize, uint32_t capacity, uint32_t *count, char *reason,
                              size_t reasonSize) {
    *count = 0;
    if (m_FailJournalReads) {
        std::snprintf(reason, reasonSize, "the journal cannot be listed (simulated failure)");
        return false;
    }
    for (const auto &entry : journal) {
        // A name that would not fit with its terminator is passed over and not counted either.
        if (entry.first.size() >= nameSize) continue;
        // The count goes on past the capacity while the copying stops: five entries with a
        // capacity of 3 give three names and a count of 5, so the caller can see that it needs
        // more room.
        if (*count < capacity) std::memcpy(names + *count * nameSize, entry.first.c_str(), entry.first.size() + 1);
        ++*count;
    }
    return true;
}

}  // namespace xqsim
