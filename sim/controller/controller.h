// The controller model of the firmware simulator: one RAID controller as state (its chip, five disk
// ports, five RAID ports, the chip ID it keeps) and the command handler that answers the controller
// commands from that state. The sector protocol (channel, scrambling, header, CRC) lives in the
// firmware layer; this model only sees descrambled command sectors and fills response payloads.
//
// Everything is public: tests and the machine builder set the state directly, and later commands
// (volume configuration, SMART, LEDs, alarm, flash) change the same state.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "disk_health.h"
#include "indicators.h"
#include "flash.h"
#include <xqraidapi.h>

namespace xqsim {

inline constexpr uint32_t kDiskPortCount = 5;
inline constexpr uint32_t kRaidPortCount = 5;
// The SATA all-ports answer carries one block more than the controller has disk ports.
inline constexpr uint32_t kSataPortBlockCount = 6;
inline constexpr uint32_t kMemberBlockCount = 8;

// Status bytes of a command answer. 0 is done and 7 is busy in the sector protocol; every other value
// is a refusal, and these are the refusals this controller gives.
inline constexpr uint8_t kStatusDone = 0x00;
inline constexpr uint8_t kStatusUnknownCommand = 0x01;  // no command with this code and sub-code
inline constexpr uint8_t kStatusWrongInterface = 0x02;  // a SATA command to an NVMe chip or the reverse
inline constexpr uint8_t kStatusBadPort = 0x03;         // port or RAID port number out of range
inline constexpr uint8_t kStatusRefused = 0x04;         // the command was refused (default of an armed fault)
inline constexpr uint8_t kStatusBadRequest =
    0x05;                                       // the request's parameters or entries are not ones the command takes
inline constexpr uint8_t kStatusNoDisk = 0x06;  // no disk on the port a disk command names
// Refusals of the configuration and modify commands (raid_config.h has the rules).
inline constexpr uint8_t kStatusPortUnavailable = 0x08;  // no disk on the port, or a disk that cannot serve
inline constexpr uint8_t kStatusBadLevel = 0x09;         // a level the controller lacks or the members cannot carry
inline constexpr uint8_t kStatusNoVolume = 0x0A;         // no such volume
inline constexpr uint8_t kStatusNoRoom = 0x0B;           // no free RAID port, or more capacity than the members hold

enum class DiskKind : uint8_t { None, Sata, Nvme };

// The identity information a SATA disk keeps for the controller, reported by the single-port command.
struct IdentityBlock {
    std::string model;   // up to 40 characters
    std::string serial;  // up to 20 characters
    uint16_t flagWord = 0;
    uint32_t valueA = 0;
    uint32_t valueB = 0;
};

// A disk on a disk port. The bytes the controller reports without meaning to the library (state
// index, attributes, flags, port bytes) are kept as the bytes themselves.
struct Disk {
    DiskKind kind = DiskKind::None;
    std::string model;             // SATA up to 40 characters, NVMe up to 20
    std::string serial;            // up to 20 characters
    std::string firmwareRevision;  // SATA: up to 8 characters
    uint64_t capacitySectors = 0;
    uint32_t sectorSize = 512;  // 512 or 4096
    uint8_t portState = 0;
    uint8_t stateIndex = 0;  // as the port block carries it
    // attributes[k][0] and attributes[k][1]: SATA attribute groups 0 and 1, byte k + 1 of each;
    // NVMe uses attributes[k][0] only.
    std::array<std::array<uint8_t, 2>, 3> attributes{};
    uint8_t flagsLow = 0;   // port block byte 75
    uint8_t flagsHigh = 0;  // port block byte 77
    uint8_t sataPortByte = 0;
    uint8_t sataPortBit = 0;  // 0 or 1
    uint8_t nvmePortByte = 0;
    std::array<IdentityBlock, 2> identity{};
    DiskHealth health;  // SMART data and thresholds (SATA) or the health log (NVMe)
    // SATA: the disk page name last written to the disk (up to its first zero byte, at most 32 bytes);
    // a volume created with this disk first takes it as its name.
    std::string pageName;
};

// One member of a volume as the RAID port command reports it.
struct VolumeMember {
    uint8_t byte0 = 0;
    uint8_t byte4 = 0;  // SATA only
    uint8_t byte6 = 0;  // SATA only
    uint8_t byte7 = 0;
    uint32_t value = 0;            // SATA only
    uint64_t capacitySectors = 0;  // in sectors of the controller's presented drive
    // The member slot is taken. byte0 is then the member's disk port and byte7 its state (raid_config.h).
    bool used = false;
};

// A spare disk kept for one volume: its disk port and its spare type (0, or 1 for spare type 1).
struct VolumeSpare {
    uint8_t port = 0;
    uint8_t type = 0;
    bool operator==(const VolumeSpare &) const = default;
};

// A RAID port (volume slot). An absent volume answers with an all-zero port.
struct Volume {
    bool present = false;
    std::string model;   // SATA up to 40 characters, NVMe up to 16
    std::string serial;  // up to 20 characters
    uint64_t capacitySectors = 0;
    uint16_t stateWord = 0;
    uint8_t levelCode = 0;
    uint16_t flagWord = 0;
    uint8_t attributeA = 0;
    uint8_t attributeB = 0;
    uint8_t attributeC = 0;  // SATA only
    uint8_t attributeD = 0;
    uint32_t valueA = 0;
    uint32_t valueB = 0;
    uint64_t rebuiltSectors = 0;  // rebuild progress, in the unit of the capacity
    uint32_t rebuildCount = 0;    // SATA carries 16 bits
    // As the controller received it: SATA 16 bits; NVMe 32 bits, ten times the library's unit.
    uint32_t standbyTimer = 0;
    std::array<VolumeMember, kMemberBlockCount> members{};
    std::vector<VolumeSpare> spares;
    // The part of a rebuilt sector the simulated time has accumulated, in sector-nanoseconds.
    uint64_t rebuildCarry = 0;
};

// Names a command by its code and sub-code (request bytes 9 and 10).
using CommandKey = std::pair<uint8_t, uint8_t>;

// A request byte that a fault's command must carry for the fault to hit it: request[offset] == value.
struct RequestByte {
    uint16_t offset;
    uint8_t value;
    bool operator==(const RequestByte &) const = default;
};

// A refusal armed on one command: of the executions whose request carries every byte of `match` (all
// of them when it is empty), the next `passes` succeed, then `times` are refused with `status`
// (kForever: every later one), after which the command works again. Matching by request content lets
// a fault hit one flash instruction, one LED form or one port rather than every command of a code.
struct CommandFault {
    static constexpr uint32_t kForever = 0xFFFFFFFFu;
    uint32_t passes = 0;
    uint32_t times = kForever;
    uint8_t status = kStatusRefused;
    std::vector<RequestByte> match = {};

