/*
 * Simulates drives, their clock and their faults behind the table of platform functions that a
 * library calls. Each table function casts its context back to the SimPlatform and forwards to a
 * method there. Opening maps a fresh handle to a drive; a read or write then passes through
 * Transfer, which counts it, applies a planned fault, checks alignment and range, and moves it
 * sector by sector. The drive passes each whole sector to its firmware model if it has one,
 * otherwise straight to its store. Handles, aliases, partitions and locks all refer to entries of
 * one drive list, by pointer or by position.
 */
#include "sim_platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace xqsim {

// ---- Drive ----------------------------------------------------------------------------------------

Drive::Drive(std::string name, uint64_t sectorCount, uint32_t sectorSize)
    : m_Name(std::move(name)), m_Store(sectorCount, sectorSize) {}

Drive::~Drive() = default;

// Takes ownership of the firmware and drops any controller model. The old firmware goes first,
// because its callback may hold a raw pointer to the controller that the next line destroys.
void Drive::AttachFirmware(std::unique_ptr<Firmware> firmware) {
    m_Firmware = std::move(firmware);
    m_Controller.reset();
}

// Builds a firmware whose commands are answered by the given controller model, and returns the
// model so that the caller can adjust it afterwards. The reference holds until another controller
// or firmware is attached.
Controller &Drive::AttachController(Controller controller) {
    // The drive decides the sector size; whatever the caller had set in the model is overwritten.
    controller.sectorSize = SectorSize();
    // The model lives on the heap so that its address stays the same when ownership moves into
    // m_Controller; the callback below keeps that address.
    auto model = std::make_unique<Controller>(std::move(controller));
    Controller *answering = model.get();
    m_Firmware = std::make_unique<Firmware>(
        answering->chipType, [answering](const uint8_t *request, uint8_t *response, uint32_t sectorSize,
                                         uint64_t nowNanoseconds) {
            return answering->Execute(request, response, sectorSize, nowNanoseconds);
        });
    // Replaced only after m_Firmware, so the previous firmware, whose callback points at the
    // previous model, is already gone when that model is destroyed.
    m_Controller = std::move(model);
    return *answering;
}

// Reads the store directly, past the firmware, so looking at a sector changes no counter, trace or
// channel state. An LBA past the end gives a sector of zeros.
std::vector<uint8_t> Drive::SectorBytes(uint64_t lba) const {
    std::vector<uint8_t> bytes(m_Store.SectorSize());
    m_Store.Read(lba, bytes.data());
    return bytes;
}

void Drive::TransferRead(uint64_t lba, uint8_t *out) {
    // A controller is present only together with the firmware that AttachController made for it,
    // so IsHostSector may use m_Firmware without a check.
    if (m_Controller && IsHostSector(lba, nullptr)) m_Controller->NoteHostTransfer(false, SectorSize());
    if (m_Firmware)
        m_Firmware->OnRead(m_Store, lba, out);
    else
        m_Store.Read(lba, out);
}

void Drive::TransferWrite(uint64_t lba, const uint8_t *in, uint64_t nowNanoseconds) {
    // The sector is classified before the firmware handles it, so the test sees the channel as it
    // was before this write.
    if (m_Controller && IsHostSector(lba, in)) m_Controller->NoteHostTransfer(true, SectorSize());
    if (m_Firmware)
        m_Firmware->OnWrite(m_Store, lba, in, nowNanoseconds);
    else
        m_Store.Write(lba, in);
}

// Tells ordinary host data from vendor channel traffic, so that only the former is noted as a host
// transfer. A sector at the channel's LBA is not host data, except that LBA 0 is never excluded
// this way. A write is also excluded when its content is a handshake step for that LBA; a read
// passes nullptr and skips that test.
bool Drive::IsHostSector(uint64_t lba, const uint8_t *written) const {
    if (m_Firmware->ChannelLBA() == lba && lba != 0) return false;
    return written == nullptr || m_Firmware->HandshakeStep(written, SectorSize(), lba) < 0;
}

// ---- The table -------------------------------------------------------------------------------------

