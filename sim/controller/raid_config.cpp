// The controller's RAID set-up commands: disk page names, configuration requests (volumes created and
// deleted, spares added and removed) and the modify request, and the rebuilds that follow a failed
// member. A configuration request is judged as a whole: it is applied to a copy of the disks and
// volumes, and only a request whose every entry the controller can honour changes anything.
#include <algorithm>
#include <cstdio>

#include "codehelp.h"
#include "controller.h"
#include "raid_config.h"

namespace xqsim {

namespace {

constexpr uint32_t kEntryBase = 16;
constexpr uint32_t kEntrySize = 16;
constexpr uint32_t kEntryCount = 16;
constexpr uint32_t kDescriptorBase = 336;
constexpr uint32_t kDescriptorSize = 32;
constexpr uint32_t kDescriptorCount = 5;
constexpr uint32_t kPageNameLength = 32;
constexpr uint64_t kNanosecondsPerSecond = 1000000000ull;

// One member action entry as this controller reads it. The eight bytes at entry offset 8 are the
// member value and capacity on a SATA chip and a 64-bit capacity on an NVMe chip; the controller
// sizes volumes from its own disks, so only the SATA member value is kept.
struct Entry {
    uint8_t action;
    uint8_t volume;
    uint8_t slot;
    uint8_t port;
    uint8_t portAux;
    uint16_t role;
    uint32_t value;
};

struct Descriptor {
    uint8_t valid;
    uint8_t level;
    uint8_t memberCount;
    uint8_t modeFlag;
    uint8_t firstPort;
    uint16_t flags;
    uint64_t capacity;
    uint32_t param1;
    uint32_t param2;
};

Entry ReadEntry(const uint8_t *request, uint32_t i, bool sata) {
    const uint8_t *p = request + kEntryBase + kEntrySize * i;
    return {p[0], p[1], p[2], p[4], p[5], LEDataToWORD(p + 6), sata ? LEDataToDWORD(p + 8) : 0};
}

Descriptor ReadDescriptor(const uint8_t *request, uint32_t d, bool sata) {
    const uint8_t *p = request + kDescriptorBase + kDescriptorSize * d;
    const uint64_t capacity =
        sata ? (static_cast<uint64_t>(LEDataToDWORD(p + 12)) << 16) + LEDataToDWORD(p + 8) : LEDataToDWORD64(p + 8);
    return {p[0], p[1], p[2], p[3], p[4], LEDataToWORD(p + 6), capacity, LEDataToDWORD(p + 24), LEDataToDWORD(p + 28)};
}

bool IsCreation(uint8_t action) {
    return action == kCreateMember || action == kCreateModeOneMember || action == kCreateTypeTwoMember;
}
bool IsDeletion(uint8_t action) {
    return action == kDeleteMirrorMember || action == kDeleteMember || action == kDeleteModeOneMember;
}

// The role and member slot every action must come with; false for an action this controller lacks.
bool EntryIsConsistent(const Entry &entry) {
    switch (entry.action) {
    case kCreateMember: return entry.role == kRoleOrdinary && entry.slot < kDiskPortCount;
    case kCreateModeOneMember:
        return entry.role == kRoleModeOne && (entry.slot < kDiskPortCount || entry.slot == kSpareSlot);
    case kCreateTypeTwoMember: return entry.role == kRoleSpareDisk && entry.slot == kSpareSlot;
    case kOtherPort: return true;
    case kDeleteMirrorMember:
    case kDeleteMember:
    case kDeleteModeOneMember: return entry.role == kRoleOrdinary && entry.slot < kDiskPortCount;
    case kAddSpare:
    case kRemoveSpare: return entry.role == kRoleSpareDisk && entry.slot == kSpareSlot;
    case kAddSpareTypeOne:
    case kRemoveSpareTypeOne: return entry.role == kRoleSpareTypeOneDisk && entry.slot == kSpareSlot;
    default: return false;
    }
}

void SetVolumeState(Volume &volume, uint16_t state) {
    volume.stateWord = static_cast<uint16_t>((volume.stateWord & ~kVolumeStateMask) | state);
}
uint16_t VolumeState(const Volume &volume) { return volume.stateWord & kVolumeStateMask; }

bool Redundant(uint8_t level) { return level == kLevelMirror || level == kLevelParity; }

size_t UsedMembers(const Volume &volume) {
    return static_cast<size_t>(
        std::count_if(volume.members.begin(), volume.members.end(), [](const VolumeMember &m) { return m.used; }));
}

// The action a deletion of this volume must carry for each of its members.
uint8_t DeletionActionOf(const Volume &volume) {
    if (volume.flagWord & kFlagModeOne) {
        return kDeleteModeOneMember;
    }
    if (volume.levelCode == kLevelSpan || (volume.levelCode == kLevelMirror && UsedMembers(volume) == 2)) {
        return kDeleteMirrorMember;
    }
    return kDeleteMember;
}

// The data capacity of a level built from members of the given sizes; false when the level is not
// one this controller builds or the member count cannot carry it.
bool LevelCapacity(uint8_t level, const std::vector<uint64_t> &sizes, uint64_t *capacity) {
    const uint64_t n = sizes.size();
    if (n == 0) {
        return false;
    }
    const uint64_t smallest = *std::min_element(sizes.begin(), sizes.end());
    uint64_t total = 0;
    for (uint64_t size : sizes) {
        total += size;
    }
    switch (level) {
    case kLevelStripe: *capacity = n * smallest; return n >= 2;
    case kLevelMirror: *capacity = n / 2 * smallest; return n == 2 || (n >= 4 && n % 2 == 0);
    case kLevelSpan: *capacity = total; return true;
    case kLevelParity: *capacity = (n - 1) * smallest; return n >= 3;
    default: return false;
    }
}

// A degraded volume with a spare gives the spare the failed member's place and starts rebuilding it.
void TakeSpare(Volume &volume, std::array<Disk, kDiskPortCount> &disks) {
    if (!volume.present || VolumeState(volume) != kVolumeDegraded || volume.spares.empty()) {
        return;
    }
    for (VolumeMember &member : volume.members) {
        if (member.used && member.byte7 == kMemberFailed) {
            const VolumeSpare spare = volume.spares.front();
            volume.spares.erase(volume.spares.begin());
            member.byte0 = spare.port;
            member.byte7 = kMemberRebuilding;
            disks[spare.port].portState = kPortMember;
            SetVolumeState(volume, kVolumeRebuilding);
            volume.rebuiltSectors = 0;
            volume.rebuildCarry = 0;
            return;
        }
    }
}

// What one configuration request changes, worked out on copies of the controller's state.
class ConfigRequest {
public:
    ConfigRequest(const Controller &controller, const uint8_t *request)
        : m_Sata(controller.Interface() == INTERFACE_SATA),
          m_SectorSize(controller.sectorSize),
          m_Disks(controller.disks),
          m_Volumes(controller.volumes),
          m_RebuildCount(m_Sata ? kDefaultRebuildCountSata : kDefaultRebuildCountNvme),
          m_NextSerial(controller.volumesCreated) {
        for (uint32_t i = 0; i < kEntryCount; ++i) {
            const Entry entry = ReadEntry(request, i, m_Sata);
            if (entry.action != 0) {
                m_Entries.push_back(entry);
            }
        }
        for (uint32_t d = 0; d < kDescriptorCount; ++d) {
            m_Descriptors[d] = ReadDescriptor(request, d, m_Sata);
        }
    }

