/*
 * Turns the desired state of each controller into an ordered list of changes, and later carries
 * that list out against the hardware. MakePlan discovers the controllers, pairs them with the ones
 * asked for, and lets a ControllerPlan per pair compare the wanted volumes with a snapshot of the
 * real ones. Both steps append to one shared list of problems, and a single problem refuses the
 * whole plan, so nothing has been changed by then. The order of the list matters: within a
 * controller deletions come first, then each volume's creation before its own spares and settings.
 * CarryOut walks the list in that order, stops at the first failure and writes the outcome into
 * the plan, which ToJson then renders.
 */
#include "apply_plan.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "host.h"
#include "meanings.h"
#include "names.h"
#include "output.h"
#include "views.h"

namespace xqraid {

namespace {

// Levels people ask for that this controller family does not build, with the reason; never mapped
// to another level.
struct MissingLevel {
    // Compared with the text in FILE exactly, letter case included, so a spelling that is not
    // listed here gets the general message of LevelOf instead of the reason.
    std::vector<const char *> names;
    const char *reason;
};

// Looked at only after LevelByName has failed, so an entry here cannot hide a level the controller
// does build.
const MissingLevel kMissingLevels[] = {
    {{"1+0", "10", "raid10", "raid1+0"},
     "the controller has no level 1+0 (its raid1 over 4 or more disks mirrors stripes: ask for level 1 with those "
     "disks if that is what is meant)"},
    {{"5+0", "50", "raid50", "raid5+0"}, "the controller has no level 5+0"},
    {{"6", "raid6"}, "the controller has no level 6 (no double parity)"},
    {{"6+0", "60", "raid60", "raid6+0"}, "the controller has no level 6+0"},
    {{"2", "raid2"}, "the controller has no level 2"},
    {{"3", "raid3"}, "the controller has no level 3"},
    {{"JBOD", "jbod"},
     "the controller has no JBOD level (a disk outside a volume is not presented on its own; span joins disks "
     "into one volume)"},
    {{"4", "raid4"}, "the controller's level 4 is a span of the disks without parity; say span"},
};

// A field of a volume by its name in the tool's form or in Ironic's.
std::string FieldPath(const DesiredVolume &want, const char *tool, const char *ironic) {
    // The path itself tells which form FILE has. "$.controllers[0].volumes[1]" has no
    // "logical_disks" in it and yields "$.controllers[0].volumes[1].level", while a path through
    // logical_disks gets ".raid_level" instead. The form is therefore not passed around
    // separately, and a change to how paths are spelled must be matched here.
    return want.path + "." + (want.path.find("logical_disks") != std::string::npos ? ironic : tool);
}

// The level a volume asks for, or null after adding exactly one problem. Callers must test for
// null, since planning goes on to gather the problems of the other volumes.
const LevelInfo *LevelOf(const DesiredVolume &volume, std::vector<FieldProblem> &problems) {
    if (const LevelInfo *level = LevelByName(volume.level)) return level;
    for (const MissingLevel &missing : kMissingLevels)
        for (const char *name : missing.names)
            if (volume.level == name) {
                problems.push_back(
                    {FieldPath(volume, "level", "raid_level"), fmt::format("{}: {}", volume.level, missing.reason)});
                return nullptr;
            }
    problems.push_back(
        {FieldPath(volume, "level", "raid_level"),
         fmt::format("{}: not a level this controller builds ({})", volume.level, BuildableLevelNames())});
    return nullptr;
}

// fmt prints a uint8_t as a number and not as a character, so ports 4 and 5 give "4,5". The order
// is the caller's: nothing is sorted here.
std::string Ports(const std::vector<uint8_t> &ports) { return fmt::format("{}", fmt::join(ports, ",")); }

// What a member disk gives a volume: the controller keeps 1 MiB at its end for itself and counts what
// is left in whole units of 32 MiB (the unit a SATA controller reports its members in).
uint64_t MemberBytes(uint64_t diskBytes) {
    // A disk of 100 GiB is 102400 MiB; less 1 MiB that is 102399, which holds 3199 whole units of
    // 32 MiB, so the volume gets 102368 MiB of it.
    constexpr uint64_t kKept = 1ull << 20, kUnit = 32ull << 20;
    // The comparison comes first because the subtraction is unsigned and would wrap to a huge size
    // for a disk smaller than what is kept. A disk of up to 32 MiB gives 0 too, as less than one
    // whole unit is left.
    return diskBytes <= kKept ? 0 : (diskBytes - kKept) / kUnit * kUnit;
}

// What a volume of these members holds at the level, as the controller sizes it.
uint64_t LevelBytes(uint8_t level, std::vector<uint64_t> memberBytes) {
    // Without members there is no smallest one to read, and n - 1 below would wrap.
    if (memberBytes.empty()) return 0;
    // Rounding each disk before taking the minimum or the sum matters: the loss is per disk, not
    // once per volume.
    for (uint64_t &bytes : memberBytes) bytes = MemberBytes(bytes);
    const uint64_t smallest = *std::min_element(memberBytes.begin(), memberBytes.end());
    const uint64_t n = memberBytes.size();
    // With three members that give 64, 96 and 128 MiB after rounding, level 0 holds 3 * 64 = 192,
    // level 5 holds 2 * 64 = 128, and the default case, which adds the members up, holds 288.
    switch (level) {
    case 0: return n * smallest;
    // The division comes first and drops the remainder, so four disks hold twice the smallest and
    // three hold it once. A single disk gives 0, which can happen because Make asks for the size
    // even when it has refused the number of disks.
    case 1: return n / 2 * smallest;
    case 5: return (n - 1) * smallest;
    default: {
        uint64_t sum = 0;
        for (uint64_t bytes : memberBytes) sum += bytes;
        return sum;
    }
    }
}

std::string Identity(const Found &found) {
    return ControllerIdentity(FamilyName(found.family), Copy(found.record.ControllerNumber));
}

// The tail of a refusal that lists what the machine does have, so the reader can correct FILE
// without running another command. It has its own wording when discovery came back empty.
std::string FoundList(const std::vector<Found> &found) {
    std::vector<std::string> names;
    for (const Found &each : found)
        names.push_back(fmt::format("{} on {}", Identity(each), FieldText(each.record.DriveName)));
    return names.empty() ? "no controller found" : fmt::format("found {}", fmt::join(names, ", "));
}

// The controllers FILE names, each found once.
std::vector<const Found *> Match(const DesiredState &desired, const std::vector<Found> &found,
                                 std::vector<FieldProblem> &problems) {
    // Runs parallel to desired.controllers, with null where no single controller was found, so
    // MakePlan can use one index for both. The pointers lead into found, which must outlive the
    // result and must not be resized.
    std::vector<const Found *> matched;
    std::map<const Found *, std::string> claimed;
    for (const DesiredController &want : desired.controllers) {
        std::vector<const Found *> candidates;
        for (const Found &each : found) {
            // The number counts only together with its family: number 1 of one family does not
            // match number 1 of another.
            const bool byNumber =
                want.number && want.family == FamilyName(each.family) && each.record.ControllerNumber == *want.number;
            const bool byDrive = !want.drive.empty() && host::SameDrive(want.drive, FieldText(each.record.DriveName));
            // With neither number nor drive given, every controller found becomes a candidate, so
            // the entry resolves only on a machine that has exactly one.
            const bool only = !want.number && want.drive.empty();
            // The condition picks between two rules. When both number and drive are given they
            // must agree on the same controller; otherwise whichever one was given is enough.
            // Joining them with "or" in the first case would accept a drive that belongs to a
            // different controller than the number says.
            if (want.number && !want.drive.empty() ? byNumber && byDrive : byNumber || byDrive || only)
                candidates.push_back(&each);
        }
        const std::string at = want.path + ".controller";
        if (candidates.empty()) {
            problems.push_back({at, fmt::format("no controller {} ({})", want.Label(), FoundList(found))});
        } else if (candidates.size() > 1) {
            problems.push_back({at, want.number || !want.drive.empty()
                                        ? fmt::format("{} names more than one controller ({}): name it by its drive",
                                                      want.Label(), FoundList(found))
                                        : fmt::format("the machine has {} controllers: name the one meant ({})",
                                                      candidates.size(), FoundList(found))});
        } else if (claimed.count(candidates[0])) {
            // The second entry for a controller is the one reported, and the message points back
            // to the path of the first.
            problems.push_back(
                {at, fmt::format("{} is named already at {}", Identity(*candidates[0]), claimed[candidates[0]])});
        } else {
            claimed[candidates[0]] = at;
        }
        // An entry that repeats a controller still gets its pointer, so the problems inside it are
        // told in the same run; the problem recorded above already ensures the plan is refused.
        matched.push_back(candidates.size() == 1 ? candidates[0] : nullptr);
    }
    return matched;
}

// The work out of one controller's part of the plan.
class ControllerPlan {
public:
    // Keeps references to want, found, plan and problems, so the object must not outlive them;
    // MakePlan uses it as a temporary for one call of Work. The view is built once here, and
    // planning compares against that snapshot and not against the effects of changes already
    // planned.
    ControllerPlan(const DesiredController &want, const Found &found, bool prune, Plan &plan,
                   std::vector<FieldProblem> &problems)
        : m_Want(want),
          m_Found(found),
          m_View(MakeControllerView(found)),
          m_Prune(prune),
          m_Plan(plan),
          m_Problems(problems) {}