namespace {

// The context is the SimPlatform address that the constructor stores in the table.
SimPlatform *Self(void *context) { return static_cast<SimPlatform *>(context); }

bool simOpen(void *context, const char *name, XQDriveHandle *handle) { return Self(context)->DoOpen(name, handle); }

void simClose(void *context, XQDriveHandle handle) { Self(context)->DoClose(handle); }

bool simRead(void *context, XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved) {
    return Self(context)->DoRead(handle, offset, buffer, size, moved);
}

bool simWrite(void *context, XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size,
              uint32_t *moved) {
    return Self(context)->DoWrite(handle, offset, buffer, size, moved);
}

uint32_t simPageSize(void *context) { return Self(context)->PageSize(); }

void simSleep(void *context, uint64_t seconds, uint32_t nanoseconds) { Self(context)->DoSleep(seconds, nanoseconds); }

// Whole seconds, rounded down: 1999999999 ns gives 1.
uint64_t simMonotonicSeconds(void *context) { return Self(context)->NowNanoseconds() / 1000000000ull; }

// Fills consecutive slots of nameSize bytes. A name that does not fit leaves count unchanged, so
// the next one reuses its slot and the list has no gaps: if the second of three names is too long,
// the third lands in slot 1 and the result is 2. Aliases are not listed; partitions are, being
// drives of their own.
uint32_t simCandidateDriveNames(void *context, char *names, size_t nameSize, uint32_t capacity) {
    const SimPlatform &self = *Self(context);
    const size_t drives = self.DriveNames().size();
    uint32_t count = 0;
    for (uint32_t k = 0; k < drives && count < capacity; ++k)
        if (self.CandidateDriveName(k, names + count * nameSize, nameSize)) ++count;
    return count;
}

bool simDriveIdentity(void *context, XQDriveHandle handle, XQ_DRIVE_IDENTITY *identity) {
    return Self(context)->DoDriveIdentity(handle, identity);
}

void simHoldTerminationSignals(void *context, XQ_SIGNAL_MASK *) { Self(context)->DoHoldSignals(); }

void simRestoreSignalMask(void *context, const XQ_SIGNAL_MASK *) { Self(context)->DoRestoreSignals(); }

int simTryLockDrive(void *context, XQDriveHandle handle, XQDriveLock *lock, char *reason, size_t reasonSize) {
    return Self(context)->DoTryLock(handle, lock, reason, reasonSize);
}

void simUnlockDrive(void *context, XQDriveLock lock) { Self(context)->DoUnlock(lock); }

// A virtual clock starts at 1000 seconds, not at zero.
constexpr uint64_t kVirtualClockStart = 1000ull * 1000000000ull;

// The steady clock does not run backwards when the host's time of day is changed, so intervals
// measured with it stay valid.
uint64_t HostNanoseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

size_t OpIndex(Op op) { return static_cast<size_t>(op); }

}  // namespace

// ---- SimPlatform -----------------------------------------------------------------------------------

SimPlatform::SimPlatform(bool realClock) : m_RealClock(realClock), m_ClockOffset(realClock ? 0 : kVirtualClockStart) {
    // The table keeps this object's address, so the object has to stay in place for as long as the
    // table is in use.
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
}

// The table is a member and dies with the object, so it must not remain the current platform.
SimPlatform::~SimPlatform() { Uninstall(); }

void SimPlatform::Install() { InstallPlatform(&m_Table); }

// Acts only when this table is the current one, so destroying a SimPlatform that has been replaced
// leaves its successor installed.
void SimPlatform::Uninstall() {
    if (Installed()) InstallPlatform(nullptr);
}

bool SimPlatform::Installed() const { return CurrentPlatform() == &m_Table; }

// A name already in use returns the existing drive, and the count and size given here are then
// ignored. Drives are held by pointer, so references, handles and aliases to them stay valid when
// the vector grows.
Drive &SimPlatform::AddDrive(const std::string &name, uint64_t sectorCount, uint32_t sectorSize) {
    if (Drive *existing = FindDrive(name)) return *existing;
    m_Drives.push_back(std::make_unique<Drive>(name, sectorCount, sectorSize));
    return *m_Drives.back();
}

Drive *SimPlatform::FindDrive(const std::string &name) {
    for (auto &drive : m_Drives)
        if (drive->Name() == name) return drive.get();
    return nullptr;
}

// An unknown target is silently ignored, and a repeated alias moves to the new drive. Drive names
// are looked up before aliases, so an alias equal to a drive name has no effect on opening.
void SimPlatform::AddAlias(const std::string &alias, const std::string &name) {
    if (Drive *drive = FindDrive(name)) m_Aliases[alias] = drive;
}

