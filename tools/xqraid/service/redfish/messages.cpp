/*
 * Compares two states of the service and turns their differences into event messages, and renders
 * messages as the JSON that answers and events carry. Look flattens a state into maps keyed by
 * controller and port, StorageEvents walks the old and the new maps side by side, and Event adds a
 * severity looked up by the message's key. MessageJson and ErrorBody only format what a Message
 * already holds. Nothing is remembered here between calls: the caller keeps the earlier state and
 * the set of gone controllers and passes both in again.
 */
#include "messages.h"

#include <map>

#include <fmt/format.h>

#include "health.h"
#include "tree.h"

namespace xqraid::redfish {

namespace {

// Below this share of its rated life left, an NVMe disk's media life is reported low.
constexpr uint64_t kMediaLifeLowPercent = 10;

// A key that the table lacks comes out as Warning, so a new event key needs an entry here to be
// reported as OK or Critical.
std::string Severity(const std::string &key) {
    static const std::map<std::string, std::string> severities = {
        {"DriveFailure", "Critical"},  {"DriveFailureCleared", "OK"},         {"DriveInserted", "OK"},
        {"DriveRemoved", "Critical"},  {"DrivePredictiveFailure", "Warning"}, {"DrivePredictedMediaLifeLow", "Warning"},
        {"VolumeDegraded", "Warning"}, {"VolumeRebuilding", "Warning"},       {"VolumeOK", "OK"},
        {"VolumeFailure", "Critical"}, {"ControllerFailure", "Critical"},     {"ControllerOK", "OK"}};
    auto found = severities.find(key);
    return found == severities.end() ? "Warning" : found->second;
}

// One drive as the comparison sees it. lifeLeft stays -1 without an NVMe health reading, which
// keeps "not known" apart from 0, a rated life used up.
struct DriveState {
    bool present = false, failed = false, failing = false;
    std::string label, path;
    int lifeLeft = -1;
};

struct VolumeState {
    std::string state, id, path;
};

// The maps are ordered by storage Id and then by port, so the same two states give their events in
// the same order. The Id is part of the key because two controllers can use the same port number.
struct Seen {
    std::map<std::string, std::string> controllers;  // storage Id: path
    std::map<std::pair<std::string, int>, DriveState> drives;
    std::map<std::pair<std::string, int>, VolumeState> volumes;
};

Seen Look(const ServedState &state, const std::string &host) {
    Seen seen;
    for (const ControllerView &controller : state.snapshot.controllers) {
        const std::string id = StorageId(controller);
        seen.controllers[id] = StoragePath(host, controller);
        for (const DiskView &disk : controller.disks) {
            // An empty slot gets no entry, so a pulled disk shows up as a key that the newer map
            // lacks.
            if (!disk.present) continue;
            DriveState &drive = seen.drives[{id, disk.port}];
            drive.present = true;
            drive.failed = disk.state == "failed";
            // The serial tells a swapped disk from the one that sat at the same port before.
            drive.label = disk.serial;
            drive.path = DrivePath(host, controller, disk.port);
            // Without a health reading the drive counts as neither failing nor low on life, so no
            // prediction is reported for it.
            if (const SmartView *smart = state.snapshot.Health(controller.name, disk.port)) {
                drive.failing = smart->verdict == Verdict::Failing;
                if (smart->nvme) {
                    // The used share can pass 100, where the unsigned subtraction would wrap; from
                    // 100 on, 0 is left. A disk with 93 used has 7 left.
                    const uint64_t used = CounterLow(smart->log.PercentageUsed);
                    drive.lifeLeft = used >= 100 ? 0 : static_cast<int>(100 - used);
                }
            }
        }
        for (const VolumeView &volume : controller.volumes)
            seen.volumes[{id, volume.raidPort}] = VolumeState{volume.state, VolumeId(controller, volume.raidPort),
                                                              VolumePath(host, controller, volume.raidPort)};
    }
    return seen;
}

Message Event(const std::string &key, const std::string &text, std::vector<std::string> args,
              const std::string &origin) {
    return Message{key, text, std::move(args), Severity(key), origin};
}

std::string Where(const std::pair<std::string, int> &key) {
    return fmt::format("{} disk port {}", key.first, key.second);
}

}  // namespace

std::string MessageId(const std::string &registry, const std::string &key) {
    for (const RegistryVersion &each : kRegistries)
        if (registry == each.id) {
            // The part after the last dot is cut off: "1.0.5" becomes "1.0", which gives
            // "TaskEvent.1.0.TaskStarted". A registry that is not in kRegistries falls through to
            // an Id without a version.
            const std::string version = each.version;
            return fmt::format("{}.{}.{}", registry, version.substr(0, version.rfind('.')), key);
        }
    return fmt::format("{}.{}", registry, key);
}

Message BaseMessage(const std::string &id, const std::string &text, std::vector<std::string> args) {
    const bool fine = id == "Success" || id == "Created";
    return Message{id, text, std::move(args), fine ? "OK" : "Warning", ""};
}

Json MessageJson(const Message &message, const std::string &registry) {
    // Starting from an explicit array keeps MessageArgs a [] when there are no arguments; a
    // default Json would be null.
    Json args = Json::array();
    for (const std::string &arg : message.args) args.push_back(arg);
    return Json{
        {"@odata.type", Type("Message")},
        {"MessageId", MessageId(registry, message.id)},
        {"Message", message.text},
        {"MessageArgs", args},
        {"MessageSeverity", message.severity},
        {"Resolution", message.severity == "OK" ? "None." : "See the message; correct the request and resubmit it."}};
}

Json ErrorBody(const Message &message) {
    return Json{{"error",
                 {{"code", MessageId("Base", message.id)},
                  {"message", message.text},
                  {"@Message.ExtendedInfo", Json::array({MessageJson(message, "Base")})}}}};
}

std::vector<Message> StorageEvents(const ServedState *before, const ServedState &now, const std::string &host,
                                   std::set<std::string> &gone) {
    std::vector<Message> events;
    // Without an earlier state the old side is empty, so the loops below meet every drive and
    // volume as new and report those already in trouble.
    const Seen was = before ? Look(*before, host) : Seen{};
    const Seen is = Look(now, host);
    if (before) {
        // A controller that vanishes takes its drives out of the newer map too, so its
        // ControllerFailure is followed by a DriveRemoved for each drive it had.
        for (const auto &[id, path] : was.controllers)
            if (!is.controllers.count(id)) {
                events.push_back(Event("ControllerFailure", fmt::format("Controller {} is gone.", id), {id}, path));
                gone.insert(id);
            }
        // erase returns 1 only for an Id that was put into gone, and takes it out in the same
        // step, so one return brings one ControllerOK.
        for (const auto &[id, path] : is.controllers)
            if (!was.controllers.count(id) && gone.erase(id))
                events.push_back(Event("ControllerOK", fmt::format("Controller {} is back.", id), {id}, path));
    }
    // A changed serial at the same port is a removal here and an insertion in the next loop: A
    // replaced by B gives DriveRemoved for A, then DriveInserted for B.
    for (const auto &[key, old] : was.drives) {
        auto found = is.drives.find(key);
        if (found == is.drives.end() || found->second.label != old.label)
            events.push_back(Event("DriveRemoved", fmt::format("The disk {} at {} was removed.", old.label, Where(key)),
                                   {Where(key)}, old.path));
    }
    for (const auto &[key, drive] : is.drives) {
        auto found = was.drives.find(key);
        // Null for a drive with no comparable past: a new port, a new serial or no earlier state.
        // Its troubles are then reported at once.
        const DriveState *old =
            found == was.drives.end() || found->second.label != drive.label ? nullptr : &found->second;
        if (before && !old)
            events.push_back(Event("DriveInserted",
                                   fmt::format("The disk {} at {} was inserted.", drive.label, Where(key)),
                                   {Where(key)}, drive.path));
        // The conditions look for the step from good to bad, so a drive that stays failed is
        // reported once and not at each comparison.
        if (drive.failed && !(old && old->failed))
            events.push_back(Event("DriveFailure",
                                   fmt::format("The disk {} at {} has failed.", drive.label, Where(key)), {Where(key)},
                                   drive.path));
        if (!drive.failed && old && old->failed)
            events.push_back(Event("DriveFailureCleared",
                                   fmt::format("The disk {} at {} is no longer failed.", drive.label, Where(key)),
                                   {Where(key)}, drive.path));
        if (drive.failing && !(old && old->failing))
            events.push_back(Event(
                "DrivePredictiveFailure",
                fmt::format("The disk {} at {} is predicted to fail (its SMART verdict).", drive.label, Where(key)),
                {Where(key)}, drive.path));
        // The sign is tested before the cast, which would turn -1 into a huge number. 9 left is
        // low and 10 is not; a fall from 12 to 9 is reported, a further one to 8 is not.
        const bool low = drive.lifeLeft >= 0 && static_cast<uint64_t>(drive.lifeLeft) < kMediaLifeLowPercent;
        const bool wasLow = old && old->lifeLeft >= 0 && static_cast<uint64_t>(old->lifeLeft) < kMediaLifeLowPercent;
        if (low && !wasLow)
            events.push_back(Event("DrivePredictedMediaLifeLow",
                                   fmt::format("The disk {} at {} has {}% of its rated life left, below {}%.",
                                               drive.label, Where(key), drive.lifeLeft, kMediaLifeLowPercent),
                                   {Where(key), std::to_string(drive.lifeLeft), std::to_string(kMediaLifeLowPercent)},
                                   drive.path));
    }
    for (const auto &[key, volume] : is.volumes) {
        auto found = was.volumes.find(key);
        // A volume without a past has the empty state, so a normal one brings no event at first
        // sight while a failed, degraded or rebuilding one does. The loop runs over the newer map,
        // so a deleted volume brings none.
        const std::string old = found == was.volumes.end() ? "" : found->second.state;
        if (volume.state == old) continue;
        const std::vector<std::string> args = {volume.id, key.first};
        if (volume.state == "failed")
            events.push_back(Event("VolumeFailure",
                                   fmt::format("The volume {} of {} has failed.", volume.id, key.first), args,
                                   volume.path));
        else if (volume.state == "degraded")
            events.push_back(Event("VolumeDegraded",
                                   fmt::format("The volume {} of {} is degraded.", volume.id, key.first), args,
                                   volume.path));
        else if (volume.state == "rebuilding")
            events.push_back(Event("VolumeRebuilding",
                                   fmt::format("The volume {} of {} is being rebuilt.", volume.id, key.first), args,
                                   volume.path));
        else if (volume.state == "normal" && (old == "degraded" || old == "rebuilding" || old == "failed"))
            events.push_back(Event("VolumeOK",
                                   fmt::format("The volume {} of {} is healthy again.", volume.id, key.first), args,
                                   volume.path));
    }
    return events;
}

}  // namespace xqraid::redfish
