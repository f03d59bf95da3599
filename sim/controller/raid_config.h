// The controller's own rules for its RAID set-up: the codes its configuration and modify requests
// carry, the states it gives disk ports, RAID ports and volume members, and the pace of a rebuild.
// These are the controller's side of the protocol, written down independently of the library.
#pragma once

#include <cstdint>

namespace xqsim {

// Action codes of a member action entry.
inline constexpr uint8_t kCreateMember = 0xF4;         // a member of a new volume
inline constexpr uint8_t kCreateModeOneMember = 0xB5;  // a member of a new volume in mode 1
inline constexpr uint8_t kCreateTypeTwoMember = 0x04;  // a type-2 member: the new volume's spare
inline constexpr uint8_t kOtherPort = 0x90;            // a disk the request leaves as it is
inline constexpr uint8_t kDeleteMirrorMember = 0x98;   // a member of a level-4 volume or a two-disk mirror
inline constexpr uint8_t kDeleteMember = 0xD8;         // a member of any other volume
inline constexpr uint8_t kDeleteModeOneMember = 0x99;  // a member of a mode-1 volume
inline constexpr uint8_t kAddSpare = 0x92;
inline constexpr uint8_t kAddSpareTypeOne = 0x93;
inline constexpr uint8_t kRemoveSpare = 0xC8;
inline constexpr uint8_t kRemoveSpareTypeOne = 0xC9;

// Roles an entry must carry with its action.
inline constexpr uint16_t kRoleOrdinary = 0;
inline constexpr uint16_t kRoleModeOne = 1;
inline constexpr uint16_t kRoleSpareDisk = 2;
inline constexpr uint16_t kRoleSpareTypeOneDisk = 3;
inline constexpr uint8_t kSpareSlot = 15;

// What a member disk gives a volume: its capacity less the controller's metadata at its end, in whole
// units of 32 MiB.
inline constexpr uint64_t kMemberMetadataBytes = 1u << 20;
inline constexpr uint64_t kMemberUnitBytes = 32u << 20;

// The name of a volume created without a page name. An NVMe controller keeps 16 characters of a
// volume's model, a SATA controller 40.
inline constexpr const char *kSataVolumeName = "XQSIM RAID Volume";
inline constexpr const char *kNvmeVolumeName = "XQSIM NVMe RAID";

// Disk port states (port block byte 72).
inline constexpr uint8_t kPortEmpty = 0;
inline constexpr uint8_t kPortFree = 1;
inline constexpr uint8_t kPortMember = 2;
inline constexpr uint8_t kPortSpare = 3;
inline constexpr uint8_t kPortFailed = 4;

// Volume states: the low seven bits of a RAID port's state word. Bit 7 and the high byte are kept
// as the machine description sets them.
inline constexpr uint16_t kVolumeStateMask = 0x007F;
inline constexpr uint16_t kVolumeNormal = 1;
inline constexpr uint16_t kVolumeDegraded = 2;
inline constexpr uint16_t kVolumeRebuilding = 3;
inline constexpr uint16_t kVolumeFailed = 4;

// Member states (member block byte 7).
inline constexpr uint8_t kMemberOnline = 0;
inline constexpr uint8_t kMemberFailed = 1;
inline constexpr uint8_t kMemberRebuilding = 2;

// Level codes the controller builds, and the mode-1 bit of a volume's flag word.
inline constexpr uint8_t kLevelStripe = 0;
inline constexpr uint8_t kLevelMirror = 1;
inline constexpr uint8_t kLevelSpan = 4;
inline constexpr uint8_t kLevelParity = 5;
inline constexpr uint16_t kFlagModeOne = 0x0001;

// The modify request's settings.
inline constexpr uint8_t kModifyRebuildCount = 4;
inline constexpr uint8_t kModifyStandby = 8;

// The rebuild count a new volume starts with (the middle of each chip's range).
inline constexpr uint32_t kDefaultRebuildCountSata = 0x1000;
inline constexpr uint32_t kDefaultRebuildCountNvme = 0x8000;

// Rebuilt sectors per simulated second. A SATA chip's count is a pause between rebuild steps (the
// smaller, the faster), an NVMe chip's count the size of one step (the larger, the faster); both
// ranges run from about 2^20 to 2^24 sectors a second. A count of 0 holds the rebuild.
inline constexpr uint64_t RebuildSectorsPerSecond(bool sata, uint32_t count) {
    if (count == 0) {
        return 0;
    }
    return sata ? (1ull << 34) / count : static_cast<uint64_t>(count) * 256u;
}

}  // namespace xqsim
