// The plan of xqraid apply: what it takes to make the controllers as FILE describes them, worked out
// from one reading of every controller before anything changes, and refused as a whole when any part
// of it cannot be carried out. Carried out one change at a time through the tool's own change
// procedures (changes.h); a change that fails stops it, and the statuses say what was done.
#pragma once

#include <string>
#include <vector>

#include "apply_file.h"
#include "changes.h"
#include "session.h"

namespace xqraid {

struct PlannedChange {
    enum Kind { kDelete, kCreate, kAddSpare, kPriority, kStandby };
    Kind kind = kCreate;
    std::string controller;  // as FILE names it: "sata-a/1"
    std::string slotName;    // as this run's discovery named it: "sata-a:0"
    int raidPort = -1;       // the volume's RAID port; -1 for a volume this plan creates
    int newVolume = -1;      // which volume this plan creates, for the changes that follow its creation
    std::string volumeName;  // its name, where FILE gives one
    bool rootVolume = false;
    CreateArgs create;
    std::vector<uint8_t> ports;  // disk ports: the members made, the spares added
    uint32_t value = 0;          // rebuild priority or standby timer
    std::string object, from, to;
    std::string status = "pending";  // then done, failed or not done
    std::string error;
};

struct Plan {
    std::vector<PlannedChange> changes;
    // What FILE does not change, told beside the plan: volumes left alone, root volumes.
    std::vector<Json> notes;
    // Whether a change deletes a volume (asks first).
    bool Destructive() const;
};

// Reads every controller and works out the plan; refuses (ApplyRefused) with every problem found,
// each with the path of its field in FILE, before anything changes.
Plan MakePlan(Session &session, const DesiredState &desired, bool prune);

// Carries the plan out in order. Returns true when every change was made; otherwise the change that
// failed is "failed" with its error, and the ones after it "not done".
bool CarryOut(Session &session, Plan &plan);

const char *ActionName(PlannedChange::Kind kind);  // "create_volume", ...
Json ToJson(const PlannedChange &change);

}  // namespace xqraid
