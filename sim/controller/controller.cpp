/*
 * Answers command sectors from the state of one simulated RAID controller. Execute brings the
 * clock forward, has Dispatch run the command and logs the status. Dispatch finds the command by
 * request bytes 9 and 10, compares its interface with the chip's and lets an armed fault refuse it
 * before the handler runs. The port handlers copy disks and volumes to fixed response offsets
 * through the Put helpers. They write nothing for an absent disk or volume, so the response must
 * arrive zero-filled.
 */
#include "controller.h"

#include <algorithm>
#include <cstring>

#include "codehelp.h"

namespace xqsim {

namespace {

// Text fields are padded with spaces, as ATA and NVMe identify data are.
void PutText(uint8_t *field, size_t width, const std::string &text) {
    std::memset(field, ' ', width);
    // Longer text is cut at width, and no terminating zero is written.
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

// ATA text travels with the two characters of every 16-bit word exchanged.
void PutAtaText(uint8_t *field, size_t width, const std::string &text) {
    // Padding comes before the swap, so the last character of an odd-length text trades places
    // with a space: ABC in a four-byte field becomes BA, a space, then C.
    PutText(field, width, text);
    for (size_t i = 0; i + 1 < width; i += 2) {
        std::swap(field[i], field[i + 1]);
    }
}

// A sector count as the controller splits it: the part above 65536 and the remainder.
void PutCapacity32High(uint64_t sectors, uint8_t *p) { DWORDToLEData(static_cast<uint32_t>(sectors >> 16), p); }
// For 200000 sectors the high part is 3 and this remainder is 3392, since 3 * 65536 + 3392 =
// 200000. Both parts must be sent to carry the exact count.
void PutCapacity16Low(uint64_t sectors, uint8_t *p) { WORDToLEData(static_cast<uint16_t>(sectors & 0xFFFFu), p); }

constexpr uint64_t k32MiB = 32ull * 1024 * 1024;

constexpr uint32_t kPortBlockBase = 16;
constexpr uint32_t kPortBlockSize = 80;

// Fills one 80-byte block. An empty port returns early and leaves its block as the caller cleared
// it.
void PutSataPortBlock(const Disk &disk, uint8_t *block) {
    if (disk.kind == DiskKind::None) {
        return;
    }
    PutAtaText(block + 0, 40, disk.model);
    PutAtaText(block + 40, 20, disk.serial);
    PutCapacity32High(disk.capacitySectors, block + 60);
    for (size_t k = 0; k < 3; ++k) {
        // Group 0 goes to bytes 65 to 67 and group 1 to bytes 69 to 71; byte 68 between them is
        // not written.
        block[65 + k] = disk.attributes[k][0];
        block[69 + k] = disk.attributes[k][1];
    }
    block[72] = disk.portState;
    block[73] = disk.sataPortByte;
    block[74] = disk.stateIndex;
    block[75] = disk.flagsLow;
    // Bit 0 is the port bit and bit 1 marks 4096-byte sectors, so a port bit of 1 on a 4096-byte
    // disk gives 3. The mask keeps a larger sataPortBit from spilling into bit 1.
    block[76] = static_cast<uint8_t>((disk.sataPortBit & 1u) | (disk.sectorSize == 4096 ? 2u : 0u));
    block[77] = disk.flagsHigh;
    PutCapacity16Low(disk.capacitySectors, block + 78);
}

// Shares the block size and several offsets with the SATA form, but the text is not swapped, the
// model takes 20 bytes instead of 40, and the sector size has byte 71 to itself.
void PutNvmePortBlock(const Disk &disk, uint8_t *block) {
    if (disk.kind == DiskKind::None) {
        return;
    }
    PutText(block + 0, 20, disk.model);
    PutText(block + 40, 20, disk.serial);
    // The low half sits directly before the high half, so bytes 60 to 65 read as one 48-bit
    // number. The SATA block keeps the halves apart, at 78 and 60.
    PutCapacity16Low(disk.capacitySectors, block + 60);
    PutCapacity32High(disk.capacitySectors, block + 62);
    for (size_t k = 0; k < 3; ++k) {
        block[68 + k] = disk.attributes[k][0];
    }
    block[71] = disk.sectorSize == 4096 ? 1 : 0;
    block[72] = disk.portState;
    block[74] = disk.stateIndex;
    block[75] = disk.flagsLow;
    block[77] = disk.flagsHigh;
    block[78] = disk.nvmePortByte;
}

}  // namespace

// A chip type not listed here yields INTERFACE_NONE. Such a controller still answers the commands
// open to every chip, but refuses those tied to SATA or NVMe.
_XQInterfaceType InterfaceOfChip(_XQChipType chipType) {
    switch (chipType) {
    case CHIP_SATA_A:
    case CHIP_SATA_B:
    case CHIP_SATA_C: return INTERFACE_SATA;
    case CHIP_NVME_A: return INTERFACE_NVME;
    default: return INTERFACE_NONE;
    }
}

// One row of the command table. Each pair of code and subCode must appear once: Dispatch would
// keep the last of two equal rows, while CommandName would return the first.
struct Controller::CommandEntry {
    uint8_t code;
    uint8_t subCode;
    _XQInterfaceType interface;  // INTERFACE_NONE: every chip knows the command
    const char *name;
    uint8_t (Controller::*run)(const uint8_t *request, uint8_t *response);
};

// The commands this controller answers. A new command is one more row and one member function.
const Controller::CommandEntry Controller::kCommands[] = {
    {0x01, 0x01, INTERFACE_NONE, "GetChipInfo", &Controller::GetChipInfo},
    {0x01, 0x02, INTERFACE_NONE, "SetChipID", &Controller::SetChipID},
    {0x01, 0x03, INTERFACE_NONE, "ClearChipNotification", &Controller::ClearChipNotification},
    {0x01, 0x04, INTERFACE_NONE, "GetFlashLoadIndex", &Controller::GetFlashLoadIndex},
    {0x01, 0x05, INTERFACE_NONE, "GetEasyModeStatus", &Controller::GetEasyModeStatus},
    {0x01, 0x06, INTERFACE_NONE, "SetAlarmMute", &Controller::SetAlarmMute},
    {0x04, 0x01, INTERFACE_NONE, "FlashInstruction", &Controller::FlashInstruction},
    {0x02, 0x01, INTERFACE_SATA, "GetAllSATAPortInfo", &Controller::GetAllSATAPortInfo},
    {0x02, 0x02, INTERFACE_SATA, "GetSATAPortInfo", &Controller::GetSATAPortInfo},
    {0x02, 0x03, INTERFACE_SATA, "SentFISCmd", &Controller::SentFISCmd},
    // Disk port LEDs are the controller's, whatever its disks: every chip answers the light command.
    {0x02, 0x06, INTERFACE_NONE, "SetSATALight", &Controller::SetSATALight},
    {0x03, 0x01, INTERFACE_SATA, "GetAllSATARAIDPortInfo", &Controller::GetAllSATARAIDPortInfo},
    {0x03, 0x02, INTERFACE_NONE, "GetRAIDPortInfo", &Controller::GetRAIDPortInfo},
    {0x06, 0x01, INTERFACE_NVME, "GetAllNVMePortInfo", &Controller::GetAllNVMePortInfo},
    {0x06, 0x07, INTERFACE_NVME, "GetNVMeSmartInfo", &Controller::GetNVMeSmartInfo},
    {0x02, 0x04, INTERFACE_SATA, "SetDiskPageName", &Controller::SetDiskPageName},
    {0x03, 0x04, INTERFACE_NONE, "SetRAIDConfig", &Controller::SetRAIDConfig},
    {0x03, 0x06, INTERFACE_NONE, "RAIDModify", &Controller::RAIDModify},
};

Controller::Controller(_XQChipType type) : chipType(type) {}

// Derived on each call, so a change to chipType takes effect with the next command.
_XQInterfaceType Controller::Interface() const { return InterfaceOfChip(chipType); }

// The name must match exactly, including case. On failure the output is left untouched.
bool Controller::CommandByName(const std::string &name, CommandKey *command) {
    for (const CommandEntry &entry : kCommands) {
        if (name == entry.name) {
            *command = {entry.code, entry.subCode};
            return true;
        }
    }
    return false;
}

const char *Controller::CommandName(CommandKey command) {
    for (const CommandEntry &entry : kCommands) {
        if (command == CommandKey{entry.code, entry.subCode}) {
            return entry.name;
        }
    }
    return nullptr;
}

// An empty match list hits every request. Offsets index the request directly, so they must lie
// inside the command sector.
bool CommandFault::Matches(const uint8_t *request) const {
    for (const RequestByte &byte : match) {
        if (request[byte.offset] != byte.value) {
            return false;
        }
    }
    return true;
}

// Match lists are compared element by element, so the same bytes listed in another order count as
// a different fault.
void Controller::FailCommand(CommandKey command, CommandFault fault) {
    auto [first, last] = faults.equal_range(command);
    for (auto it = first; it != last; ++it) {
        if (it->second.match == fault.match) {
            // Replacing in place keeps the fault's rank among those armed on the command, while
            // passes and times start afresh. A new fault goes behind the existing ones.
            it->second = std::move(fault);
            return;
        }
    }
    faults.emplace(command, std::move(fault));
}

void Controller::ClearFault(CommandKey command) { faults.erase(command); }

void Controller::Advance(uint64_t nowNanoseconds) {
    if (nowNanoseconds <= clockNanoseconds) {
        return;
    }
    // Time before the first command is not the controller's: a machine starts where its description
    // leaves it.
    const uint64_t elapsed = clockNanoseconds == 0 ? 0 : nowNanoseconds - clockNanoseconds;
    // Set only after elapsed is taken. With calls at 100 and then 250, the first ages nothing and
    // the second ages by 150.
    clockNanoseconds = nowNanoseconds;
    AgeDisks(elapsed);
    AdvanceRebuilds(elapsed);
}

uint8_t Controller::Execute(const uint8_t *request, uint8_t *response, uint32_t, uint64_t nowNanoseconds) {
    // Time moves first, so the answer shows rebuilds and disk counters as they stand at this
    // command's time.
    Advance(nowNanoseconds);
    const uint8_t status = Dispatch(request, response);
    // Refused commands are logged too, with the status they got.
    log.push_back({request[9], request[10], status});
    if (log.size() > kLogLimit) {
        log.pop_front();
    }
    return status;
}

uint8_t Controller::Dispatch(const uint8_t *request, uint8_t *response) {
    const CommandKey key{request[9], request[10]};
    const CommandEntry *entry = nullptr;
    for (const CommandEntry &candidate : kCommands) {
        if (key == CommandKey{candidate.code, candidate.subCode}) {
            entry = &candidate;
        }
    }
    // Unknown commands and wrong interfaces are refused before the faults are consulted, so they
    // use up none of a fault's passes or times.
    if (entry == nullptr) {
        return kStatusUnknownCommand;
    }
    if (entry->interface != INTERFACE_NONE && entry->interface != Interface()) {
        return kStatusWrongInterface;
    }
    auto [first, last] = faults.equal_range(key);
    for (auto it = first; it != last; ++it) {
        CommandFault &f = it->second;
        if (!f.Matches(request)) {
            continue;
        }
        // With passes 2 and times 1, two matching commands run, the third is refused and the
        // fourth runs again. Requests that do not match leave both counters alone.
        if (f.passes > 0) {
            --f.passes;
        } else if (f.times > 0) {
            // kForever is a marker and not a count, so it must not be decremented.
            if (f.times != CommandFault::kForever) {
                --f.times;
            }
            return f.status;
        }
        // The first matching fault settles the outcome, even with passes left or its times used
        // up. A spent fault therefore keeps later ones from being reached by the requests it
        // matches, until it is replaced or cleared.
        break;
    }
    return (this->*entry->run)(request, response);
}

uint8_t Controller::GetChipInfo(const uint8_t *, uint8_t *response) {
    DWORDToLEData(chipInfoWord, response + 12);
    WORDToLEData(chipFlagWord, response + 16);
    std::memcpy(response + 32, chipData.data(), chipData.size());
    for (size_t i = 0; i < superUserPassword.size(); ++i) {
        // The complement is computed as an int, and the cast keeps its low eight bits: 0x41 goes
        // out as 0xBE.
        response[160 + i] = static_cast<uint8_t>(~superUserPassword[i]);
    }
    DWORDToLEData(chipValue, response + 168);
    DWORDToLEData(controllerNumber, response + 172);
    response[176] = aesPowerOn ? 0x20 : 0x00;
    WORDToLEData(chipId, response + 506);
    return kStatusDone;
}

uint8_t Controller::SetChipID(const uint8_t *request, uint8_t *) {
    const uint16_t requested = LEDataToWORD(request + 12);
    // Starting from 0, the requests 1, 5, 1 leave 1, 5, 5. The ignored request is still answered
    // as done.
    if (requested != 1 || chipId == 0) {
        chipId = requested;
    }
    return kStatusDone;
}

uint8_t Controller::ClearChipNotification(const uint8_t *request, uint8_t *) {
    std::memcpy(lastNotification.data(), request + 16, lastNotification.size());
    return kStatusDone;
}

uint8_t Controller::GetEasyModeStatus(const uint8_t *, uint8_t *response) {
    response[12] = easyMode ? 1 : 0;
    return kStatusDone;
}

uint8_t Controller::GetAllSATAPortInfo(const uint8_t *, uint8_t *response) {
    for (uint32_t p = 0; p < kSataPortBlockCount; ++p) {
        // The sixth block starts at 16 + 80 * 5 = 416 and ends at byte 495, inside the space a
        // handler may fill.
        const Disk &disk = p < kDiskPortCount ? disks[p] : extraSataBlock;
        PutSataPortBlock(disk, response + kPortBlockBase + kPortBlockSize * p);
    }
    return kStatusDone;
}

uint8_t Controller::GetSATAPortInfo(const uint8_t *request, uint8_t *response) {
    const uint8_t port = request[12];
    if (port >= kDiskPortCount) {
        return kStatusBadPort;
    }
    const Disk &disk = disks[port];
    // An empty port is no error: it answers done with a blank payload, unlike a port number out of
    // range.
    if (disk.kind == DiskKind::None) {
        return kStatusDone;
    }
    PutAtaText(response + 80, 8, disk.firmwareRevision);
    for (size_t i = 0; i < disk.identity.size(); ++i) {
        const IdentityBlock &identity = disk.identity[i];
        // The two identity blocks start at bytes 144 and 272.
        uint8_t *block = response + 144 + 128 * i;
        PutAtaText(block + 0, 40, identity.model);
        PutAtaText(block + 40, 20, identity.serial);
        WORDToLEData(identity.flagWord, block + 66);
        DWORDToLEData(identity.valueA, block + 72);
        DWORDToLEData(identity.valueB, block + 76);
    }
    return kStatusDone;
}

uint8_t Controller::GetAllNVMePortInfo(const uint8_t *, uint8_t *response) {
    for (uint32_t p = 0; p < kDiskPortCount; ++p) {
        PutNvmePortBlock(disks[p], response + kPortBlockBase + kPortBlockSize * p);
    }
    return kStatusDone;
}

// Summary of all RAID ports, 96 bytes per port from byte 16: model (40, ATA order), serial (20, ATA
// order), capacity above 65536 (32-bit at 60), level code (64), attributes A and B (66, 67), state word
// (16-bit at 76), capacity remainder (16-bit at 78), rebuild progress above 65536 (32-bit at 80) and
// value A (32-bit at 84).
uint8_t Controller::GetAllSATARAIDPortInfo(const uint8_t *, uint8_t *response) {
    for (uint32_t r = 0; r < kRaidPortCount; ++r) {
        const Volume &volume = volumes[r];
        if (!volume.present) {
            continue;
        }
        uint8_t *block = response + 16 + 96 * r;
        PutAtaText(block + 0, 40, volume.model);
        PutAtaText(block + 40, 20, volume.serial);
        PutCapacity32High(volume.capacitySectors, block + 60);
        block[64] = volume.levelCode;
        block[66] = volume.attributeA;
        block[67] = volume.attributeB;
        WORDToLEData(volume.stateWord, block + 76);
        PutCapacity16Low(volume.capacitySectors, block + 78);
        // Only the high part of the progress is sent here, so it moves in steps of 65536 sectors;
        // GetRAIDPortInfo carries the remainder as well.
        PutCapacity32High(volume.rebuiltSectors, block + 80);
        DWORDToLEData(volume.valueA, block + 84);
    }
    return kStatusDone;
}

uint8_t Controller::GetRAIDPortInfo(const uint8_t *request, uint8_t *response) {
    const uint8_t port = request[12];
    if (port >= kRaidPortCount) {
        return kStatusBadPort;
    }
    const Volume &volume = volumes[port];
    if (!volume.present) {
        return kStatusDone;
    }
    // The two interfaces use different layouts, and some offsets change meaning: byte 76 starts
    // the high capacity part for SATA but the standby timer for NVMe. Any interface other than
    // SATA takes the NVMe layout.
    const bool sata = Interface() == INTERFACE_SATA;
    WORDToLEData(volume.stateWord, response + 80);
    response[82] = volume.levelCode;
    response[96] = volume.attributeA;
    response[97] = volume.attributeB;
    WORDToLEData(volume.flagWord, response + 102);
    response[105] = volume.attributeD;
    DWORDToLEData(volume.valueA, response + 136);
    DWORDToLEData(volume.valueB, response + 140);
    if (sata) {
        PutAtaText(response + 16, 40, volume.model);
        PutAtaText(response + 56, 20, volume.serial);
        PutCapacity16Low(volume.capacitySectors, response + 14);
        PutCapacity32High(volume.capacitySectors, response + 76);
        response[104] = volume.attributeC;
        PutCapacity16Low(volume.rebuiltSectors, response + 106);
        PutCapacity32High(volume.rebuiltSectors, response + 108);
        // SATA has room for 16 bits, so larger values are cut: 65537 goes out as 1.
        WORDToLEData(static_cast<uint16_t>(volume.rebuildCount), response + 112);
        WORDToLEData(static_cast<uint16_t>(volume.standbyTimer), response + 114);
    } else {
        PutText(response + 16, 16, volume.model);
        PutText(response + 56, 20, volume.serial);
        DWORDToLEData(volume.standbyTimer, response + 76);
        PutCapacity16Low(volume.capacitySectors, response + 88);
        PutCapacity32High(volume.capacitySectors, response + 90);
        DWORDToLEData(volume.rebuildCount, response + 112);
        PutCapacity16Low(volume.rebuiltSectors, response + 168);
        PutCapacity32High(volume.rebuiltSectors, response + 170);
    }
    // All eight blocks are written without looking at the used flag; a default member comes out as
    // zeros. The last block starts at byte 400.
    for (uint32_t m = 0; m < kMemberBlockCount; ++m) {
        const VolumeMember &member = volume.members[m];
        uint8_t *block = response + 176 + 32 * m;
        block[0] = member.byte0;
        block[7] = member.byte7;
        if (sata) {
            block[4] = member.byte4;
            block[6] = member.byte6;
            DWORDToLEData(member.value, block + 8);
            // SATA gives member capacity in whole units of 32 MiB, rounded down: 200000 sectors of
            // 512 bytes make 3. The product is formed in 64 bits before the division, so large
            // disks do not overflow 32 bits.
            DWORDToLEData(static_cast<uint32_t>(member.capacitySectors * sectorSize / k32MiB), block + 12);
        } else {
            // NVMe gives the capacity in sectors, with the low half directly before the high half.
            PutCapacity16Low(member.capacitySectors, block + 12);
            PutCapacity32High(member.capacitySectors, block + 14);
        }
    }
    return kStatusDone;
}

}  // namespace xqsim