    // Works the request out in the controller's order: deletions, spare removals, creations, spare
    // additions, and last the disks the request only names. Returns the status of the answer.
    uint8_t Apply() {
        for (const Entry &entry : m_Entries) {
            if (!EntryIsConsistent(entry)) {
                return kStatusBadRequest;
            }
            if (entry.port >= kDiskPortCount) {
                return kStatusBadPort;
            }
        }
        uint8_t status = kStatusDone;
        for (uint8_t volume = 0; volume < kRaidPortCount && status == kStatusDone; ++volume) {
            status = Delete(volume);
        }
        for (const Entry &entry : m_Entries) {
            if (status == kStatusDone && (entry.action == kRemoveSpare || entry.action == kRemoveSpareTypeOne)) {
                status = RemoveSpare(entry);
            }
        }
        for (const Entry &entry : m_Entries) {
            if (status == kStatusDone && IsCreation(entry.action) &&
                (entry.volume >= kDescriptorCount || m_Descriptors[entry.volume].valid == 0)) {
                status = kStatusBadRequest;
            }
        }
        for (uint8_t d = 0; d < kDescriptorCount && status == kStatusDone; ++d) {
            if (m_Descriptors[d].valid != 0) {
                status = Create(d);
            }
        }
        for (const Entry &entry : m_Entries) {
            if (status == kStatusDone && (entry.action == kAddSpare || entry.action == kAddSpareTypeOne)) {
                status = AddSpare(entry);
            }
            if (status == kStatusDone && entry.action == kOtherPort && m_Disks[entry.port].kind == DiskKind::None) {
                status = kStatusPortUnavailable;
            }
        }
        return status;
    }

