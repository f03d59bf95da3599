#include "meanings.h"

namespace xqraid {

namespace {

// One unit of a SATA member's reported capacity.
constexpr uint64_t kMemberUnitBytes = 32ull << 20;

}  // namespace

uint64_t Sectors(uint32_t high, uint32_t low) { return static_cast<uint64_t>(high) * 65536u + low; }

bool DiskPresent(const _DISK_PORT &disk) { return disk.PortState != XQ_DISK_EMPTY; }

bool VolumePresent(const _RAID_PORT &volume) { return (volume.RAIDPortState & XQ_VOLUME_PRESENT_MASK) != 0; }

bool MemberUsed(const _RAID_PORT_MEMBER &member) { return Sectors(member.CapacityHigh, member.CapacityLow) != 0; }

// Discovery converts a SATA member's units with 512-byte sectors whatever the controller's, the port
// query with the controller's: the reported units are the one figure both agree on.
uint64_t MemberSectors(const _RAID_PORT_MEMBER &member, _XQInterfaceType interface, uint32_t sectorSize) {
    if (interface == INTERFACE_SATA && sectorSize != 0)
        return static_cast<uint64_t>(member.MemberCapacity32MiB) * (kMemberUnitBytes / sectorSize);
    return Sectors(member.CapacityHigh, member.CapacityLow);
}

std::string StandbyText(uint64_t minutes, bool brief) {
    if (minutes == 0) return brief ? "off" : "off (the disks never stand by)";
    return std::to_string(minutes) + (brief ? " min" : minutes == 1 ? " minute" : " minutes");
}

}  // namespace xqraid
