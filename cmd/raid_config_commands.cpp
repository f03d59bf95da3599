#include "raid_config_commands.h"

#include <cstring>

#include "cmd_common.h"

namespace {

// Works for SATA and NVMe entries alike because both use the same field names. Role is the one
// field here that needs a byte order conversion, and the braces on head zero whatever is not
// assigned.
template <typename Entry>
_MEMBER_ACTION_HEAD_WIRE MemberActionHead(const Entry &entry) {
    _MEMBER_ACTION_HEAD_WIRE head{};
    head.Action = entry.Action;
    head.VolumeNumber = entry.VolumeNumber;
    head.MemberSlot = entry.MemberSlot;
    head.Port = entry.Port;
    head.PortAux = entry.PortAux;
    head.Role = ToLE16(entry.Role);
    return head;
}

template <typename Volume>
_VOLUME_INFO_HEAD_WIRE VolumeInfoHead(const Volume &volume) {
    _VOLUME_INFO_HEAD_WIRE head{};
    head.Valid = volume.Valid;
    head.RAIDLevel = volume.RAIDLevel;
    head.MemberCount = volume.MemberCount;
    head.ModeFlag = volume.ModeFlag;
    head.FirstPort = volume.FirstPort;
    head.FirstPortAux = volume.FirstPortAux;
    head.Flags = ToLE16(volume.Flags);
    return head;
}

// Kept apart from the head because the capacity lies between the two, and that is where the SATA
// and NVMe volume records differ.
template <typename Volume>
_VOLUME_INFO_TAIL_WIRE VolumeInfoTail(const Volume &volume) {
    _VOLUME_INFO_TAIL_WIRE tail{};
    tail.Param1 = ToLE32(volume.Param1);
    tail.Param2 = ToLE32(volume.Param2);
    return tail;
}

// Both modify forms: the two numeric fields always go out, in the width of the form.
template <typename Modify, typename Wire, typename ToLE>
void EncodeModify(const Modify &modify, Wire *wire, ToLE toLE) {
    *wire = Wire{};
    wire->RAIDPort = modify.RAIDPort;
    wire->ModifyItem = modify.ModifyItem;
    // The converter passed in sets the width. A count of 300 (0x012C) goes out as 2C 01 with
    // ToLE16 and as 2C 01 00 00 with ToLE32.
    wire->RebuildCount = toLE(modify.RebuildCount);
    wire->StandbyTime = toLE(modify.StandbyTime);
}

// Sends a request whose payload is the wire record.
template <typename Wire>
uint8_t SendRequest(const _CHANNEL *channel, uint8_t code, uint8_t subCode, const Wire &wire, _STATUS_SECTOR *status) {
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, code, subCode);
    PutWire(wire, buffers.Request, kCommandPayloadOffset);
    return CompleteCommand(channel, &buffers, nullptr, 0, status);
}

}  // namespace

void EncodeRAIDConfigSATA(const _CSP_RAID_CONFIG_INFO_SATA &config, _RAID_CONFIG_SATA_WIRE *wire) {
    *wire = _RAID_CONFIG_SATA_WIRE{};
    // All entries are converted, used or not, since the record has a fixed number of them.
    for (size_t i = 0; i < kConfigMemberActions; ++i) {
        const _CSP_MEMBER_ACTION_SATA &entry = config.MemberAction[i];
        // The values are matched to the wire fields by position. The last two have the same type,
        // so swapping them would still compile and send them in each other's place.
        wire->MemberAction[i] = {MemberActionHead(entry), ToLE32(entry.MemberValue), ToLE32(entry.CapacityHigh)};
    }
    for (size_t d = 0; d < kConfigVolumes; ++d) {
        const _CSP_VOLUME_INFO_SATA &volume = config.VolumeInfo[d];
        wire->VolumeInfo[d] = {VolumeInfoHead(volume), ToLE32(volume.CapacityLow), ToLE32(volume.CapacityHigh),
                               VolumeInfoTail(volume)};
    }
}

void EncodeRAIDConfigNVMe(const _CSP_RAID_CONFIG_INFO_NVME &config, _RAID_CONFIG_NVME_WIRE *wire) {
    *wire = _RAID_CONFIG_NVME_WIRE{};
    for (size_t i = 0; i < kConfigNVMeMemberActions; ++i) {
        const _CSP_MEMBER_ACTION_NVME &entry = config.MemberAction[i];
        // One 64-bit capacity, where the SATA volume record sends a low and a high 32-bit word.
        wire->MemberAction[i] = {MemberActionHead(entry), ToLE64(entry.Capacity)};
    }
    for (size_t d = 0; d < kConfigNVMeVolumes; ++d) {
        const _CSP_VOLUME_INFO_NVME &volume = config.VolumeInfo[d];
        wire->VolumeInfo[d] = {VolumeInfoHead(volume), ToLE64(volume.Capacity), VolumeInfoTail(volume)};
    }
}

