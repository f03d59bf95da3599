// The meanings the tool gives to fields that the library passes through without interpreting them.
// They are the controller firmware's, as this family of controllers reports them; the tool relies on
// them in this one place, so that a controller that used a field otherwise would be mended here:
//
//   disk port     present while its state is not XQ_DISK_EMPTY; an empty port has no disk, whatever
//                 model text or capacity its entry still carries
//   RAID port     holds a volume while the XQ_VOLUME_PRESENT_MASK bits of its state word are not 0
//   member entry  in use while its capacity is not 0; byte 0 is the member's disk port, byte 4 (SATA)
//                 the aux byte of that port (the disk port's SATAPortByte, sent back when the volume is
//                 deleted), byte 7 the member's state (an _XQMemberState); on SATA the
//                 capacity the controller reports is in units of 32 MiB, converted here with the
//                 controller's own sector size
//   new volume    a capacity of 0 asks the controller for all the members can give at the level
//   standby timer minutes without a request before the volume's disks stand by; 0: they never do
#pragma once

#include <cstdint>
#include <string>

#include <xqraidapi.h>

namespace xqraid {

uint64_t Sectors(uint32_t high, uint32_t low);

bool DiskPresent(const _DISK_PORT &disk);
bool VolumePresent(const _RAID_PORT &volume);

bool MemberUsed(const _RAID_PORT_MEMBER &member);
inline uint8_t MemberPort(const _RAID_PORT_MEMBER &member) { return member.MemberByte0; }
inline uint8_t MemberPortAux(const _RAID_PORT_MEMBER &member) { return member.MemberByte4; }
inline uint8_t MemberState(const _RAID_PORT_MEMBER &member) { return member.MemberByte7; }
// The member's capacity in the controller's sectors.
uint64_t MemberSectors(const _RAID_PORT_MEMBER &member, _XQInterfaceType interface, uint32_t sectorSize);

// A standby timer as people read it: "30 min", or "off" for 0; long: "30 minutes", "off (never stands by)".
std::string StandbyText(uint64_t minutes, bool brief);

// The aux byte a disk port gives a member or a spare made of it.
inline uint8_t DiskPortAux(const _DISK_PORT &disk) { return disk.SATAPortByte; }
// The capacity asked for when the controller should size a new volume itself.
inline constexpr uint32_t kWholeMembers = 0;

}  // namespace xqraid