    // Puts the worked-out state into the controller.
    void Commit(Controller &controller) {
        for (Volume &volume : m_Volumes) {
            TakeSpare(volume, m_Disks);
        }
        controller.disks = m_Disks;
        controller.volumes = m_Volumes;
        controller.volumesCreated = m_NextSerial;
        if (m_Configured && !controller.keepChipId) {
            controller.chipId = 1;
        }
    }

private:
    // The entries of one volume of the request that deletion actions name: the present volume whose
    // members are exactly these ports in these slots.
    uint8_t Delete(uint8_t number) {
        std::vector<Entry> group;
        for (const Entry &entry : m_Entries) {
            if (IsDeletion(entry.action) && entry.volume == number) {
                group.push_back(entry);
            }
        }
        if (group.empty()) {
            return kStatusDone;
        }
        for (Volume &volume : m_Volumes) {
            if (!volume.present || UsedMembers(volume) != group.size()) {
                continue;
            }
            const bool same = std::all_of(group.begin(), group.end(), [&](const Entry &entry) {
                const VolumeMember &member = volume.members[entry.slot];
                return member.used && member.byte0 == entry.port;
            });
            if (!same) {
                continue;
            }
            const uint8_t action = DeletionActionOf(volume);
            if (!std::all_of(group.begin(), group.end(), [&](const Entry &entry) { return entry.action == action; })) {
                return kStatusBadRequest;
            }
            for (const VolumeMember &member : volume.members) {
                if (member.used) {
                    Release(member.byte0);
                }
            }
            for (const VolumeSpare &spare : volume.spares) {
                Release(spare.port);
            }
            volume = Volume{};
            m_Configured = true;
            return kStatusDone;
        }
        return kStatusNoVolume;
    }

    // A disk that leaves its volume is free again, with its page wiped; a failed disk stays failed.
    void Release(uint8_t port) {
        if (port >= kDiskPortCount || m_Disks[port].kind == DiskKind::None) {
            return;
        }
        Disk &disk = m_Disks[port];
        if (disk.portState != kPortFailed) {
            disk.portState = kPortFree;
        }
        disk.pageName.clear();
    }

    Volume *VolumeNumbered(uint8_t number) {
        return number < kRaidPortCount && m_Volumes[number].present ? &m_Volumes[number] : nullptr;
    }

