// One look at every controller: discovery of each chip family with, per disk, its health where the
// library can read it. Metrics print a snapshot; monitor compares one snapshot with the next.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <xqraidapi.h>

#include "health.h"
#include "session.h"

namespace xqraid {

struct DiskHealth {
    bool read = false;  // the health data below was read
    bool nvme = false;
    _SATA_SMART_ATTRIBUTE attributes[kSmartAttributeCount] = {};
    _NVME_SMART_INFO log = {};
};

struct Snapshot {
    std::vector<Found> controllers;
    // By controller name and disk port.
    std::map<std::pair<std::string, uint8_t>, DiskHealth> health;
};

// Discovers every family and reads the health of every disk present. A health read that fails leaves
// that disk's health unread; the snapshot goes on.
Snapshot TakeSnapshot(Session &session);

}  // namespace xqraid
