#include "sim_machine.h"
#include "platform.h"

#include <chrono>

namespace xqsim {

// ---- Drive ----------------------------------------------------------------------------------------

Drive::Drive(std::string name, uint64_t sectorCount, uint32_t sectorSize)
    : m_Name(std::move(name)), m_Store(sectorCount, sectorSize) {}

Drive::~Drive() = default;

void Drive::AttachFirmware(std::unique_ptr<Firmware> firmware) {
    // The old firmware may hold a callback into the controller, so it is replaced before the
    // controller is destroyed.
    m_Firmware = std::move(firmware);
    m_Controller.reset();
}

Controller &Drive::AttachController(Controller controller) {
    controller.sectorSize = SectorSize();
    auto model = std::make_unique<Controller>(std::move(controller));
    Controller *answering = model.get();
    m_Firmware = std::make_unique<Firmware>(
        answering->chipType,
        [answering](const uint8_t *request, uint8_t *response, uint32_t sectorSize, uint64_t nowNanoseconds) {
            return answering->Execute(request, response, sectorSize, nowNanoseconds);
        });
    m_Controller = std::move(model);
    return *answering;
}

// Reads the store directly, so the firmware does not take part and no host transfer is noted.
std::vector<uint8_t> Drive::SectorBytes(uint64_t lba) const {
    std::vector<uint8_t> bytes(m_Store.SectorSize());
    m_Store.Read(lba, bytes.data());
    return bytes;
}

void Drive::TransferRead(uint64_t lba, uint8_t *out) {
    // The transfer is noted before the firmware handles the sector, and only for ordinary data,
    // not for traffic with the controller itself.
    if (m_Controller && IsHostSector(lba, nullptr)) m_Controller->NoteHostTransfer(false, SectorSize());
    if (m_Firmware)
        m_Firmware->OnRead(m_Store, lba, out);
    else
        m_Store.Read(lba, out);
}

void Drive::TransferWrite(uint64_t lba, const uint8_t *in, uint64_t nowNanoseconds) {
    if (m_Controller && IsHostSector(lba, in)) m_Controller->NoteHostTransfer(true, SectorSize());
    if (m_Firmware)
        m_Firmware->OnWrite(m_Store, lba, in, nowNanoseconds);
    else
        m_Store.Write(lba, in);
}

// Needs an attached firmware, which the callers ensure by testing m_Controller first. Sector 0 is
// not treated as the channel, and a write also counts as protocol traffic when the firmware
// recognises it as a handshake step. Reads pass null and skip that test.
bool Drive::IsHostSector(uint64_t lba, const uint8_t *written) const {
    if (m_Firmware->ChannelLBA() == lba && lba != 0) return false;
    return written == nullptr || m_Firmware->HandshakeStep(written, SectorSize(), lba) < 0;
}

// ---- Machine --------------------------------------------------------------------------------------

namespace {

constexpr uint64_t kVirtualClockStart = 1000ull * 1000000000ull;

uint64_t HostNanoseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

// On the real clock the offset is added to host time; on the virtual clock it is the time itself,
// starting at 1000 seconds. That is why AdvanceClock works the same way for both.
Machine::Machine(bool realClock) : m_RealClock(realClock), m_ClockOffset(realClock ? 0 : kVirtualClockStart) {}

Machine::~Machine() = default;

Drive *Machine::Resolve(const char *name) {
    if (name == nullptr) return nullptr;
    // A drive's own name wins over an alias with the same text.
    if (Drive *drive = FindDrive(name)) return drive;
    auto alias = m_Aliases.find(name);
    return alias != m_Aliases.end() ? alias->second : nullptr;
}

Drive &Machine::AddDrive(const std::string &name, uint64_t sectorCount, uint32_t sectorSize) {
    // A name already in use returns the existing drive unchanged, and the given sizes are ignored.
    if (Drive *existing = FindDrive(name)) return *existing;
    m_Drives.push_back(std::make_unique<Drive>(name, sectorCount, sectorSize));
    return *m_Drives.back();
}

Drive *Machine::FindDrive(const std::string &name) {
    for (auto &drive : m_Drives)
        if (drive->Name() == name) return drive.get();
    return nullptr;
}

void Machine::AddAlias(const std::string &alias, const std::string &name) {
    // An alias for an unknown drive is dropped silently, and a repeated alias moves to the new
    // drive.
    if (Drive *drive = FindDrive(name)) m_Aliases[alias] = drive;
}

Drive &Machine::AddPartition(const std::string &name, const std::string &drive, uint64_t sectorCount) {
    Drive *whole = FindDrive(drive);
    Drive &partition = AddDrive(name, sectorCount, whole != nullptr ? whole->SectorSize() : 512);
    // The partition has storage of its own; this only records which drive it belongs to. The
    // second test keeps a drive from becoming its own partition when both names are equal.
    if (whole != nullptr && whole != &partition) m_PartitionOf[&partition] = whole;
    return partition;
}

void Machine::HoldDriveElsewhere(const std::string &name, uint64_t untilNanoseconds) {
    if (Drive *drive = Resolve(name.c_str())) drive->heldElsewhereUntil = untilNanoseconds;
}

std::vector<std::string> Machine::DriveNames() const {
    std::vector<std::string> names;
    for (const auto &drive : m_Drives) names.push_back(drive->Name());
    return names;
}

uint64_t Machine::NowNanoseconds() const { return m_RealClock ? HostNanoseconds() + m_ClockOffset : m_ClockOffset; }

void Machine::AdvanceClock(uint64_t nanoseconds) { m_ClockOffset += nanoseconds; }

void Machine::Sleep(uint64_t interval) {
    ++m_SleepCount;
    m_SleptNanoseconds += interval;
    // On the real clock a sleep is the host backend's own, so that a benchmark sees the waits as the
    // library gets them from the host, with their overshoot.
    if (m_RealClock) {
        const XQ_PLATFORM *host = HostPlatform();
        host->Sleep(host->Context, interval / 1000000000ull, static_cast<uint32_t>(interval % 1000000000ull));
    } else
        m_ClockOffset += interval;
}

}  // namespace xqsim