    uint8_t RemoveSpare(const Entry &entry) {
        Volume *volume = VolumeNumbered(entry.volume);
        if (volume == nullptr) {
            return kStatusNoVolume;
        }
        const VolumeSpare wanted{entry.port, static_cast<uint8_t>(entry.action == kRemoveSpareTypeOne ? 1 : 0)};
        auto it = std::find(volume->spares.begin(), volume->spares.end(), wanted);
        if (it == volume->spares.end()) {
            return kStatusPortUnavailable;
        }
        volume->spares.erase(it);
        Release(entry.port);
        return kStatusDone;
    }

    uint8_t AddSpare(const Entry &entry) {
        Volume *volume = VolumeNumbered(entry.volume);
        if (volume == nullptr) {
            return kStatusNoVolume;
        }
        Disk &disk = m_Disks[entry.port];
        if (disk.kind == DiskKind::None || disk.portState != kPortFree) {
            return kStatusPortUnavailable;
        }
        disk.portState = kPortSpare;
        volume->spares.push_back({entry.port, static_cast<uint8_t>(entry.action == kAddSpareTypeOne ? 1 : 0)});
        return kStatusDone;
    }

    // What a disk holds for a volume, in sectors of the presented drive: the controller keeps its
    // metadata in the disk's last kMemberMetadataBytes and gives a volume whole units of 32 MiB, the
    // unit in which a SATA controller reports its members, so that a volume never reports more than
    // its members do.
    uint64_t MemberSectors(const Disk &disk) const {
        const uint64_t bytes = disk.capacitySectors * disk.sectorSize;
        const uint64_t usable = bytes > kMemberMetadataBytes ? bytes - kMemberMetadataBytes : 0;
        return usable / kMemberUnitBytes * kMemberUnitBytes / m_SectorSize;
    }

    uint8_t Create(uint8_t number) {
        const Descriptor &descriptor = m_Descriptors[number];
        std::vector<Entry> entries;
        for (const Entry &entry : m_Entries) {
            if (IsCreation(entry.action) && entry.volume == number) {
                entries.push_back(entry);
            }
        }
        if (entries.size() != descriptor.memberCount) {
            return kStatusBadRequest;
        }
        const bool modeOne = descriptor.modeFlag == 1;
        std::array<bool, kMemberBlockCount> slotTaken{};
        std::vector<uint64_t> sizes;
        for (const Entry &entry : entries) {
            if ((entry.action == kCreateModeOneMember) != modeOne) {
                return kStatusBadRequest;
            }
            const Disk &disk = m_Disks[entry.port];
            if (disk.kind == DiskKind::None || disk.portState != kPortFree) {
                return kStatusPortUnavailable;
            }
            if (entry.slot != kSpareSlot) {
                if (slotTaken[entry.slot]) {
                    return kStatusBadRequest;
                }
                slotTaken[entry.slot] = true;
                sizes.push_back(MemberSectors(disk));
            }
        }
        // A port named twice is a disk that would already be a member.
        for (size_t i = 0; i < entries.size(); ++i) {
            for (size_t j = i + 1; j < entries.size(); ++j) {
                if (entries[i].port == entries[j].port) {
                    return kStatusPortUnavailable;
                }
            }
        }
        uint64_t capacity = 0;
        if (!LevelCapacity(descriptor.level, sizes, &capacity)) {
            return kStatusBadLevel;
        }
        // A disk too small to hold a unit beside the metadata holds nothing for a volume.
        if (capacity == 0) {
            return kStatusNoRoom;
        }
        if (descriptor.capacity > capacity) {
            return kStatusNoRoom;
        }
        auto slot = std::find_if(m_Volumes.begin(), m_Volumes.end(), [](const Volume &v) { return !v.present; });
        if (slot == m_Volumes.end()) {
            return kStatusNoRoom;
        }
        Volume &volume = *slot;
        volume = Volume{};
        volume.present = true;
        const Disk &first = m_Disks[descriptor.firstPort < kDiskPortCount ? descriptor.firstPort : 0];
        volume.model = m_Sata && descriptor.firstPort < kDiskPortCount && !first.pageName.empty() ? first.pageName
                       : m_Sata                                                                   ? kSataVolumeName
                                                                                                  : kNvmeVolumeName;
        // Serials are unique on the controller: one a described or earlier volume carries is passed over.
        std::string serial;
        do {
            char text[21];
            std::snprintf(text, sizeof(text), "XQV%08u", static_cast<unsigned>(++m_NextSerial));
            serial = text;
        } while (std::any_of(m_Volumes.begin(), m_Volumes.end(),
                             [&](const Volume &v) { return v.present && v.serial == serial; }));
        volume.serial = serial;
        volume.capacitySectors = descriptor.capacity != 0 ? descriptor.capacity : capacity;
        SetVolumeState(volume, kVolumeNormal);
        volume.levelCode = descriptor.level;
        volume.flagWord = descriptor.flags;
        volume.valueA = descriptor.param1;
        volume.valueB = descriptor.param2;
        volume.rebuildCount = m_RebuildCount;
        for (const Entry &entry : entries) {
            Disk &disk = m_Disks[entry.port];
            if (entry.slot == kSpareSlot) {
                disk.portState = kPortSpare;
                volume.spares.push_back({entry.port, 0});
                continue;
            }
            VolumeMember &member = volume.members[entry.slot];
            member.used = true;
            member.byte0 = entry.port;
            member.byte4 = m_Sata ? entry.portAux : 0;
            member.byte7 = kMemberOnline;
            member.value = entry.value;
            member.capacitySectors = MemberSectors(disk);
            disk.portState = kPortMember;
        }
        m_Configured = true;
        return kStatusDone;
    }