// A partition is a drive with a store of its own: what is written to it does not show up in the
// whole drive. It takes the sector size of the whole drive, or 512 when that drive is unknown, in
// which case it is not recorded as a partition at all.
Drive &SimPlatform::AddPartition(const std::string &name, const std::string &drive, uint64_t sectorCount) {
    Drive *whole = FindDrive(drive);
    Drive &partition = AddDrive(name, sectorCount, whole != nullptr ? whole->SectorSize() : 512);
    // The second test keeps a drive from being recorded as a partition of itself.
    if (whole != nullptr && whole != &partition) m_PartitionOf[&partition] = whole;
    return partition;
}

// The number reported is the drive's position plus one. With a drive at position 0 and its
// partition at position 1, a handle to the partition first gets number 2 and is then overwritten
// with number 1 and a final field of 1. An unknown handle or a null identity fails without writing
// anything.
bool SimPlatform::DoDriveIdentity(XQDriveHandle handle, XQ_DRIVE_IDENTITY *identity) const {
    auto found = m_Handles.find(handle);
    if (found == m_Handles.end() || identity == nullptr) return false;
    for (size_t i = 0; i < m_Drives.size(); ++i)
        if (m_Drives[i].get() == found->second) *identity = {kDriveIdentityDevice, i + 1, 0, 0};
    // A partition reports the drive it belongs to, marked as a partition.
    auto partition = m_PartitionOf.find(found->second);
    if (partition != m_PartitionOf.end()) {
        for (size_t i = 0; i < m_Drives.size(); ++i)
            if (m_Drives[i].get() == partition->second) *identity = {kDriveIdentityDevice, i + 1, 0, 1};
    }
    return true;
}

// Makes lock attempts on the drive report busy until the given time, which is absolute on this
// platform's clock. A time already reached ends the hold. The name is resolved as in DoOpen, first
// as a drive and then as an alias; an unknown one is ignored.
void SimPlatform::HoldDriveElsewhere(const std::string &name, uint64_t untilNanoseconds) {
    Drive *drive = FindDrive(name);
    if (drive == nullptr && m_Aliases.count(name) != 0) drive = m_Aliases.at(name);
    if (drive != nullptr) drive->heldElsewhereUntil = untilNanoseconds;
}

// A lock's token is the drive's position plus one, so that 0 is never a token.
int SimPlatform::DoTryLock(XQDriveHandle handle, XQDriveLock *lock, char *reason, size_t reasonSize) {
    auto found = m_Handles.find(handle);
    if (found == m_Handles.end()) {
        std::snprintf(reason, reasonSize, "no such handle");
        return kDriveLockFailed;
    }
    // Comes before the busy test, so a simulated failure is reported even for a drive that is
    // already locked, and neither lock counter moves.
    if (m_FailLocks) {
        std::snprintf(reason, reasonSize, "the lock file cannot be opened: Permission denied (simulated)");
        return kDriveLockFailed;
    }
    Drive &drive = *found->second;
    // The lock belongs to the drive and not to the handle, so a second handle to the same drive
    // finds it busy too. A hold elsewhere ends exactly at its time: at heldElsewhereUntil itself
    // the lock can be taken.
    if (drive.lockedByLibrary || NowNanoseconds() < drive.heldElsewhereUntil) {
        ++lockBusy;
        return kDriveLockBusy;
    }
    drive.lockedByLibrary = true;
    ++lockTakes;
    for (size_t i = 0; i < m_Drives.size(); ++i)
        if (m_Drives[i].get() == &drive) *lock = static_cast<XQDriveLock>(i + 1);
    return kDriveLockTaken;
}

// Turns the token back into a position: token 1 is drive 0. Zero, negative and too large tokens
// are ignored and not counted as releases.
void SimPlatform::DoUnlock(XQDriveLock lock) {
    if (lock <= 0 || static_cast<size_t>(lock) > m_Drives.size()) return;
    m_Drives[static_cast<size_t>(lock) - 1]->lockedByLibrary = false;
    ++lockReleases;
}

std::vector<std::string> SimPlatform::DriveNames() const {
    std::vector<std::string> names;
    for (const auto &drive : m_Drives) names.push_back(drive->Name());
    return names;
}