    // Call it once per object: m_Matched and m_SparePorts grow by one entry per listed volume and
    // are read by that volume's index, so a second run would shift nothing but append stale
    // entries.
    void Work() {
        // Which existing volume each listed one is: the one of exactly its member disks.
        std::vector<std::vector<uint8_t>> members(m_Want.volumes.size());
        std::vector<const LevelInfo *> levels(m_Want.volumes.size());
        for (size_t v = 0; v < m_Want.volumes.size(); ++v) {
            members[v] = ResolveDisks(m_Want.volumes[v].members);
            levels[v] = LevelOf(m_Want.volumes[v], m_Problems);
            // Matching goes by disks alone, so a different level, name or mode on the same disks
            // leads to Keep, which refuses it as a change in place, and not to a new volume.
            m_Matched.push_back(ExistingOf(members[v]));
        }
        for (const VolumeView &volume : m_View.volumes)
            if (std::find(m_Matched.begin(), m_Matched.end(), static_cast<int>(volume.raidPort)) == m_Matched.end())
                m_Unlisted.insert(volume.raidPort);
        // Has to run before the loop that calls Keep and Make, because it also fills m_SparePorts,
        // which Spares reads.
        CheckClaims(members);
        // Counts the volumes that would exist once the plan is done. With two unlisted volumes,
        // one matched and three new, that is six without prune and four with it, since pruned
        // volumes give their RAID ports back.
        size_t staying = m_Prune ? 0 : m_Unlisted.size();
        for (int matched : m_Matched) staying += matched >= 0 ? 1 : 0;
        size_t made = 0;
        for (int matched : m_Matched) made += matched < 0 ? 1 : 0;
        if (staying + made > kRaidPorts)
            m_Problems.push_back(
                {m_Want.path + ".volumes", fmt::format("{} volumes in all, more than the {} RAID ports of {}",
                                                       staying + made, kRaidPorts, Label())});

        // Deletions first, so that their disks are free for what follows.
        for (uint8_t raidPort : m_Unlisted) {
            // The result is not null here: the ports in m_Unlisted were taken from the same
            // volumes VolumeAt searches.
            const VolumeView &volume = *VolumeAt(raidPort);
            // Without prune an unlisted volume leads to a note and not to a change, so leaving a
            // volume out of FILE does not delete it.
            if (!m_Prune) {
                m_Plan.notes.push_back(
                    Json{{"controller", Label()},
                         {"raid_port", raidPort},
                         {"note", fmt::format("RAID port {} ({}) is not in FILE: left alone (apply --prune deletes it)",
                                              raidPort, Describe(volume))}});
                continue;
            }
            PlannedChange change = Base(PlannedChange::kDelete);
            change.raidPort = raidPort;
            change.object = fmt::format("RAID port {}", raidPort);
            change.from = Describe(volume);
            change.to = "-";
            m_Plan.changes.push_back(change);
        }
        // Gathers this controller's creations, spares and settings apart from the plan until the
        // loop is through. Make counts both lists when it numbers a new volume.
        std::vector<PlannedChange> later;
        for (size_t v = 0; v < m_Want.volumes.size(); ++v) {
            const std::string &interface = m_Want.volumes[v].interfaceType;
            if (!interface.empty() && interface != InterfaceName(m_Found.record.InterfaceType))
                m_Problems.push_back({m_Want.volumes[v].path + ".interface_type",
                                      fmt::format("{}: {} is a {} controller", interface, Label(),
                                                  InterfaceName(m_Found.record.InterfaceType))});
            // In both cases the problem is told already. The size test also guards the pairing of
            // ports[k] with want.members[k] in Make: if one of three disks was not found, the
            // remaining two ports would be reported under the wrong paths.
            if (!levels[v] || members[v].size() != m_Want.volumes[v].members.size()) continue;
            if (m_Matched[v] >= 0)
                Keep(m_Want.volumes[v], *levels[v], *VolumeAt(static_cast<uint8_t>(m_Matched[v])), later);
            else
                Make(m_Want.volumes[v], *levels[v], members[v], later);
        }
        m_Plan.changes.insert(m_Plan.changes.end(), later.begin(), later.end());
    }

private:
    std::string Label() const { return Identity(m_Found); }