    bool m_Sata;
    uint32_t m_SectorSize;
    std::array<Disk, kDiskPortCount> m_Disks;
    std::array<Volume, kRaidPortCount> m_Volumes;
    uint32_t m_RebuildCount;
    uint32_t m_NextSerial;
    std::vector<Entry> m_Entries;
    std::array<Descriptor, kDescriptorCount> m_Descriptors{};
    bool m_Configured = false;
};

}  // namespace

uint8_t Controller::SetDiskPageName(const uint8_t *request, uint8_t *) {
    const uint8_t port = request[12];
    if (port >= kDiskPortCount) {
        return kStatusBadPort;
    }
    Disk &disk = disks[port];
    if (disk.kind == DiskKind::None) {
        return kStatusPortUnavailable;
    }
    const uint8_t *name = request + 14;
    disk.pageName.assign(reinterpret_cast<const char *>(name), std::find(name, name + kPageNameLength, 0) - name);
    return kStatusDone;
}

uint8_t Controller::SetRAIDConfig(const uint8_t *request, uint8_t *) {
    ConfigRequest change(*this, request);
    const uint8_t status = change.Apply();
    if (status == kStatusDone) {
        change.Commit(*this);
    }
    return status;
}

uint8_t Controller::RAIDModify(const uint8_t *request, uint8_t *) {
    const uint8_t port = request[12];
    if (port >= kRaidPortCount) {
        return kStatusBadPort;
    }
    Volume &volume = volumes[port];
    if (!volume.present) {
        return kStatusNoVolume;
    }
    const bool sata = Interface() == INTERFACE_SATA;
    switch (request[13]) {
    case kModifyRebuildCount: {
        const uint32_t count = sata ? LEDataToWORD(request + 88) : LEDataToDWORD(request + 88);
        // A count of 0 would hold every rebuild for good.
        if (count == 0) {
            return kStatusBadRequest;
        }
        volume.rebuildCount = count;
        return kStatusDone;
    }
    case kModifyStandby:
        volume.standbyTimer = sata ? LEDataToWORD(request + 90) : LEDataToDWORD(request + 92);
        return kStatusDone;
    default: return kStatusBadRequest;
    }
}

bool Controller::FailMember(uint8_t raidPort, uint8_t slot) {
    if (raidPort >= kRaidPortCount || slot >= kMemberBlockCount || !volumes[raidPort].present) {
        return false;
    }
    Volume &volume = volumes[raidPort];
    VolumeMember &member = volume.members[slot];
    if (!member.used || member.byte7 == kMemberFailed) {
        return false;
    }
    member.byte7 = kMemberFailed;
    if (member.byte0 < kDiskPortCount && disks[member.byte0].kind != DiskKind::None) {
        disks[member.byte0].portState = kPortFailed;
    }
    // A redundant volume survives one member that is not online; anything more loses it.
    const bool othersOnline = std::all_of(volume.members.begin(), volume.members.end(), [&](const VolumeMember &m) {
        return !m.used || &m == &member || m.byte7 == kMemberOnline;
    });
    const bool survives = Redundant(volume.levelCode) && othersOnline && VolumeState(volume) != kVolumeFailed;
    SetVolumeState(volume, survives ? kVolumeDegraded : kVolumeFailed);
    volume.rebuildCarry = 0;
    // A volume that loses a member sounds the alarm, as a controller's buzzer does.
    SoundAlarm();
    TakeSpare(volume, disks);
    return true;
}

void Controller::ReplaceDisk(uint8_t port, Disk disk) {
    if (port >= kDiskPortCount) {
        return;
    }
    if (disk.kind == DiskKind::None) {
        disk.kind = Interface() == INTERFACE_NVME ? DiskKind::Nvme : DiskKind::Sata;
    }
    disk.portState = kPortFree;
    disks[port] = std::move(disk);
    for (Volume &volume : volumes) {
        if (!volume.present || VolumeState(volume) != kVolumeDegraded) {
            continue;
        }
        for (VolumeMember &member : volume.members) {
            if (member.used && member.byte0 == port && member.byte7 == kMemberFailed) {
                member.byte7 = kMemberRebuilding;
                disks[port].portState = kPortMember;
                SetVolumeState(volume, kVolumeRebuilding);
                volume.rebuiltSectors = 0;
                volume.rebuildCarry = 0;
                return;
            }
        }
    }
}

void Controller::AdvanceRebuilds(uint64_t elapsedNanoseconds) {
    __extension__ using Wide = unsigned __int128;
    const bool sata = Interface() == INTERFACE_SATA;
    for (Volume &volume : volumes) {
        if (!volume.present || VolumeState(volume) != kVolumeRebuilding || elapsedNanoseconds == 0) {
            continue;
        }
        const uint32_t count = sata ? static_cast<uint16_t>(volume.rebuildCount) : volume.rebuildCount;
        const Wide work =
            static_cast<Wide>(RebuildSectorsPerSecond(sata, count)) * elapsedNanoseconds + volume.rebuildCarry;
        const Wide sectors = work / kNanosecondsPerSecond;
        volume.rebuildCarry = static_cast<uint64_t>(work % kNanosecondsPerSecond);
        const uint64_t remaining = volume.capacitySectors - std::min(volume.rebuiltSectors, volume.capacitySectors);
        if (sectors < remaining) {
            volume.rebuiltSectors += static_cast<uint64_t>(sectors);
            continue;
        }
        // Done: the volume is whole again, and its progress stays at full until the next rebuild.
        volume.rebuiltSectors = volume.capacitySectors;
        volume.rebuildCarry = 0;
        SetVolumeState(volume, kVolumeNormal);
        for (VolumeMember &member : volume.members) {
            if (member.used && member.byte7 == kMemberRebuilding) {
                member.byte7 = kMemberOnline;
                if (member.byte0 < kDiskPortCount && disks[member.byte0].kind != DiskKind::None) {
                    disks[member.byte0].portState = kPortMember;
                }
            }
        }
    }
}

}  // namespace xqsim