// The offset applies in both modes: it is added to the host's clock, or is the whole time when the
// clock is virtual. That is why AdvanceClock can jump ahead in either.
uint64_t SimPlatform::NowNanoseconds() const { return m_RealClock ? HostNanoseconds() + m_ClockOffset : m_ClockOffset; }

void SimPlatform::AdvanceClock(uint64_t nanoseconds) { m_ClockOffset += nanoseconds; }

// With a virtual clock the call returns at once and only the time moves on. With the real clock it
// does wait, and the offset stays as it is, because the host's clock advances by itself and the
// interval would otherwise count twice. For 2 seconds and 500000000 nanoseconds the interval is
// 2500000000.
void SimPlatform::DoSleep(uint64_t seconds, uint32_t nanoseconds) {
    uint64_t interval = seconds * 1000000000ull + nanoseconds;
    ++m_SleepCount;
    m_SleptNanoseconds += interval;
    if (m_RealClock)
        std::this_thread::sleep_for(std::chrono::nanoseconds(interval));
    else
        m_ClockOffset += interval;
}

bool SimPlatform::CandidateDriveName(uint32_t number, char *name, size_t size) const {
    if (name == nullptr || size == 0) return false;
    name[0] = '\0';
    if (number >= m_Drives.size()) return false;
    const std::string &text = m_Drives[number]->Name();
    // The terminating NUL needs room too: a buffer of 8 takes a name of at most 7 characters. A
    // longer one is refused rather than cut, as a cut name could not be opened.
    if (text.size() + 1 > size) return false;
    std::memcpy(name, text.c_str(), text.size() + 1);
    return true;
}

// Counts from now: after 5 reads, n = 2 plans the failure for sequence number 7. Zero would mean
// an operation that is already over, so it is ignored.
void SimPlatform::FailNth(Op op, uint64_t n) {
    if (n == 0) return;
    m_Faults[OpIndex(op)].push_back({m_OpSequence[OpIndex(op)] + n, true, 0});
}

// Plans a transfer that succeeds but moves at most the given number of bytes. Opening moves no
// bytes, so it cannot be shortened.
void SimPlatform::ShortNth(Op op, uint64_t n, uint32_t bytes) {
    if (n == 0 || op == Op::Open) return;
    m_Faults[OpIndex(op)].push_back({m_OpSequence[OpIndex(op)] + n, false, bytes});
}

void SimPlatform::ClearFaults() {
    for (auto &faults : m_Faults) faults.clear();
}

// Must run exactly once per operation, since each call advances the sequence that the planned
// faults are matched against. Faults planned for this number are removed, so each strikes once. Of
// several shortenings for one operation the first planned is kept. The output is written only when
// the result is true.
bool SimPlatform::TakeFault(Op op, Fault *fault) {
    uint64_t sequence = ++m_OpSequence[OpIndex(op)];
    std::vector<Fault> &faults = m_Faults[OpIndex(op)];
    bool hit = false;
    // A failure wins over a shortening set for the same operation.
    for (auto it = faults.begin(); it != faults.end();) {
        if (it->at == sequence) {
            if (!hit || it->fail) *fault = *it;
            hit = true;
            it = faults.erase(it);
        } else {
            ++it;
        }
    }
    return hit;
}

void SimPlatform::SetTraceLimit(size_t entries) {
    m_TraceLimit = entries;
    while (trace.size() > m_TraceLimit) trace.pop_front();
}

void SimPlatform::Trace(const Drive &drive, bool write, uint64_t lba, const uint8_t *sector) {
    // Besides switching tracing off, this keeps the next line from popping an empty queue, since
    // any size reaches a limit of 0.
    if (m_TraceLimit == 0) return;
    if (trace.size() >= m_TraceLimit) trace.pop_front();
    // Copies the sector, because the caller's buffer may change later, and records whether signals
    // were held and the drive was locked at this moment.
    trace.push_back({drive.Name(), write, lba, std::vector<uint8_t>(sector, sector + drive.SectorSize()), SignalsHeld(),
                     drive.lockedByLibrary});
}

// Returns copies, oldest first, of what the trace limit has kept.
std::vector<TraceEntry> SimPlatform::TraceOf(const std::string &drive) const {
    std::vector<TraceEntry> entries;
    for (const auto &entry : trace)
        if (entry.drive == drive) entries.push_back(entry);
    return entries;
}