    // Fills in what changes on this controller have in common. The caller adds the rest: the RAID
    // port or the new volume's number, and the texts shown to the user.
    PlannedChange Base(PlannedChange::Kind kind) const {
        PlannedChange change;
        change.kind = kind;
        change.controller = Label();
        change.slotName = m_Found.Name();
        return change;
    }

    static std::string NamePath(const DesiredVolume &want) { return FieldPath(want, "name", "volume_name"); }

    // The pointer leads into m_View, which is const and so stays put for the life of this object.
    const VolumeView *VolumeAt(uint8_t raidPort) const {
        for (const VolumeView &volume : m_View.volumes)
            if (volume.raidPort == raidPort) return &volume;
        return nullptr;
    }

    // Sorted, so that two sets of disks can be compared with == whatever order FILE or the
    // controller lists them in.
    static std::vector<uint8_t> MemberPorts(const VolumeView &volume) {
        std::vector<uint8_t> ports;
        for (const MemberView &member : volume.members) ports.push_back(member.port);
        std::sort(ports.begin(), ports.end());
        return ports;
    }

    std::string Describe(const VolumeView &volume) const {
        return fmt::format("{} '{}' of disk ports {}, {}", volume.level, Escaped(volume.model),
                           Ports(MemberPorts(volume)), HumanBytes(volume.bytes));
    }

