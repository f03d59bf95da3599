/*
 * Turns two snapshots, or a single one, into a list of events. Compare lists vanished controllers
 * first, then pairs each present controller with its earlier self by name and hands both to the
 * disk and volume comparisons. With an earlier state to compare against, a condition that held
 * unchanged is not reported again; without one, the conditions that hold now are reported as they
 * stand.
 */
#include "events.h"

#include <fmt/format.h>

namespace xqraid {

namespace {

// Also serves as the disk's identity: CompareDisks takes a changed label on the same port for a
// replaced disk.
std::string DiskLabel(const DiskView &disk) { return fmt::format("{} {}", disk.model, disk.serial); }

std::string VolumeLabel(const VolumeView &volume) { return fmt::format("{} {}", volume.level, volume.model); }

const VolumeView *VolumeAt(const ControllerView &controller, uint8_t raidPort) {
    for (const VolumeView &volume : controller.volumes)
        if (volume.raidPort == raidPort) return &volume;
    return nullptr;
}

// The attributes at or below their thresholds.
std::vector<const AttributeView *> FailingAttributes(const SmartView *health) {
    // The pointers lead into health, which must outlive the result. A missing reading or an NVMe
    // disk gives an empty list.
    std::vector<const AttributeView *> failing;
    if (!health || health->nvme) return failing;
    for (const AttributeView &attribute : health->attributes)
        if (attribute.failing) failing.push_back(&attribute);
    return failing;
}

// A SATA disk or a missing reading counts as 0, the same as no warning.
uint64_t CriticalWarning(const SmartView *health) {
    return health && health->nvme ? CounterLow(health->log.CriticalWarning) : 0;
}

// A non-null old implies a non-null before, which is why before is dereferenced only when old is
// set.
void CompareDisks(const ControllerView &controller, const ControllerView *old, const Snapshot *before,
                  const Snapshot &now, std::vector<Event> &events) {
    const std::string &name = controller.name;
    for (const DiskView &disk : controller.disks) {
        const int port = disk.port;
        const bool failed = disk.present && disk.stateCode == XQ_DISK_FAILED;
        if (old) {
            // Looks the disk up by port number, so a view's disks must stand in port order with
            // empty ports included.
            const DiskView &was = old->disks.at(disk.port);
            // If serial A gives way to serial B on one port, DiskGone for A and DiskNew for B
            // follow, neither marked a problem. A port that is simply empty now makes DiskGone a
            // problem.
            const bool replaced = was.present && disk.present && DiskLabel(was) != DiskLabel(disk);
            if (was.present && (!disk.present || replaced))
                events.push_back({"DiskGone", name, port, DiskLabel(was), !replaced});
            if (disk.present && (!was.present || replaced))
                events.push_back({"DiskNew", name, port, DiskLabel(disk), false});
            // A replacement that has failed is reported even if the disk before it had failed too.
            if (failed && (replaced || was.stateCode != XQ_DISK_FAILED))
                events.push_back({"DiskFailed", name, port, DiskLabel(disk), true});
        } else if (failed) {
            events.push_back({"DiskFailed", name, port, DiskLabel(disk), true});
        }
        const SmartView *health = now.Health(name, disk.port);
        const SmartView *wasHealth = old ? before->Health(name, disk.port) : nullptr;
        const auto failingBefore = FailingAttributes(wasHealth);
        // Attributes are matched by id. Without an earlier reading, each failing attribute counts
        // as new.
        for (const AttributeView *attribute : FailingAttributes(health)) {
            bool known = false;
            for (const AttributeView *was : failingBefore) known |= was->id == attribute->id;
            if (!known)
                events.push_back({"SmartThreshold", name, port,
                                  fmt::format("attribute {} {} value {} threshold {}", attribute->id, attribute->name,
                                              attribute->value, attribute->threshold),
                                  true});
        }
        const uint64_t warning = CriticalWarning(health);
        // Reports each change to another nonzero value: 0x1 to 0x3 gives an event, and so does 0x3
        // to 0x1, but a return to 0 does not.
        if (warning != 0 && warning != CriticalWarning(wasHealth))
            events.push_back(
                {"NvmeCriticalWarning", name, port, fmt::format("critical_warning 0x{:x}", warning), true});
    }
}

void CompareVolumes(const ControllerView &controller, const ControllerView *old, const Snapshot *before,
                    std::vector<Event> &events) {
    const std::string &name = controller.name;
    // Goes by port rather than by the present volumes, so that a port that lost its volume is
    // still visited.
    for (uint8_t r = 0; r < kRaidPorts; ++r) {
        const VolumeView *volume = VolumeAt(controller, r);
        const int port = r;
        const bool degraded = volume && volume->degraded;
        const bool rebuilding = volume && volume->rebuilding;
        if (!old) {
            if (!volume) continue;
            const std::string label = VolumeLabel(*volume);
            // With a before, the controller itself is new, so its volumes are too. On a first look
            // there is nothing to compare with, and only degraded or rebuilding volumes are
            // reported.
            if (before) events.push_back({"VolumeNew", name, port, label, false});
            if (degraded) events.push_back({"VolumeDegraded", name, port, label, true});
            if (rebuilding)
                events.push_back(
                    {"RebuildStarted", name, port, fmt::format("{} rebuilt {}%", label, volume->rebuildPercent), true});
            continue;
        }
        const VolumeView *was = VolumeAt(*old, r);
        // A volume that was not there counts as healthy before, so one that appears degraded gives
        // VolumeNew and then VolumeDegraded.
        const bool wasDegraded = was && was->degraded;
        const bool wasRebuilding = was && was->rebuilding;
        if (was && !volume) events.push_back({"VolumeGone", name, port, VolumeLabel(*was), false});
        if (!volume) continue;
        const std::string label = VolumeLabel(*volume);
        if (!was) events.push_back({"VolumeNew", name, port, label, false});
        if (degraded && !wasDegraded) events.push_back({"VolumeDegraded", name, port, label, true});
        if (rebuilding && !wasRebuilding) events.push_back({"RebuildStarted", name, port, label, true});
        if (!rebuilding && wasRebuilding) events.push_back({"RebuildFinished", name, port, label, false});
        // A rebuild that ends with the volume healthy gives RebuildFinished and then
        // VolumeRebuilt. If the volume is still degraded when rebuilding stops, only
        // RebuildFinished is sent.
        if (!degraded && !rebuilding && (wasDegraded || wasRebuilding))
            events.push_back({"VolumeRebuilt", name, port, label, false});
    }
}

}  // namespace

std::vector<Event> Compare(const Snapshot *before, const Snapshot &now) {
    std::vector<Event> events;
    // The loop below sees only controllers that are present now, so lost ones need this pass over
    // the old snapshot.
    if (before) {
        for (const ControllerView &old : before->controllers)
            if (!now.Controller(old.name)) events.push_back({"ControllerGone", old.name, -1, old.drive, true});
    }
    for (const ControllerView &controller : now.controllers) {
        const ControllerView *old = before ? before->Controller(controller.name) : nullptr;
        if (before && !old) events.push_back({"ControllerNew", controller.name, -1, controller.drive, false});
        CompareDisks(controller, old, before, now, events);
        CompareVolumes(controller, old, before, events);
    }
    return events;
}

// An event about the controller itself, with port -1, carries a null port.
Json ToJson(const Event &event) {
    return Json{{"event", event.name},
                {"controller", event.controller},
                {"port", event.port < 0 ? Json() : Json(event.port)},
                {"detail", event.detail},
                {"problem", event.problem}};
}

std::string EventLine(const Event &event) {
    return fmt::format("{} {} {} {}", event.name, event.controller, event.Port(), Escaped(event.detail));
}

}  // namespace xqraid