    bool Matches(const uint8_t *request) const;
};

struct CommandLogEntry {
    uint8_t code;
    uint8_t subCode;
    uint8_t status;
};

class Controller {
public:
    explicit Controller(_XQChipType chipType = CHIP_SATA_A);

    // Executes one descrambled command sector at the simulated time nowNanoseconds: first lets the
    // model's time-driven state catch up (Advance), then writes the answer into response bytes 12 to
    // 507 (zero-filled by the caller) and returns the status byte.
    uint8_t Execute(const uint8_t *request, uint8_t *response, uint32_t sectorSize, uint64_t nowNanoseconds = 0);

    // Brings the time-driven state (rebuilds, disk counters) to the simulated time nowNanoseconds. Time
    // never runs backwards: an earlier time than the last one seen changes nothing.
    void Advance(uint64_t nowNanoseconds);

    // A volume degraded: the alarm sounds, also after an earlier mute.
    void SoundAlarm();
    // Counts a transfer of the presented drive's ordinary sectors as I/O of the disks behind it.
    void NoteHostTransfer(bool write, uint64_t bytes);

    _XQInterfaceType Interface() const;

    // The command of a name as the machine description writes it ("GetChipInfo", "SetChipID", ...).
    static bool CommandByName(const std::string &name, CommandKey *command);
    // The name of a command, or null for a command the controller does not know.
    static const char *CommandName(CommandKey command);

    // Arms a refusal of one command. A fault with the same match as one already armed on the command
    // replaces it; faults with other matches stand beside it, the first armed deciding where several
    // match. ClearFault removes every fault of the command.
    void FailCommand(CommandKey command, CommandFault fault = {});
    void ClearFault(CommandKey command);