    std::string DiskLabel(uint8_t port) const {
        const DiskView &disk = m_View.disks[port];
        return disk.serial.empty() ? fmt::format("disk port {}", port)
                                   : fmt::format("disk port {} ({})", port, Escaped(disk.serial));
    }

    // Each disk FILE names, as a disk port that holds it; a problem for each that is not there.
    std::vector<uint8_t> ResolveDisks(const std::vector<DiskRef> &disks) {
        // Keeps the order of FILE and leaves out the disks that failed, so a result shorter than
        // the input means that at least one problem was added. Callers compare the two sizes
        // before they pair ports with entries.
        std::vector<uint8_t> ports;
        for (const DiskRef &disk : disks) {
            std::optional<uint8_t> bySerial;
            // An empty serial means that FILE gave none, so it is not searched for.
            if (!disk.serial.empty()) {
                for (const DiskView &view : m_View.disks)
                    if (view.present && view.serial == disk.serial) bySerial = view.port;
                if (!bySerial) {
                    std::vector<std::string> serials;
                    for (const DiskView &view : m_View.disks)
                        if (view.present)
                            serials.push_back(fmt::format("{} on port {}", Escaped(view.serial), view.port));
                    m_Problems.push_back(
                        {disk.path,
                         fmt::format("no disk with serial number {} on {} (it has {})", Escaped(disk.serial), Label(),
                                     serials.empty() ? "no disks" : fmt::format("{}", fmt::join(serials, ", ")))});
                    continue;
                }
            }
            if (disk.port && !m_View.disks[*disk.port].present) {
                m_Problems.push_back({disk.path, fmt::format("disk port {} of {}: no disk", *disk.port, Label())});
                continue;
            }
            // Naming a disk both ways is a cross-check: port 2 with the serial number of the disk
            // on port 4 is refused, because choosing either one could put the wrong disk into a
            // volume.
            if (disk.port && bySerial && *disk.port != *bySerial) {
                m_Problems.push_back(
                    {disk.path,
                     fmt::format("port {} and serial number {} disagree: that disk is on port {}, port {} holds {}",
                                 *disk.port, Escaped(disk.serial), *bySerial, *disk.port,
                                 Escaped(m_View.disks[*disk.port].serial))});
                continue;
            }
            // Where both were given they are equal by now, so it makes no difference which one is
            // taken.
            ports.push_back(disk.port ? *disk.port : *bySerial);
        }
        return ports;
    }

    // Takes the ports by value because it sorts them, while the caller needs its own list in
    // FILE's order. Ports 3,1,2 find a volume of 1,2,3, but 1,2 do not: a subset or superset is no
    // match. The result is an int so that -1 can stand for none.
    int ExistingOf(std::vector<uint8_t> ports) const {
        std::sort(ports.begin(), ports.end());
        for (const VolumeView &volume : m_View.volumes)
            if (!ports.empty() && MemberPorts(volume) == ports) return volume.raidPort;
        return -1;
    }

    // No disk claimed twice, as members or spares of the volumes FILE lists.
    void CheckClaims(const std::vector<std::vector<uint8_t>> &members) {
        // Lives for one controller only, as disk ports are numbered per controller; port 3 here
        // and port 3 on another controller do not clash.
        std::map<uint8_t, std::string> claimed;
        // The first claim keeps the disk, and later ones are reported with the path of that first
        // one. Since volumes are walked in order with members before spares, a disk listed both
        // ways within one volume is reported at its spare entry.
        auto claim = [&](uint8_t port, const std::string &path) {
            if (claimed.count(port))
                m_Problems.push_back(
                    {path, fmt::format("{} is claimed already at {}", DiskLabel(port), claimed[port])});
            else
                claimed[port] = path;
        };
        for (size_t v = 0; v < m_Want.volumes.size(); ++v) {
            const DesiredVolume &volume = m_Want.volumes[v];
            // Where a disk was not found its problem is told already, and the rest are not paired.
            if (members[v].size() == volume.members.size())
                for (size_t k = 0; k < members[v].size(); ++k) claim(members[v][k], volume.members[k].path);
            // Adds an entry for every listed volume, even an empty one, so that the index in
            // m_SparePorts stays the index in m_Want.volumes.
            m_SparePorts.push_back(ResolveDisks(volume.spares));
            // A partly resolved list is emptied because its ports no longer line up with
            // volume.spares; the disk that was not found has its problem already.
            if (m_SparePorts.back().size() != volume.spares.size()) m_SparePorts.back().clear();
            for (size_t s = 0; s < m_SparePorts.back().size(); ++s)
                claim(m_SparePorts.back()[s], volume.spares[s].path);
        }
    }

