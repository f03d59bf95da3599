// The changes that both the tool's commands and the service make: create and delete volumes, add and
// delete spares, mute the alarm, identify disks. Each checks its arguments as the tool does, carries the
// change out, saves a simulated state, and returns the controller as it is after it with the JSON the
// tool prints for it; the tool prints, the service answers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "output.h"
#include "session.h"

namespace xqraid {

// Asked before a destructive change with what it does; throws a ToolError (kExitDeclined) to refuse.
using Confirmation = std::function<void(const std::string &action)>;

struct CreateArgs {
    std::string controller;
    std::string level;
    std::vector<std::string> ports;
    std::string name;
    std::string mode = "0";
};

struct DeleteArgs {
    std::string controller;
    std::vector<std::string> raidPorts;
};

struct SpareArgs {
    std::string controller;
    std::vector<std::string> ports;
    std::string volume;  // empty: the controller's only volume
    bool add = true;
};

struct PriorityArgs {
    std::string controller;
    std::string raidPort;
    std::string level;
};

struct StandbyArgs {
    std::string controller;
    std::string raidPort;
    std::string value;
};

struct Changed {
    Found after;                 // the controller read anew
    int number = -1;             // the RAID port made (create) or served (spares); -1: none
    std::vector<uint8_t> ports;  // the disk ports or RAID ports named
    uint8_t level = 0;           // create: the level code
    Json json;                   // what --json prints
    std::string what;            // spares: the change in words
};

Changed CreateVolume(Session &session, const CreateArgs &args);
Changed DeleteVolumes(Session &session, const DeleteArgs &args, const Confirmation &confirm);
Changed ChangeSpares(Session &session, const SpareArgs &args, const Confirmation &confirm);
// {"controller", "raid_port", "rebuild_priority"} and {"controller", "raid_port", "standby_timer"}
Json ChangeRebuildPriority(Session &session, const PriorityArgs &args);
Json ChangeStandbyTimer(Session &session, const StandbyArgs &args);
// The most a standby timer value of this controller's form carries.
uint64_t MostStandbyValue(const _CONTROLLER &record);
// What is wrong with a volume name the controller cannot keep, or nothing.
std::string VolumeNameProblem(const std::string &name);
// {"controller", "alarm": "muted"}
Json MuteAlarm(Session &session, const std::string &controller);
// Lights (on) or puts back (off) the identify LEDs of disk ports until told otherwise;
// {"controller", "ports", "lit"}.
Json LightDisks(Session &session, const std::string &controller, const std::vector<uint8_t> &ports, bool on);
// A firmware image of a size an image can have (its header and at most the largest flash); Fail with a
// usage error naming what otherwise.
void CheckImageSize(uint64_t size, const std::string &what);
struct Upgraded {
    uint32_t before = 0, after = 0;  // the firmware version the controller reports
    uint8_t percent = 0;             // the progress reached
};
// Writes image into banks of the controller's flash: the library checks the image's header against
// the controller before anything is written, and the flash reads back as written or the upgrade fails.
Upgraded UpgradeFirmware(Session &session, const Found &controller, const std::vector<uint8_t> &image, uint8_t banks);
// The largest image taken: more than any controller's flash bank holds, far less than a file that is
// not an image at all.
inline constexpr uint64_t kMostImageBytes = 16u << 20;
// The image begins with a header of this size, which the library checks against the controller.
inline constexpr size_t kImageHeaderBytes = 96;
// The firmware version the controller reports, as it reports it; nothing when it cannot be read.
std::optional<uint32_t> ReportedVersion(const Found &controller);
// What an identify calls on its way, each optional: checked once the arguments are (before the
// controller is looked for), lit once the LEDs are, stop while they are, to end it early.
struct IdentifySteps {
    std::function<void()> checked;
    std::function<void(const std::string &what)> lit;
    std::function<bool()> stop;
};
// Lights the LEDs of the ports for seconds (on the session's clock; 0: until stopped), then puts them
// back; {"controller", "ports", "seconds", "interrupted", "restored"}.
Json IdentifyFor(Session &session, const std::string &controller, const std::vector<std::string> &ports, double seconds,
                 const IdentifySteps &steps);

}  // namespace xqraid
