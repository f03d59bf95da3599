// The Redfish tree of this host's controllers, built from the service's published state: every
// resource at its path, collections and links, with the identifiers that stay the same across
// restarts (a controller is its family and controller number, never its discovery slot; a drive that
// and its disk port; a volume that and its RAID port).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accounts.h"
#include "output.h"
#include "service.h"

namespace xqraid::redfish {

inline constexpr const char *kRoot = "/redfish/v1";

// A task of the task service (a firmware upgrade), as it goes.
struct TaskRecord {
    std::string id, name;
    std::string state = "New";  // Resource's TaskState: New, Running, Completed, Exception
    std::string health = "OK";
    unsigned percent = 0;
    std::string started, ended;  // RFC 3339
    std::vector<Json> messages;
    std::string target;  // the firmware inventory's path
};

// A subscription of the event service.
struct Subscription {
    std::string id, destination, context;
    std::vector<std::string> registryPrefixes;
};

// What a resource is built from besides the snapshot.
struct TreeInput {
    const ServedState *state = nullptr;
    std::string host;  // the system's Id
    bool changesAllowed = false;
    const std::vector<Account> *accounts = nullptr;
    std::map<std::string, bool> locked;  // by account name
    std::vector<Session> sessions;
    std::vector<TaskRecord> tasks;
    std::vector<Subscription> subscriptions;
    // The disk LEDs a client lit, by drive path.
    std::map<std::string, bool> lit;
};

// The resource at a path (no trailing slash but for the root), or nullopt when there is none.
std::optional<Json> Resource(const TreeInput &input, const std::string &path);
// $metadata: the CSDL references to the DMTF schemas the tree uses.
std::string Metadata();
// The OData service document.
Json ServiceDocument();

// The controller, disk port or RAID port a path names, looked up in the snapshot.
struct Located {
    const ControllerView *controller = nullptr;
    int disk = -1, volume = -1;
};
Located Locate(const ServedState &state, const std::string &host, const std::string &path);

// The @odata.type of a payload of this schema at the version the tree follows ("#Drive.v1_17_4.Drive"),
// or of a collection ("#DriveCollection.DriveCollection").
std::string Type(const std::string &name);
std::string StorageId(const ControllerView &controller);
std::string DriveId(const ControllerView &controller, uint8_t port);
std::string VolumeId(const ControllerView &controller, uint8_t raidPort);
std::string StoragePath(const std::string &host, const ControllerView &controller);
std::string DrivePath(const std::string &host, const ControllerView &controller, uint8_t port);
std::string VolumePath(const std::string &host, const ControllerView &controller, uint8_t raidPort);
std::string FirmwarePath(const ControllerView &controller);
// The RAID types a controller builds, as Redfish names them, and the level of the tool for each.
std::vector<std::pair<std::string, std::string>> RaidTypes();
// A time in RFC 3339 with seconds, UTC.
std::string Rfc3339(std::chrono::system_clock::time_point time);
std::string Rfc3339(double epochSeconds);

}  // namespace xqraid::redfish