    // Whether a disk is free for a new member or spare once the plan's deletions are done; else the
    // problem.
    std::string Unavailable(uint8_t port) const {
        // An empty result means the disk may be used. The answer takes the planned deletions into
        // account, so it relies on m_Unlisted being complete and on deletions standing before the
        // additions in the plan.
        const DiskView &disk = m_View.disks[port];
        if (disk.stateCode == XQ_DISK_FREE) return "";
        if (disk.stateCode == XQ_DISK_FAILED) return fmt::format("{} has failed", DiskLabel(port));
        if (disk.stateCode == XQ_DISK_MEMBER) {
            for (const VolumeView &volume : m_View.volumes) {
                const std::vector<uint8_t> ports = MemberPorts(volume);
                if (std::find(ports.begin(), ports.end(), port) == ports.end()) continue;
                // A volume that FILE lists stays whether or not prune is set, so its disks cannot
                // go to another volume in the same run.
                if (!m_Unlisted.count(volume.raidPort))
                    return fmt::format("{} is a member of RAID port {}, which stays", DiskLabel(port), volume.raidPort);
                if (!m_Prune)
                    return fmt::format(
                        "{} is a member of RAID port {}, which FILE does not list: apply --prune deletes "
                        "that volume first",
                        DiskLabel(port), volume.raidPort);
                // Prune deletes the volume that holds this disk, and that deletion comes earlier
                // in the plan than the use of the disk.
                return "";
            }
            // Reached when the disk reports itself a member but no volume in the view lists it; it
            // is refused, as there is no deletion that would free it.
            return fmt::format("{} is a member of a volume", DiskLabel(port));
        }
        if (disk.stateCode == XQ_DISK_SPARE) {
            // A spare with no volume of its own becomes -1 and is refused below. One that serves a
            // volume about to be pruned counts as free.
            const int serves = disk.spareFor ? *disk.spareFor : -1;
            if (serves >= 0 && m_Unlisted.count(static_cast<uint8_t>(serves)) && m_Prune) return "";
            return fmt::format("{} is a spare{}; remove it first (xqraid spare delete)", DiskLabel(port),
                               serves >= 0 ? fmt::format(" of RAID port {}", serves) : "");
        }
        return fmt::format("{}: {}", DiskLabel(port), disk.state);
    }

    // Plans the rebuild priority and standby timer for a kept volume, or for a new one when have
    // is null. The change passed as of supplies the controller and the volume's identity; only
    // kind, from, to and value are replaced.
    void Settings(const DesiredVolume &want, const VolumeView *have, const PlannedChange &of,
                  std::vector<PlannedChange> &later) {
        const bool nvme = m_Found.record.InterfaceType == INTERFACE_NVME;
        if (want.standbyTimer && *want.standbyTimer > MostStandbyValue(m_Found.record))
            m_Problems.push_back(
                {want.path + ".standby_timer",
                 fmt::format("{}: above the {} that {} takes", *want.standbyTimer, MostStandbyValue(m_Found.record),
                             nvme ? "an NVMe controller" : "a SATA controller")});
        const struct {
            PlannedChange::Kind kind;
            std::optional<uint32_t> wanted;
            std::optional<uint32_t> has;
        } settings[] = {
            {PlannedChange::kPriority,
             want.rebuildPriority ? std::optional<uint32_t>(*want.rebuildPriority) : std::nullopt,
             have ? std::optional<uint32_t>(have->rebuildPriority) : std::nullopt},
            {PlannedChange::kStandby, want.standbyTimer,
             have ? std::optional<uint32_t>(have->standbyTimer) : std::nullopt},
        };
        for (const auto &setting : settings) {
            // A setting that FILE leaves out is not touched, and one that already has the wanted
            // value plans nothing, so applying the same FILE again adds no change for it. A new
            // volume has no present value, so whatever FILE asks is planned, even if it equals the
            // controller's default.
            if (!setting.wanted || (setting.has && *setting.has == *setting.wanted)) continue;
            PlannedChange change = of;
            change.kind = setting.kind;
            change.from = setting.has ? std::to_string(*setting.has) : "-";
            change.to = std::to_string(*setting.wanted);
            change.value = *setting.wanted;
            later.push_back(change);
        }
    }

