// The changes to volumes and spares, the rebuild priority and the standby timer, as both the tool's
// commands and the service make them: each checks its arguments, asks the controller, saves a simulated
// state and answers with the controller as it is afterwards.
#include <algorithm>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "changes.h"
#include "meanings.h"
#include "names.h"
#include "print.h"

namespace xqraid {

namespace {

// The highest rebuild priority level, as the library converts levels: the last that gives a count.
uint8_t MostPriorityLevel() {
    // Starts at 1 without asking about it and stops at 255, so level + 1 never wraps to 0. If
    // levels 2 to 4 gave a nonzero count and 5 gave 0, the result would be 4.
    uint8_t level = 1;
    while (level < UINT8_MAX && Level2CountSATA(static_cast<uint8_t>(level + 1)) != 0) ++level;
    return level;
}

// An empty name passes, since VolumeNameProblem finds nothing in it. The refused name is escaped
// in the message because it may hold the very control bytes it is refused for.
void CheckVolumeName(const std::string &name) {
    const std::string problem = VolumeNameProblem(name);
    if (!problem.empty()) Fail(kExitUsage, fmt::format("--name '{}': {}", Escaped(name), problem));
}

// What a disk port holds, in the words of a refusal: "a member of RAID port 0", "a spare", "free".
std::string DiskUse(const _CONTROLLER &record, uint8_t port) {
    const _DISK_PORT &disk = record.DiskPort[port];
    // The disk's own state does not say which volume holds it, so the members of the volumes
    // present are searched. When none lists the port, the switch below still answers "a member of
    // a volume".
    if (disk.PortState == XQ_DISK_MEMBER)
        for (uint8_t r = 0; r < kRaidPorts; ++r) {
            if (!VolumePresent(record.RAIDPort[r])) continue;
            for (const _RAID_PORT_MEMBER &member : record.RAIDPort[r].Member)
                if (MemberUsed(member) && MemberPort(member) == port) return fmt::format("a member of RAID port {}", r);
        }
    switch (disk.PortState) {
    case XQ_DISK_FREE: return "free";
    case XQ_DISK_MEMBER: return "a member of a volume";
    case XQ_DISK_SPARE: return "a spare";
    case XQ_DISK_FAILED: return "failed";
    default: return DiskStateName(disk.PortState);
    }
}

// The disk ports named, each once and each holding a disk in the state the command needs (free for a
// new volume or spare, a spare for one to remove), so that the controller is not asked for what it
// would refuse with a bare status.
std::vector<uint8_t> DiskPorts(const std::vector<std::string> &texts, const Found &controller, uint8_t needed) {
    // Keeps the order in which the ports were named: CreateVolume makes the k-th port the k-th
    // member and later finds the new volume by the first. An empty list gives an empty result, not
    // a refusal.
    std::vector<uint8_t> ports;
    for (const std::string &text : texts) {
        const uint8_t port = DiskPortArgument(text);
        // Compares the parsed numbers, not the texts, so "1" and "01" count as the same port.
        if (std::find(ports.begin(), ports.end(), port) != ports.end())
            Fail(kExitUsage, fmt::format("disk port {}: named twice", port));
        const _DISK_PORT &disk = controller.record.DiskPort[port];
        // Presence is tested before the state, so that an empty port is refused as having no disk,
        // whatever its state field holds.
        if (!DiskPresent(disk)) Fail(kExitUsage, fmt::format("disk port {} of {}: no disk", port, controller.Name()));
        if (disk.PortState != needed)
            Fail(kExitUsage,
                 fmt::format("disk port {} of {}: {}, not {}", port, controller.Name(),
                             DiskUse(controller.record, port), needed == XQ_DISK_SPARE ? "a spare" : "free"));
        ports.push_back(port);
    }
    return ports;
}

// The level asked for, by name or by number. The number 4 is refused: this controller's level 4 is a
// span, where a user of mdadm would expect parity from "4".
const LevelInfo &LevelArgument(const std::string &text) {
    if (const LevelInfo *level = LevelByName(text)) return *level;
    if (text == "4")
        Fail(kExitUsage,
             "--level 4: this controller's level 4 is a span of the disks without parity; say --level span");
    Fail(kExitUsage, fmt::format("--level {}: not a level this controller builds ({})", text, BuildableLevelNames()));
}

}  // namespace

// What the arguments alone can decide is mostly checked before Resolve, and what depends on the
// controller after it. No change is asked of the controller until XQCreateRAID, so a refusal by
// one of these checks leaves its volumes as they were.
Changed CreateVolume(Session &session, const CreateArgs &args) {
    const LevelInfo &levelInfo = LevelArgument(args.level);
    const uint8_t level = levelInfo.code;
    const uint8_t mode = static_cast<uint8_t>(NumberArgument(args.mode, 1, "--mode"));
    CheckVolumeName(args.name);
    // Besides refusing an empty list, this bound keeps k below kMostVolumeMembers in the loop that
    // fills the member arrays.
    if (args.ports.empty() || args.ports.size() > kMostVolumeMembers)
        Fail(kExitUsage, fmt::format("--ports: a volume has 1 to {} member disks", kMostVolumeMembers));
    const Found controller = session.Resolve(args.controller);
    const bool nvme = controller.record.InterfaceType == INTERFACE_NVME;
    if (nvme && !args.name.empty()) Fail(kExitUsage, "--name: an NVMe controller does not take volume names");
    if (!levelInfo.Takes(args.ports.size()))
        Fail(kExitUsage,
             fmt::format("--ports {}: {} needs {}", fmt::join(args.ports, ","), levelInfo.name, levelInfo.members));
    const std::vector<uint8_t> ports = DiskPorts(args.ports, controller, XQ_DISK_FREE);

    _RAID_VOLUME volume;
    // Member slots past MemberCount have to read as 0, and the name copied below relies on the
    // zero bytes behind it.
    std::memset(&volume, 0, sizeof(volume));
    volume.RAIDLevel = level;
    volume.RAIDMode = mode;
    volume.MemberCount = static_cast<uint8_t>(ports.size());
    // The member arrays run in parallel, so index k must mean the same disk in each. Ports given
    // as 3,1 put port 3 with its capacity in slot 0 and port 1 in slot 1.
    for (size_t k = 0; k < ports.size(); ++k) {
        const _DISK_PORT &disk = controller.record.DiskPort[ports[k]];
        volume.MemberPort[k] = ports[k];
        volume.MemberCapacityHigh[k] = disk.CapacityHigh;
        volume.MemberPortAux[k] = DiskPortAux(disk);
    }
    volume.CapacityHigh = volume.CapacityLow = kWholeMembers;
    // Copies no terminating zero: a shorter name ends at the zeros that memset left.
    // CheckVolumeName above limits the copy to kPageNameBytes.
    std::memcpy(volume.PageName, args.name.data(), args.name.size());

    // The call gets a copy, so whatever it writes there leaves controller as it was read before
    // the change.
    _CONTROLLER record = controller.record;
    session.Check(XQCreateRAID(controller.index, 1, &volume, &record),
                  fmt::format("create {} volume on {}", LevelName(level), controller.Name()));
    session.SaveState();
    const Found after = session.Refresh(controller);
    // The volume made is the one that holds the first member now and did not before.
    int made = -1;
    // ports[0] was free when DiskPorts checked it, which is why a volume that lists it now is
    // taken for the new one. If none does, made stays -1, and the JSON gives "created" as null.
    for (uint8_t r = 0; r < kRaidPorts; ++r) {
        if (!VolumePresent(after.record.RAIDPort[r])) continue;
        for (const _RAID_PORT_MEMBER &member : after.record.RAIDPort[r].Member)
            if (MemberUsed(member) && MemberPort(member) == ports[0]) made = r;
    }
    Changed changed{after, made, ports, level, Json(), ""};
    Json volumes = ToJson(MakeVolumeViews(after));
    for (Json &each : volumes) each["created"] = each["raid_port"] == made;
    changed.json =
        Json{{"controller", after.Name()}, {"created", made < 0 ? Json() : Json(made)}, {"volumes", volumes}};
    return changed;
}

Changed DeleteVolumes(Session &session, const DeleteArgs &args, const Confirmation &confirm) {
    std::vector<uint8_t> raidPorts;
    // The port texts are parsed and compared before Resolve, so a bad or repeated one is refused
    // without looking for the controller.
    for (const std::string &text : args.raidPorts) {
        const uint8_t raidPort = RaidPortArgument(text);
        if (std::find(raidPorts.begin(), raidPorts.end(), raidPort) != raidPorts.end())
            Fail(kExitUsage, fmt::format("RAID port {}: named twice", raidPort));
        raidPorts.push_back(raidPort);
    }
    const Found controller = session.Resolve(args.controller);
    std::vector<_RAID_VOLUME> volumes;
    // Each volume as the person knows it, so that the question names what is lost.
    std::vector<std::string> named;
    // The descriptors and descriptions of all volumes are built before the question is asked, so
    // one port without a volume refuses the whole request and nothing is deleted.
    for (uint8_t raidPort : raidPorts) {
        const _RAID_PORT &port = controller.record.RAIDPort[raidPort];
        if (!VolumePresent(port))
            Fail(kExitUsage, fmt::format("RAID port {} of {}: no volume", raidPort, controller.Name()));
        const VolumeView view =
            MakeVolumeView(port, raidPort, controller.record.InterfaceType, controller.record.SectorSize);
        // With one port the description carries no number, since the question already names the
        // port. With several, each begins with its own, such as "0: " and "2: ".
        named.push_back(fmt::format("{}{} \"{}\", {}", raidPorts.size() == 1 ? "" : fmt::format("{}: ", raidPort),
                                    view.level, Escaped(view.model), HumanBytes(view.bytes)));
        _RAID_VOLUME volume;
        std::memset(&volume, 0, sizeof(volume));
        volume.RAIDLevel = port.RAIDLevel;
        volume.RAIDMode = port.RAIDMode;
        for (const _RAID_PORT_MEMBER &member : port.Member) {
            if (!MemberUsed(member)) continue;
            // MemberCount is both the count so far and the next free slot, so the used members end
            // up packed: used slots 0 and 2 of the port become members 0 and 1 of the descriptor.
            const uint8_t k = volume.MemberCount++;
            volume.MemberPort[k] = MemberPort(member);
            volume.MemberCapacityHigh[k] = member.CapacityHigh;
            volume.MemberPortAux[k] = MemberPortAux(member);
            volume.MemberValue[k] = member.MemberValue;
        }
        volumes.push_back(volume);
    }
    // Confirmation refuses by throwing, so returning from it is the consent to go on, and it has
    // to come before XQDeleteRAID. It must be set, since calling an empty std::function throws
    // std::bad_function_call.
    confirm(fmt::format("delete RAID port{} {} of {} ({}; {} data is lost)", raidPorts.size() == 1 ? "" : "s",
                        fmt::join(raidPorts, ","), controller.Name(), fmt::join(named, "; "),
                        raidPorts.size() == 1 ? "its" : "their"));
    _CONTROLLER record = controller.record;
    // All the volumes go in a single call with one status, so the failure text names the whole
    // list and not one port.
    session.Check(XQDeleteRAID(controller.index, static_cast<uint8_t>(volumes.size()), volumes.data(), &record),
                  fmt::format("delete RAID port {} of {}", fmt::join(raidPorts, ","), controller.Name()));
    session.SaveState();
    const Found after = session.Refresh(controller);
    Changed changed{after, -1, raidPorts, 0, Json(), ""};
    changed.json =
        Json{{"controller", after.Name()}, {"deleted", raidPorts}, {"volumes", ToJson(MakeVolumeViews(after))}};
    return changed;
}

Changed ChangeSpares(Session &session, const SpareArgs &args, const Confirmation &confirm) {
    const Found controller = session.Resolve(args.controller);
    uint8_t volumeNumber = 0;
    if (!args.volume.empty()) {
        volumeNumber = RaidPortArgument(args.volume);
    } else {
        std::vector<uint8_t> present;
        for (uint8_t r = 0; r < kRaidPorts; ++r)
            if (VolumePresent(controller.record.RAIDPort[r])) present.push_back(r);
        // No volume is refused as well as two or more, since neither leaves one to choose. With a
        // single volume on RAID port 3, present is {3} and volumeNumber becomes 3.
        if (present.size() != 1)
            Fail(kExitUsage, fmt::format("spare: {} has {} volumes; name the one the spares serve with --volume RPORT",
                                         controller.Name(), present.size()));
        volumeNumber = present[0];
    }
    // Needed for a RAID port named by the caller, which RaidPortArgument checks for its range
    // only.
    if (!VolumePresent(controller.record.RAIDPort[volumeNumber]))
        Fail(kExitUsage, fmt::format("RAID port {} of {}: no volume", volumeNumber, controller.Name()));
    const std::vector<uint8_t> ports = DiskPorts(args.ports, controller, args.add ? XQ_DISK_FREE : XQ_DISK_SPARE);
    std::vector<_SPARE_DISK> spares;
    for (uint8_t port : ports) {
        const _DISK_PORT &disk = controller.record.DiskPort[port];
        _SPARE_DISK spare;
        std::memset(&spare, 0, sizeof(spare));
        spare.Port = port;
        spare.PortAux = DiskPortAux(disk);
        spare.CapacityHigh = disk.CapacityHigh;
        spares.push_back(spare);
    }
    // One text serves as the question before a deletion, as the description of a failure and as
    // Changed::what, so all three name the same ports and volume.
    const std::string what =
        fmt::format("{} spare disk port {} {} volume {} of {}", args.add ? "add" : "delete", fmt::join(ports, ","),
                    args.add ? "to" : "from", volumeNumber, controller.Name());
    // Adding a spare asks nothing, so confirm is not called on that path.
    if (!args.add) confirm(what);
    const uint8_t count = static_cast<uint8_t>(spares.size());
    session.Check(args.add ? XQAddSpareDisk(controller.index, count, volumeNumber, spares.data())
                           : XQDeleteSpareDisk(controller.index, count, volumeNumber, spares.data()),
                  what);
    session.SaveState();
    const Found after = session.Refresh(controller);
    // Built from after, so that the disks show the state the change left them in and not the one
    // DiskPorts checked.
    Json disks = Json::array();
    for (uint8_t port : ports)
        disks.push_back(ToJson(MakeDiskView(after.record.DiskPort[port], port, after.record.InterfaceType)));
    Changed changed{after, volumeNumber, ports, 0, Json(), ""};
    changed.json = Json{{"controller", after.Name()}, {"volume", volumeNumber}, {"disks", disks}};
    changed.what = what;
    return changed;
}

// Bytes from 0x80 up are refused whichever way char is signed: as signed values they are negative
// and so below 0x20, as unsigned ones they are above 0x7E. An empty name is no problem here.
std::string VolumeNameProblem(const std::string &name) {
    // The controller keeps a volume's name as a disk page name: up to 32 bytes of printable ASCII (a
    // zero byte would end it, and anything else would come back in tables and monitor lines as it was
    // sent).
    for (char c : name)
        if (c < 0x20 || c > 0x7E)
            return fmt::format(
                "the controller keeps only printable ASCII (letters, digits, spaces and punctuation), "
                "up to {} characters",
                kPageNameBytes);
    // Each byte is one ASCII character by now, so size() is also the character count. A name of
    // exactly kPageNameBytes passes.
    if (name.size() > kPageNameBytes)
        return fmt::format("{} characters, longer than the {} the controller keeps", name.size(), kPageNameBytes);
    return "";
}

Json ChangeRebuildPriority(Session &session, const PriorityArgs &args) {
    const uint8_t raidPort = RaidPortArgument(args.raidPort);
    // MostPriorityLevel is at most 255, so the later cast to uint8_t loses nothing.
    const uint64_t level = NumberArgument(args.level, 1, MostPriorityLevel(), "rebuild priority level");
    const Found controller = session.Resolve(args.controller);
    if (!VolumePresent(controller.record.RAIDPort[raidPort]))
        Fail(kExitUsage, fmt::format("RAID port {} of {}: no volume", raidPort, controller.Name()));
    session.Check(XQSetRebuildPriority(controller.index, raidPort, static_cast<uint8_t>(level)),
                  fmt::format("rebuild priority of RAID port {} of {}", raidPort, controller.Name()));
    session.SaveState();
    return Json{{"controller", controller.Name()}, {"raid_port", raidPort}, {"rebuild_priority", level}};
}

Json ChangeStandbyTimer(Session &session, const StandbyArgs &args) {
    const uint8_t raidPort = RaidPortArgument(args.raidPort);
    // Unlike in ChangeRebuildPriority, the controller is resolved before the number is checked,
    // because the range depends on its interface.
    const Found controller = session.Resolve(args.controller);
    const uint64_t value = NumberArgument(args.value, MostStandbyValue(controller.record),
                                          fmt::format("standby minutes for {}", controller.Name()));
    if (!VolumePresent(controller.record.RAIDPort[raidPort]))
        Fail(kExitUsage, fmt::format("RAID port {} of {}: no volume", raidPort, controller.Name()));
    session.Check(XQSetStandbyTimer(controller.index, raidPort, static_cast<uint32_t>(value)),
                  fmt::format("standby timer of RAID port {} of {}", raidPort, controller.Name()));
    session.SaveState();
    return Json{{"controller", controller.Name()}, {"raid_port", raidPort}, {"standby_timer", value}};
}

// The division gives 429496729 for NVMe: ten times that is 4294967290, which still fits in 32
// bits, while 429496730 would give 4294967300 and not fit. Both limits also fit the uint32_t that
// ChangeStandbyTimer casts to.
uint64_t MostStandbyValue(const _CONTROLLER &record) {
    // A SATA controller carries the value in 16 bits, an NVMe controller ten times the value in 32.
    return record.InterfaceType == INTERFACE_NVME ? 0xFFFFFFFFull / 10 : 0xFFFF;
}

}  // namespace xqraid
