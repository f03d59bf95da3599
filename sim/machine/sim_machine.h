// A simulated machine: its drives (an ordinary disk, or a drive that a controller's firmware presents),
// the names they are reached by (a link, a partition) and its clock. The fronts serve it: the simulated
// platform to the library through the platform table, the daemon's drive files to the host.
//
// Not thread-safe: the library runs on its caller's thread, and so does the machine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller.h"
#include "firmware.h"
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

class Machine {
public:
    // realClock: sleeps really sleep and the clock is the host's monotonic clock (benchmarks);
    // otherwise the clock is virtual and sleeps advance it without waiting.
    explicit Machine(bool realClock = false);
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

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
    // The drive a name reaches, by its own name or an alias; null when none does.
    Drive *Resolve(const char *name);

    // The clock. The virtual one starts at 1000 s, so that a library reading "no time yet" as zero
    // would show up.
    uint64_t NowNanoseconds() const;
    void AdvanceClock(uint64_t nanoseconds);
    // Waits the interval (a real clock) or advances the clock by it (a virtual one), and counts it.
    void Sleep(uint64_t nanoseconds);
    uint64_t SleepCount() const { return m_SleepCount; }
    uint64_t SleptNanoseconds() const { return m_SleptNanoseconds; }

    // Another user (a process of its own) holds the named drive's lock until the clock reaches
    // untilNanoseconds (for ever by default).
    void HoldDriveElsewhere(const std::string &name, uint64_t untilNanoseconds = UINT64_MAX);

protected:
    // The drives in the order they were added, and the drive each partition belongs to.
    std::vector<std::unique_ptr<Drive>> m_Drives;
    std::map<const Drive *, Drive *> m_PartitionOf;

private:
    bool m_RealClock;
    uint64_t m_ClockOffset = 0;  // virtual time, or what AdvanceClock added to the real clock
    uint64_t m_SleepCount = 0;
    uint64_t m_SleptNanoseconds = 0;
    std::map<std::string, Drive *> m_Aliases;
};

}  // namespace xqsim