    void Spares(const DesiredVolume &want, size_t index, const VolumeView *have, const PlannedChange &of,
                std::vector<PlannedChange> &later) {
        const std::vector<uint8_t> &ports = m_SparePorts[index];
        for (size_t s = 0; s < ports.size(); ++s) {
            const uint8_t port = ports[s];
            const DiskView &disk = m_View.disks[port];
            // For an existing volume, a disk that is already its spare, or a spare tied to no
            // volume, meets the wish as it is. Without this test Unavailable would refuse it for
            // being a spare.
            if (have && disk.stateCode == XQ_DISK_SPARE && (!disk.spareFor || *disk.spareFor == have->raidPort))
                continue;
            const std::string problem = Unavailable(port);
            if (!problem.empty()) {
                m_Problems.push_back({want.spares[s].path, problem});
                continue;
            }
            // The copy keeps the RAID port, or the new volume's number when there is no port yet,
            // which is how CarryOut learns whose spare this is.
            PlannedChange change = of;
            change.kind = PlannedChange::kAddSpare;
            change.ports = {port};
            change.object = DiskLabel(port);
            change.from = disk.state;
            change.to =
                have ? fmt::format("spare of RAID port {}", have->raidPort) : fmt::format("spare of {}", of.object);
            later.push_back(change);
        }
    }

    // Works by address, so want must be the element inside m_Want.volumes and not a copy of it.
    // Work, Keep and Make pass it on by reference for that reason.
    size_t IndexOf(const DesiredVolume &want) const { return static_cast<size_t>(&want - m_Want.volumes.data()); }

    // A volume FILE lists that the controller has: what cannot change in place is refused, the rest
    // planned.
    void Keep(const DesiredVolume &want, const LevelInfo &level, const VolumeView &have,
              std::vector<PlannedChange> &later) {
        const std::string what = fmt::format("RAID port {} ({})", have.raidPort, Describe(have));
        // The checks from here on do not return early, so one run tells everything that stands in
        // the way of this volume.
        if (have.levelCode != level.code)
            m_Problems.push_back({FieldPath(want, "level", "raid_level"),
                                  fmt::format("{} is {}, FILE asks {}: a level cannot change in place (delete "
                                              "the volume first, or list other disks)",
                                              what, have.level, level.name)});
        // On an NVMe controller any name that is not empty is refused, without comparing it with
        // the present one. Elsewhere a name equal to the present one passes.
        if (want.name && !want.name->empty() && m_Found.record.InterfaceType == INTERFACE_NVME)
            m_Problems.push_back({NamePath(want), "an NVMe controller does not take volume names"});
        else if (want.name && !want.name->empty() && *want.name != have.model)
            m_Problems.push_back(
                {NamePath(want), fmt::format("{} is named '{}', FILE asks '{}': the controller cannot rename a "
                                             "volume (delete it first to make it anew)",
                                             what, Escaped(have.model), Escaped(*want.name))});
        if (want.mode && *want.mode != have.mode)
            m_Problems.push_back(
                {want.path + ".mode", fmt::format("{} is of mode {}, FILE asks {}: a mode cannot change in place", what,
                                                  have.mode, *want.mode)});
        // Only a lower bound: a volume of 200 GiB meets a wish for 100 GiB and is left as it is,
        // while a wish for 300 GiB is refused.
        if (want.leastBytes && *want.leastBytes > have.bytes)
            m_Problems.push_back({FieldPath(want, "size", "size_gb"),
                                  fmt::format("{} holds {}, less than the {} FILE asks: a volume cannot grow", what,
                                              HumanBytes(have.bytes), HumanBytes(*want.leastBytes))});
        // The kind is only a placeholder, since Spares and Settings set their own on each copy
        // they make.
        PlannedChange of = Base(PlannedChange::kPriority);
        of.raidPort = have.raidPort;
        of.object = fmt::format("RAID port {}", have.raidPort);
        of.volumeName = want.name.value_or("");
        of.rootVolume = want.rootVolume.value_or(false);
        if (want.rootVolume)
            m_Plan.notes.push_back(
                Json{{"controller", Label()},
                     {"raid_port", have.raidPort},
                     {"note", fmt::format("RAID port {} is {}the root volume (is_root_volume: shown only, no effect "
                                          "on the controller)",
                                          have.raidPort, *want.rootVolume ? "" : "not ")}});
        Spares(want, IndexOf(want), &have, of, later);
        Settings(want, &have, of, later);
    }