    // Fails the member in slot of the volume at raidPort: its disk is failed, the volume degraded
    // (failed when its level has no redundancy), and a spare of the volume takes the member's place
    // and starts a rebuild. false when there is no such member or it has already failed.
    bool FailMember(uint8_t raidPort, uint8_t slot);
    // Puts a new disk on port, in place of whatever was there. A port whose disk was a failed member
    // of a volume gets the member back, and its rebuild starts; on any other port the disk is free.
    void ReplaceDisk(uint8_t port, Disk disk);

    // ---- State -------------------------------------------------------------------------------------
    _XQChipType chipType;
    uint32_t sectorSize = 512;  // of the presented drive; the unit of volume and member capacities

    std::array<Disk, kDiskPortCount> disks{};
    Disk extraSataBlock;  // the sixth block of the SATA all-ports answer, which no port command reaches
    std::array<Volume, kRaidPortCount> volumes{};

    // The chip ID the controller keeps for the library. Discovery first sends every controller the
    // chip ID 1 and later gives a controller without a slot the slot's chip ID. A controller takes
    // the 1 only while it holds 0, so that a slot's chip ID survives the next discovery and the
    // controller gets its slot back; every other value is stored as given.
    uint16_t chipId = 0;
    // A controller forgets its chip ID (reports 1 again) after a volume is created or deleted; with
    // this knob it keeps it.
    bool keepChipId = false;
    // Volumes created so far, for the serial numbers of new ones.
    uint32_t volumesCreated = 0;

    uint32_t chipInfoWord = 0;
    uint16_t chipFlagWord = 0;
    std::array<uint8_t, 64> chipData{};
    uint32_t chipValue = 0;
    uint32_t controllerNumber = 0;
    // Held as the controller holds it; the chip information answer carries it bitwise inverted.
    // Nothing of the simulator prints or writes it out.
    std::array<uint8_t, 8> superUserPassword{};
    bool aesPowerOn = false;
    bool easyMode = false;
    std::array<uint8_t, 10> lastNotification{};  // the block of the last chip notification clearing

    PortLeds leds;
    Alarm alarm;
    // The serial flash that holds the controller's firmware, and its load index.
    FlashModel flash;

    std::multimap<CommandKey, CommandFault> faults;

    // The simulated time of the last command or Advance, in nanoseconds (0 before the first).
    uint64_t clockNanoseconds = 0;

    // Executed commands, oldest first; only the newest kLogLimit are kept.
    static constexpr size_t kLogLimit = 4096;
    std::deque<CommandLogEntry> log;

private:
    uint8_t Dispatch(const uint8_t *request, uint8_t *response);
    uint8_t GetChipInfo(const uint8_t *request, uint8_t *response);
    uint8_t SetChipID(const uint8_t *request, uint8_t *response);
    uint8_t ClearChipNotification(const uint8_t *request, uint8_t *response);
    uint8_t GetEasyModeStatus(const uint8_t *request, uint8_t *response);
    uint8_t GetAllSATAPortInfo(const uint8_t *request, uint8_t *response);
    uint8_t GetSATAPortInfo(const uint8_t *request, uint8_t *response);
    uint8_t GetAllNVMePortInfo(const uint8_t *request, uint8_t *response);
    uint8_t GetAllSATARAIDPortInfo(const uint8_t *request, uint8_t *response);
    uint8_t GetRAIDPortInfo(const uint8_t *request, uint8_t *response);
    void AgeDisks(uint64_t elapsedNanoseconds);
    uint8_t SentFISCmd(const uint8_t *request, uint8_t *response);
    uint8_t GetNVMeSmartInfo(const uint8_t *request, uint8_t *response);
    uint8_t SetSATALight(const uint8_t *request, uint8_t *response);
    uint8_t SetAlarmMute(const uint8_t *request, uint8_t *response);
    uint8_t SetDiskPageName(const uint8_t *request, uint8_t *response);
    uint8_t SetRAIDConfig(const uint8_t *request, uint8_t *response);
    uint8_t RAIDModify(const uint8_t *request, uint8_t *response);
    // Moves every rebuild on by elapsedNanoseconds of simulated time.
    void AdvanceRebuilds(uint64_t elapsedNanoseconds);
    uint8_t GetFlashLoadIndex(const uint8_t *request, uint8_t *response);
    uint8_t FlashInstruction(const uint8_t *request, uint8_t *response);
    void AdoptBootImage();

    struct CommandEntry;
    static const CommandEntry kCommands[];
};

// The interface a chip family presents.
_XQInterfaceType InterfaceOfChip(_XQChipType chipType);

}  // namespace xqsim
