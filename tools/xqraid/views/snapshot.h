// One look at every controller: discovery of each chip family with, per disk, its health where the
// library can read it, as views. Metrics print a snapshot; monitor compares one snapshot with the next;
// the service serves the last one.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session.h"
#include "views.h"

namespace xqraid {

struct Snapshot {
    std::vector<ControllerView> controllers;
    // By controller name and disk port, for every disk present; empty where the health read failed.
    std::map<std::pair<std::string, uint8_t>, std::optional<SmartView>> health;
    // By controller name, when the snapshot was taken with it and the read succeeded.
    std::map<std::string, FirmwareView> firmware;

    const ControllerView *Controller(const std::string &name) const;
    // The health of a disk, or nullptr when it was not read.
    const SmartView *Health(const std::string &controller, uint8_t port) const;
};

// The health of a disk present on a discovered controller: its SMART attributes or NVMe health log;
// none when the read failed.
std::optional<SmartView> ReadHealth(const Found &controller, uint8_t port);
// Each disk's temperature from the health read, where there is one.
void NoteTemperatures(ControllerView &view, const std::function<const SmartView *(uint8_t port)> &health);

// The controller's view with each disk's temperature, from a health read of every disk present.
ControllerView ViewWithTemperatures(const Found &controller);

// Discovers every family and reads the health of every disk present, and with firmware each
// controller's firmware information. A read that fails leaves that part unread; the snapshot goes on.
Snapshot TakeSnapshot(Session &session, bool firmware = false);

}  // namespace xqraid