bool SimPlatform::DoOpen(const char *name, XQDriveHandle *handle) {
    Drive *drive = name != nullptr ? FindDrive(name) : nullptr;
    if (drive == nullptr && name != nullptr && m_Aliases.count(name) != 0) drive = m_Aliases.at(name);
    Fault fault;
    // Taken whether or not the name was found, so a planned fault counts every attempt to open.
    bool faulted = TakeFault(Op::Open, &fault);
    if (drive == nullptr || faulted || handle == nullptr) {
        ++counters.openFailures;
        if (drive != nullptr) ++drive->counters.openFailures;
        return false;
    }
    ++counters.opens;
    ++drive->counters.opens;
    // A new number for each open: two opens of one drive get separate handles, and a closed handle
    // does not come back for another drive.
    XQDriveHandle assigned = m_NextHandle++;
    m_Handles[assigned] = drive;
    *handle = assigned;
    return true;
}

// The total counts every call, even with an unknown handle; the drive's own counter moves only for
// a handle that was open. A second close therefore shows up as a difference between the two.
void SimPlatform::DoClose(XQDriveHandle handle) {
    ++counters.closes;
    auto found = m_Handles.find(handle);
    if (found == m_Handles.end()) return;
    ++found->second->counters.closes;
    m_Handles.erase(found);
}

bool SimPlatform::DoRead(XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved) {
    return Transfer(false, handle, offset, static_cast<uint8_t *>(buffer), size, moved);
}

bool SimPlatform::DoWrite(XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size,
                          uint32_t *moved) {
    // The buffer is only read on a write; the shared path takes one pointer type.
    return Transfer(true, handle, offset, static_cast<uint8_t *>(const_cast<void *>(buffer)), size, moved);
}

// Returns false with nothing moved for a planned failure or a refused request. A shortened
// transfer returns true, and only the moved count tells the caller that bytes are missing.
bool SimPlatform::Transfer(bool write, XQDriveHandle handle, uint64_t offset, uint8_t *buffer, uint32_t size,
                           uint32_t *moved) {
    if (moved != nullptr) *moved = 0;
    ++(write ? counters.writes : counters.reads);
    Fault fault;
    // Taken before the arguments are checked, so refused calls also advance the sequence used by
    // FailNth and ShortNth.
    bool faulted = TakeFault(write ? Op::Write : Op::Read, &fault);
    auto found = m_Handles.find(handle);
    // A null buffer is accepted when the size is zero.
    if (found == m_Handles.end() || moved == nullptr || (buffer == nullptr && size != 0)) return false;
    Drive &drive = *found->second;
    ++(write ? drive.counters.writes : drive.counters.reads);
    if (faulted && fault.fail) return false;

    // An uncached device moves whole sectors at sector-aligned offsets only, and nothing past its end.
    const uint32_t sectorSize = drive.SectorSize();
    if (offset % sectorSize != 0 || size % sectorSize != 0) return false;
    const uint64_t first = offset / sectorSize;
    const uint64_t count = size / sectorSize;
    // Comparing with the remaining sectors avoids the overflow that first + count could run into.
    // On 100 sectors, first 98 leaves 2, so a count of 3 is refused.
    if (first > drive.SectorCount() || count > drive.SectorCount() - first) return false;

    // A shortening larger than the request has no effect. With 512-byte sectors, 1024 bytes cut to
    // 700 make one whole sector and a partial one of 188 bytes.
    const uint32_t length = faulted ? std::min(fault.bytes, size) : size;
    const uint64_t whole = length / sectorSize;
    for (uint64_t i = 0; i < whole; ++i) {
        uint8_t *sector = buffer + i * sectorSize;
        if (write)
            drive.TransferWrite(first + i, sector, NowNanoseconds());
        else
            drive.TransferRead(first + i, sector);
        // Recorded after the transfer, so that the entry of a read holds the data that was
        // delivered.
        Trace(drive, write, first + i, sector);
    }
    // The cut-off sector works on the store directly: the firmware does not see it and it is not
    // traced. A write first loads the old sector and replaces only its leading bytes, so the
    // remainder keeps its former content.
    if (const uint32_t partial = length % sectorSize; partial != 0) {
        std::vector<uint8_t> sector(sectorSize);
        uint8_t *part = buffer + whole * sectorSize;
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

}  // namespace xqsim
