// Changes made to a running machine, as a person or the world makes them to hardware while software
// watches it: a member disk fails, a new disk is put in its place, a rebuild is held still or let go,
// a disk heats up, a SMART attribute or an NVMe health field moves, a controller stops answering.
//
// An action is one JSON object with "action" and "drive" (the drive the controller presents):
//
//   {"action": "failMember",   "drive": D, "raidPort": R, "slot": S}
//   {"action": "replaceDisk",  "drive": D, "port": P, "serial": TEXT}       same model and size, a fresh disk
//   {"action": "rebuildCount", "drive": D, "raidPort": R, "count": N}       0 holds the rebuild still
//   {"action": "temperature",  "drive": D, "port": P, "celsius": C}         SATA attribute 194, NVMe composite
//   {"action": "attribute",    "drive": D, "port": P, "id": I, "current": V}  a SATA attribute's value
//   {"action": "nvmeHealth",   "drive": D, "port": P, "availableSpare": V, "percentageUsed": V,
//                              "criticalWarning": V}                         any of the three
//   {"action": "firmware",     "drive": D, "noAnswer": B, "busyReads": N}    the protocol knobs
//
// An action file is a file of such objects, one per line, that another process appends to while the
// machine runs (the tool's --simulate-control, a test): the machine takes every whole line added since
// it last looked, in order, each once; what the file held before the machine began to watch it was
// for an earlier run and is left alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim_machine.h"

namespace xqsim {

// Applies one action given as its JSON text; false with the reason (naming the field) when it cannot
// be applied, and then nothing changed.
bool ApplyMachineAction(Machine &machine, const std::string &action, std::string *error);

class ActionFile {
public:
    // The lines the file holds already are not taken: they were for an earlier run.
    explicit ActionFile(std::string path);
    const std::string &Path() const { return m_Path; }
    // Applies the whole lines added since the last look, in order. A line that is not an action, or
    // that cannot be applied, is skipped and reported ("FILE:LINE: reason"); a file that is not there
    // yet has no lines.
    void Poll(Machine &machine, const std::function<void(const std::string &)> &report);

private:
    std::string m_Path;
    uint64_t m_Offset = 0;
    uint64_t m_Line = 0;
};

}  // namespace xqsim
