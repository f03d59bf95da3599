// What monitor reports: the changes from one snapshot to the next (a volume degraded or rebuilt, a
// rebuild started or finished, a disk gone, new or failed, a SMART attribute at its threshold, an NVMe
// critical warning), each an event with a line and a JSON object. The service streams the same events.
#pragma once

#include <string>
#include <vector>

#include "output.h"
#include "snapshot.h"

namespace xqraid {

struct Event {
    std::string name;
    std::string controller;
    int port;            // disk port or RAID port, -1 for the controller itself
    std::string detail;  // may hold text the controller supplied, escaped where it is shown
    bool problem;        // a state that is wrong while it lasts (what --oneshot reports)
    std::string Port() const { return port < 0 ? "-" : std::to_string(port); }
};

// What changed from before to now. Without a before, the states that are wrong now.
std::vector<Event> Compare(const Snapshot *before, const Snapshot &now);

// {"event", "controller", "port", "detail", "problem"}
Json ToJson(const Event &event);
// "EVENT CTRL PORT DETAIL", the detail escaped.
std::string EventLine(const Event &event);

}  // namespace xqraid