void EncodeRAIDModifySATA(const _CSP_RAID_MODIFY_SATA &modify, _RAID_MODIFY_SATA_WIRE *wire) {
    EncodeModify(modify, wire, ToLE16);
}

void EncodeRAIDModifyNVMe(const _CSP_RAID_MODIFY_NVME &modify, _RAID_MODIFY_NVME_WIRE *wire) {
    EncodeModify(modify, wire, ToLE32);
}

// Copies the full size of the wire field and does not stop at a terminator, so pageName must point
// to at least that many readable bytes. It is not checked for null here; SetDiskPageName does that
// first.
void EncodeDiskPageName(uint8_t port, uint8_t portAux, const uint8_t *pageName, _DISK_PAGE_NAME_WIRE *wire) {
    wire->Port = port;
    wire->PortAux = portAux;
    std::memcpy(wire->PageName, pageName, sizeof(wire->PageName));
}

uint8_t SetDiskPageNameOn(const _CHANNEL *channel, uint8_t port, uint8_t portAux, const uint8_t *pageName,
                          _STATUS_SECTOR *status) {
    if (pageName == nullptr) return 0;
    _DISK_PAGE_NAME_WIRE wire;
    EncodeDiskPageName(port, portAux, pageName, &wire);
    return SendRequest(channel, kCmdDiskPort, kSubSetDiskPageName, wire, status);
}

uint8_t SetRAIDConfigSATAOn(const _CHANNEL *channel, const _CSP_RAID_CONFIG_INFO_SATA *config, _STATUS_SECTOR *status) {
    if (config == nullptr) return 0;
    _RAID_CONFIG_SATA_WIRE wire;
    EncodeRAIDConfigSATA(*config, &wire);
    return SendRequest(channel, kCmdRAIDConfig, kSubSetRAIDConfig, wire, status);
}

uint8_t SetRAIDConfigNVMeOn(const _CHANNEL *channel, const _CSP_RAID_CONFIG_INFO_NVME *config, _STATUS_SECTOR *status) {
    if (config == nullptr) return 0;
    _RAID_CONFIG_NVME_WIRE wire;
    EncodeRAIDConfigNVMe(*config, &wire);
    return SendRequest(channel, kCmdRAIDConfig, kSubSetRAIDConfig, wire, status);
}

uint8_t RAIDModifySATAOn(const _CHANNEL *channel, const _CSP_RAID_MODIFY_SATA *modify, _STATUS_SECTOR *status) {
    if (modify == nullptr) return 0;
    _RAID_MODIFY_SATA_WIRE wire;
    EncodeRAIDModifySATA(*modify, &wire);
    return SendRequest(channel, kCmdRAIDConfig, kSubRAIDModify, wire, status);
}

uint8_t RAIDModifyNVMeOn(const _CHANNEL *channel, const _CSP_RAID_MODIFY_NVME *modify, _STATUS_SECTOR *status) {
    if (modify == nullptr) return 0;
    _RAID_MODIFY_NVME_WIRE wire;
    EncodeRAIDModifyNVMe(*modify, &wire);
    return SendRequest(channel, kCmdRAIDConfig, kSubRAIDModify, wire, status);
}

// The same commands by drive name.
uint8_t SetDiskPageName(const char *driveName, uint8_t port, uint8_t portAux, const uint8_t *pageName,
                        _STATUS_SECTOR *status, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, SetDiskPageNameOn, port, portAux, pageName, status);
}

uint8_t SetRAIDConfigSATA(const char *driveName, const _CSP_RAID_CONFIG_INFO_SATA *config, _STATUS_SECTOR *status,
                          bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, SetRAIDConfigSATAOn, config, status);
}

uint8_t SetRAIDConfigNVMe(const char *driveName, const _CSP_RAID_CONFIG_INFO_NVME *config, _STATUS_SECTOR *status,
                          bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, SetRAIDConfigNVMeOn, config, status);
}

uint8_t RAIDModifySATA(const char *driveName, const _CSP_RAID_MODIFY_SATA *modify, _STATUS_SECTOR *status, bool probe,
                       bool handshake) {
    return ByName(driveName, probe, handshake, RAIDModifySATAOn, modify, status);
}

uint8_t RAIDModifyNVMe(const char *driveName, const _CSP_RAID_MODIFY_NVME *modify, _STATUS_SECTOR *status, bool probe,
                       bool handshake) {
    return ByName(driveName, probe, handshake, RAIDModifyNVMeOn, modify, status);
}