    // A volume FILE lists that the controller does not have: made of free disks.
    void Make(const DesiredVolume &want, const LevelInfo &level, const std::vector<uint8_t> &ports,
              std::vector<PlannedChange> &later) {
        const bool nvme = m_Found.record.InterfaceType == INTERFACE_NVME;
        const std::string membersPath = FieldPath(want, "members", "physical_disks");
        const std::string namePath = NamePath(want);
        const std::string sizePath = FieldPath(want, "size", "size_gb");
        if (!level.Takes(ports.size()))
            m_Problems.push_back(
                {membersPath, fmt::format("{} disks: {} needs {}", ports.size(), level.name, level.members)});
        if (want.name && !want.name->empty()) {
            if (nvme)
                m_Problems.push_back({namePath, "an NVMe controller does not take volume names"});
            else if (const std::string problem = VolumeNameProblem(*want.name); !problem.empty())
                m_Problems.push_back({namePath, fmt::format("'{}': {}", Escaped(*want.name), problem)});
        }
        std::vector<uint64_t> bytes;
        for (size_t k = 0; k < ports.size(); ++k) {
            const std::string problem = Unavailable(ports[k]);
            if (!problem.empty()) m_Problems.push_back({want.members[k].path, problem});
            // Added even for a disk that is not available, so the size check below judges the full
            // set of disks and can report its own problem alongside.
            bytes.push_back(m_View.disks[ports[k]].bytes);
        }
        const uint64_t holds = LevelBytes(level.code, bytes);
        if (want.leastBytes && *want.leastBytes > holds)
            m_Problems.push_back(
                {sizePath, fmt::format("too small: disk ports {} give {} at {}, less than the {} asked (the "
                                       "controller gives a volume all its members hold, no more)",
                                       Ports(ports), HumanBytes(holds), level.name, HumanBytes(*want.leastBytes))});
        PlannedChange change = Base(PlannedChange::kCreate);
        // The position this change will have in the finished plan, used as the new volume's number
        // until it has a RAID port. With two changes in the plan and one in later it is 3. Because
        // both lists are counted, numbers are not reused across controllers either.
        change.newVolume = static_cast<int>(m_Plan.changes.size() + later.size());
        change.volumeName = want.name.value_or("");
        change.rootVolume = want.rootVolume.value_or(false);
        change.ports = ports;
        change.create.controller = m_Found.Name();
        change.create.level = level.name;
        for (uint8_t port : ports) change.create.ports.push_back(std::to_string(port));
        change.create.name = want.name.value_or("");
        // A volume whose mode FILE leaves out is made with mode 0, whereas Keep leaves the present
        // mode alone in that case.
        change.create.mode = std::to_string(want.mode.value_or(0));
        change.object =
            change.volumeName.empty() ? "a new volume" : fmt::format("volume '{}'", Escaped(change.volumeName));
        if (change.rootVolume) change.object += " (root volume)";
        change.from = "-";
        change.to = fmt::format("{} of disk ports {}, {}", level.name, Ports(ports),
                                want.leastBytes ? fmt::format("all they hold (about {}; at least {} asked)",
                                                              HumanBytes(holds), HumanBytes(*want.leastBytes))
                                                : fmt::format("all they hold (about {})", HumanBytes(holds)));
        later.push_back(change);
        // A copy of the creation, so the spares and settings carry the same newVolume and name the
        // volume by the same words. The ports are cleared because they are the members' and Spares
        // puts its own in.
        PlannedChange of = change;
        of.kind = PlannedChange::kPriority;
        of.ports.clear();
        Spares(want, IndexOf(want), nullptr, of, later);
        Settings(want, nullptr, of, later);
    }

