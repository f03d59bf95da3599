// One look at every controller: discovery of each chip family with, per disk, its health where the
// library can read it, as views. Metrics print a snapshot; monitor compares one snapshot with the next;
// the service serves the last one.
#pragma once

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

// Discovers every family and reads the health of every disk present, and with firmware each
// controller's firmware information. A read that fails leaves that part unread; the snapshot goes on.
Snapshot TakeSnapshot(Session &session, bool firmware = false);

}  // namespace xqraid