    const DesiredController &m_Want;
    const Found &m_Found;
    // A snapshot from construction time; its disks are looked up by port number as the index.
    const ControllerView m_View;
    const bool m_Prune;
    // Shared by all the controllers of the run, so by the time a later one is planned it already
    // holds the changes of those before.
    Plan &m_Plan;
    std::vector<FieldProblem> &m_Problems;
    std::vector<int> m_Matched;                      // per listed volume: its RAID port, or -1
    std::set<uint8_t> m_Unlisted;                    // the RAID ports of volumes FILE does not list
    std::vector<std::vector<uint8_t>> m_SparePorts;  // per listed volume
};

}  // namespace

// Only deletions count. The note about an unlisted volume left alone is not a change and so does
// not make a plan destructive.
bool Plan::Destructive() const {
    return std::any_of(changes.begin(), changes.end(),
                       [](const PlannedChange &c) { return c.kind == PlannedChange::kDelete; });
}

// Changes nothing on the controllers itself. With prune set, volumes are deleted only on
// controllers that FILE names, since no plan is worked out for the others.
Plan MakePlan(Session &session, const DesiredState &desired, bool prune) {
    const std::vector<Found> found = session.DiscoverAll();
    std::vector<FieldProblem> problems;
    const std::vector<const Found *> matched = Match(desired, found, problems);
    Plan plan;
    for (size_t c = 0; c < desired.controllers.size(); ++c)
        if (matched[c]) ControllerPlan(desired.controllers[c], *matched[c], prune, plan, problems).Work();
    // Comes after the loop and not inside it, so the problems of every controller are told
    // together. Refuse does not return, so a plan with problems does not reach the caller.
    if (!problems.empty()) Refuse(problems);
    return plan;
}

// Returns false after the first failure, with the plan showing how far it got. Changes already
// made are not undone: if the third of five fails, the statuses read done, done, failed, not done,
// not done.
bool CarryOut(Session &session, Plan &plan) {
    // Does nothing when called, so no question is asked between steps; the caller must have
    // obtained consent for the plan before this point.
    const Confirmation confirmedAlready = [](const std::string &) {};
    std::map<int, int> made;  // the plan's new volumes by their RAID ports
    for (size_t i = 0; i < plan.changes.size(); ++i) {
        PlannedChange &change = plan.changes[i];
        try {
            // A spare or setting of a new volume has no RAID port until the creation has run. If
            // the creation numbered 3 came up on RAID port 1, made[3] is 1 and the later changes
            // numbered 3 go to port 1. The lookup with at() relies on the creation standing
            // earlier in the plan: a missing entry would throw an exception that the handler below
            // does not catch.
            const int raidPort = change.newVolume >= 0 && change.kind != PlannedChange::kCreate
                                     ? made.at(change.newVolume)
                                     : change.raidPort;
            switch (change.kind) {
            case PlannedChange::kDelete:
                DeleteVolumes(session, DeleteArgs{change.slotName, {std::to_string(raidPort)}}, confirmedAlready);
                break;
            case PlannedChange::kCreate: {
                const Changed created = CreateVolume(session, change.create);
                // Without this test -1 would be stored as the volume's port, and its spares and
                // settings would be sent there.
                if (created.number < 0)
                    Fail(kExitFailed,
                         fmt::format("create on {}: the controller shows no new volume", change.controller));
                made[change.newVolume] = created.number;
                change.raidPort = created.number;
                break;
            }
            case PlannedChange::kAddSpare:
                ChangeSpares(
                    session,
                    SpareArgs{change.slotName, {std::to_string(change.ports[0])}, std::to_string(raidPort), true},
                    confirmedAlready);
                break;
            case PlannedChange::kPriority:
                ChangeRebuildPriority(
                    session, PriorityArgs{change.slotName, std::to_string(raidPort), std::to_string(change.value)});
                break;
            case PlannedChange::kStandby:
                ChangeStandbyTimer(
                    session, StandbyArgs{change.slotName, std::to_string(raidPort), std::to_string(change.value)});
                break;
            }
            // A creation has just stored its real port in the change; the local raidPort still
            // holds the value from before, which would overwrite it.
            if (change.kind != PlannedChange::kCreate) change.raidPort = raidPort;
            change.status = "done";
        } catch (const ToolError &error) {
            change.status = "failed";
            change.error = error.message;
            // Later changes may depend on the failed one, for example on disks that a deletion was
            // to free, so none of them is tried.
            for (size_t j = i + 1; j < plan.changes.size(); ++j) plan.changes[j].status = "not done";
            return false;
        }
    }
    return true;
}

// These words go into the JSON output, so renaming one changes what its readers see.
const char *ActionName(PlannedChange::Kind kind) {
    switch (kind) {
    case PlannedChange::kDelete: return "delete_volume";
    case PlannedChange::kCreate: return "create_volume";
    case PlannedChange::kAddSpare: return "add_spare";
    case PlannedChange::kPriority: return "set_rebuild_priority";
    case PlannedChange::kStandby: return "set_standby_timer";
    }
    // There is no default case, so compilers that check switches over enums can point out a kind
    // without a name; this line serves values outside the enum.
    return "";
}

// The first group of keys is present for every change, with null for a RAID port or name that is
// not known; a creation thus shows a null raid_port until it has been carried out. The keys added
// below depend on the kind of change.
Json ToJson(const PlannedChange &change) {
    Json json{{"controller", change.controller},
              {"slot", change.slotName},
              {"action", ActionName(change.kind)},
              {"raid_port", change.raidPort < 0 ? Json() : Json(change.raidPort)},
              {"volume_name", change.volumeName.empty() ? Json() : Json(change.volumeName)},
              {"root_volume", change.rootVolume},
              {"object", change.object},
              {"from", change.from},
              {"to", change.to},
              {"status", change.status}};
    if (change.kind == PlannedChange::kCreate) {
        json["level"] = change.create.level;
        json["members"] = change.ports;
    }
    // Spares gives such a change exactly one port, so the first element exists.
    if (change.kind == PlannedChange::kAddSpare) json["disk_port"] = change.ports[0];
    if (change.kind == PlannedChange::kPriority || change.kind == PlannedChange::kStandby) json["value"] = change.value;
    if (!change.error.empty()) json["error"] = change.error;
    return json;
}

}  // namespace xqraid
