/*
 * Answers a Redfish path with a JSON body built from the TreeInput it is given, and also writes
 * the $metadata XML and the OData service document. Resource splits the path into segments, picks
 * a branch by the third one and a builder by how many there are, and gives nullopt when nothing
 * matches. The builders only read the input and keep nothing between calls, so a body is as fresh
 * as the snapshot behind it. Ids and paths are formed by StorageId, DriveId, VolumeId and the path
 * functions built on them, and ControllerById and Locate match against the same formats, so a
 * change to one side has to be made on the other.
 */
#include "tree.h"

#include <ctime>

#include <fmt/format.h>

#include "health.h"
#include "messages.h"
#include "names.h"

namespace xqraid::redfish {

namespace {

// The schema versions the tree's payloads follow; $metadata names the same ones.
struct SchemaVersion {
    // The name is the bare schema name that Type looks up, and the version is in the underscore
    // form that goes straight into the type string and the XML namespace.
    const char *name, *version;
};
// Type searches this table and Metadata walks it, so one edit changes both. A resource type
// without a row here gets the unversioned form from Type, which suits collections but not single
// resources.
constexpr SchemaVersion kSchemas[] = {
    {"ServiceRoot", "v1_16_2"},
    {"ComputerSystem", "v1_20_7"},
    {"Storage", "v1_15_3"},
    {"StorageController", "v1_7_5"},
    {"Drive", "v1_17_4"},
    {"Volume", "v1_9_2"},
    {"Chassis", "v1_23_3"},
    {"AccountService", "v1_13_7"},
    {"ManagerAccount", "v1_10_4"},
    {"Role", "v1_3_3"},
    {"SessionService", "v1_1_9"},
    {"Session", "v1_6_3"},
    {"TaskService", "v1_2_1"},
    {"Task", "v1_7_4"},
    {"EventService", "v1_10_3"},
    {"EventDestination", "v1_13_6"},
    {"UpdateService", "v1_11_6"},
    {"SoftwareInventory", "v1_9_2"},
    {"MessageRegistryFile", "v1_1_5"},
    {"Event", "v1_7_3"},
    {"Message", "v1_1_4"},
};
// Collections carry no version, so they stay out of kSchemas; Metadata is what reads this list. A
// new collection type passed to Collection belongs here too, or its payload names a schema that
// $metadata does not reference.
constexpr const char *kCollections[] = {
    "ComputerSystemCollection",
    "StorageCollection",
    "StorageControllerCollection",
    "VolumeCollection",
    "ChassisCollection",
    "ManagerAccountCollection",
    "RoleCollection",
    "SessionCollection",
    "TaskCollection",
    "EventDestinationCollection",
    "SoftwareInventoryCollection",
    "MessageRegistryFileCollection",
};

Json Link(const std::string &path) { return Json{{"@odata.id", path}}; }

// The four properties that the builders start from. They add their own keys to the returned object
// afterwards, so a later assignment to one of these keys would replace it.
Json Base(const std::string &type, const std::string &path, const std::string &id, const std::string &name) {
    return Json{{"@odata.id", path}, {"@odata.type", Type(type)}, {"Id", id}, {"Name", name}};
}

// The count and the list come from the same vector and so cannot disagree. There is no Id, unlike
// in Base.
Json Collection(const std::string &type, const std::string &path, const std::string &name,
                const std::vector<std::string> &members) {
    // It starts as an array on purpose: a plain Json that gets no push_back stays null, and an
    // empty collection would then send null instead of [].
    Json list = Json::array();
    for (const std::string &member : members) list.push_back(Link(member));
    return Json{{"@odata.id", path},
                {"@odata.type", Type(type)},
                {"Name", name},
                {"Members@odata.count", members.size()},
                {"Members", list}};
}

// A resource's status; the rollup of one without parts of its own is its health.
Json Status(const std::string &state, const std::string &health, const std::string &rollup = "") {
    // An empty rollup means that there is nothing below to sum up. Status("Enabled", "OK") gives a
    // HealthRollup of OK, while Status("Enabled", "OK", "Warning") keeps the resource's own health
    // OK and shows the trouble beneath it.
    return Json{{"State", state}, {"Health", health}, {"HealthRollup", rollup.empty() ? health : rollup}};
}

// Orders the health words so that they can be compared. A word that is neither Critical nor
// Warning ranks 0, the same as OK.
int Rank(const std::string &health) { return health == "Critical" ? 2 : health == "Warning" ? 1 : 0; }
// Callers fold over their parts starting from "OK", so having no parts gives OK. On a tie the
// first argument is kept.
std::string Worst(const std::string &a, const std::string &b) { return Rank(a) >= Rank(b) ? a : b; }

// The host goes into the path as it is, and Segments splits at slashes, so a host name holding a
// slash would never match again in Locate or Resource.
std::string SystemPath(const std::string &host) { return fmt::format("{}/Systems/{}", kRoot, host); }
// A chassis reuses the storage Id, one enclosure for each controller, which lets Resource find it
// with ControllerById. The host is not part of this path.
std::string ChassisPath(const ControllerView &controller) {
    return fmt::format("{}/Chassis/{}", kRoot, StorageId(controller));
}
// Each Storage resource holds exactly one controller, so the storage Id appears twice in the path.
// Resource checks the last segment against StorageId for that reason.
std::string ControllerPath(const std::string &host, const ControllerView &controller) {
    return StoragePath(host, controller) + "/Controllers/" + StorageId(controller);
}

// A controller has only two kinds here: whatever is not marked sata is reported as NVMe.
bool Nvme(const ControllerView &controller) { return !controller.sata; }

// The level text does not tell RAID10 from RAID1, so the member count decides: raid1 with 2 or 3
// members is RAID1, with 4 or more RAID10. An unknown level gives an empty string, and Volume then
// leaves RAIDType out.
std::string RaidType(const VolumeView &volume) {
    if (volume.level == "raid0") return "RAID0";
    if (volume.level == "raid1") return volume.members.size() >= 4 ? "RAID10" : "RAID1";
    if (volume.level == "raid5") return "RAID5";
    if (volume.level == "span") return "None";
    return "";
}

// The disk's own state is tested before SMART, so a failed disk is Critical whatever its SMART
// record says. A disk without a record gives a null pointer here and counts as OK unless its state
// is failed.
std::string DriveHealth(const TreeInput &input, const ControllerView &controller, const DiskView &disk) {
    if (disk.state == "failed") return "Critical";
    const SmartView *health = input.state->snapshot.Health(controller.name, disk.port);
    if (health && health->verdict == Verdict::Failing) return "Critical";
    if (health && health->verdict == Verdict::AtThreshold) return "Warning";
    return "OK";
}

// The failed state is tested first because such a volume may also be flagged degraded, and that
// must not soften it to Warning. A state that is neither failed nor normal gives Warning, so an
// unfamiliar one is never shown as OK.
std::string VolumeHealth(const VolumeView &volume) {
    if (volume.state == "failed") return "Critical";
    if (volume.degraded || volume.rebuilding) return "Warning";
    return volume.state == "normal" ? "OK" : "Warning";
}

// Sums up the present disks and all volumes of one controller; empty ports are skipped so that
// their leftover state cannot count. With one disk at its threshold and one failed volume, worst
// goes from OK to Warning to Critical. Storage, Chassis and System share this result.
std::string StorageRollup(const TreeInput &input, const ControllerView &controller) {
    std::string worst = "OK";
    for (const DiskView &disk : controller.disks)
        if (disk.present) worst = Worst(worst, DriveHealth(input, controller, disk));
    for (const VolumeView &volume : controller.volumes) worst = Worst(worst, VolumeHealth(volume));
    return worst;
}

// An empty string means that the snapshot has no firmware entry for this controller, and callers
// must then leave the property out. A value is padded to eight hex digits: 0x1234 becomes
// "0x00001234".
std::string FirmwareVersion(const TreeInput &input, const ControllerView &controller) {
    auto found = input.state->snapshot.firmware.find(controller.name);
    if (found == input.state->snapshot.firmware.end()) return "";
    return fmt::format("0x{:08X}", found->second.chipValue);
}

// Lists present disks only, under the same condition by which Resource serves a drive, so these
// links do not lead to a drive that is then not found.
std::vector<std::string> DrivePaths(const TreeInput &input, const ControllerView &controller) {
    std::vector<std::string> paths;
    for (const DiskView &disk : controller.disks)
        if (disk.present) paths.push_back(DrivePath(input.host, controller, disk.port));
    return paths;
}

// Gives an array even for no paths, for the same reason as in Collection: an untouched Json would
// be null.
Json Links(const std::vector<std::string> &paths) {
    Json list = Json::array();
    for (const std::string &path : paths) list.push_back(Link(path));
    return list;
}

// Keeps the order of RaidTypes and drops the internal level, so both names that map to raid1 are
// listed.
std::vector<std::string> SupportedTypes() {
    std::vector<std::string> types;
    for (const auto &[type, level] : RaidTypes()) types.push_back(type);
    return types;
}

// ---- Storage ---------------------------------------------------------------------------------------

Json StorageControllerBody(const TreeInput &input, const ControllerView &controller) {
    // Holds what the embedded member of Storage and the standalone Controller have in common.
    // Path, Id and name are left to the callers, because the two forms identify themselves
    // differently.
    Json body{{"Status", Status("Enabled", "OK")},
              {"Model", controller.chip},
              {"SupportedControllerProtocols", Json::array({Nvme(controller) ? "PCIe" : "SATA"})},
              {"SupportedDeviceProtocols", Json::array({Nvme(controller) ? "NVMe" : "SATA"})},
              {"SupportedRAIDTypes", SupportedTypes()}};
    // A missing version leaves the property out, since an empty string would read as a real but
    // blank version.
    const std::string version = FirmwareVersion(input, controller);
    if (!version.empty()) body["FirmwareVersion"] = version;
    return body;
}

// The controller appears twice: embedded in StorageControllers, and as a link to the Controllers
// collection. Both get their details from StorageControllerBody, so they agree.
Json Storage(const TreeInput &input, const ControllerView &controller) {
    const std::string path = StoragePath(input.host, controller);
    Json body = Base("Storage", path, StorageId(controller),
                     fmt::format("{} controller {}", controller.family, controller.controllerNumber));
    body["Description"] = fmt::format("{} RAID controller presented as drive {}", controller.chip, controller.drive);
    // The storage itself is reported as OK, and trouble with its disks or volumes shows only in
    // the rollup.
    body["Status"] = Status("Enabled", "OK", StorageRollup(input, controller));
    Json member = StorageControllerBody(input, controller);
    // The part after # is a JSON pointer into this same payload. Its 0 has to match both the
    // position in the StorageControllers array and the MemberId.
    member["@odata.id"] = path + "#/StorageControllers/0";
    member["MemberId"] = "0";
    member["Name"] = body["Name"];
    body["StorageControllers"] = Json::array({member});
    body["StorageControllers@odata.count"] = 1;
    body["Controllers"] = Link(path + "/Controllers");
    const std::vector<std::string> drives = DrivePaths(input, controller);
    body["Drives"] = Links(drives);
    body["Drives@odata.count"] = drives.size();
    body["Volumes"] = Link(path + "/Volumes");
    body["Links"] = Json{{"Enclosures", Json::array({Link(ChassisPath(controller))})}, {"Enclosures@odata.count", 1}};
    return body;
}

Json Controller(const TreeInput &input, const ControllerView &controller) {
    Json body = Base("StorageController", ControllerPath(input.host, controller), StorageId(controller),
                     fmt::format("{} controller {}", controller.family, controller.controllerNumber));
    // update overwrites keys that exist on both sides. The shared body has none of the four that
    // Base sets, so the identity survives; adding an Id or Name there would break this.
    body.update(StorageControllerBody(input, controller));
    return body;
}

// Finds the volumes that a disk belongs to, either as a member or as a spare reserved for one. A
// disk that is spare for RAID port 1 is listed with that volume although it is not among its
// members. A global spare has no spareFor and so gets no volume through this test. The port must
// lie within the disks array, because at() throws otherwise.
std::vector<std::string> VolumesOf(const TreeInput &input, const ControllerView &controller, uint8_t port) {
    std::vector<std::string> paths;
    for (const VolumeView &volume : controller.volumes) {
        bool member = false;
        for (const MemberView &each : volume.members) member |= each.port == port;
        if (member || (controller.disks.at(port).spareFor && *controller.disks.at(port).spareFor == volume.raidPort))
            paths.push_back(VolumePath(input.host, controller, volume.raidPort));
    }
    return paths;
}

Json Drive(const TreeInput &input, const ControllerView &controller, const DiskView &disk) {
    const std::string path = DrivePath(input.host, controller, disk.port);
    Json body = Base("Drive", path, DriveId(controller, disk.port), fmt::format("Disk port {}", disk.port));
    const std::string health = DriveHealth(input, controller, disk);
    // State only tells a spare from the rest. A failed disk stays Enabled here, and its failure
    // shows in Health.
    body["Status"] = Status(disk.state == "spare" ? "StandbySpare" : "Enabled", health);
    body["Model"] = disk.model;
    body["SerialNumber"] = disk.serial;
    if (!disk.firmwareRevision.empty()) body["Revision"] = disk.firmwareRevision;
    body["CapacityBytes"] = disk.bytes;
    body["BlockSizeBytes"] = disk.sectorSize;
    body["Protocol"] = Nvme(controller) ? "NVMe" : "SATA";
    // The media type where the disk says it: every NVMe disk is solid state; a SATA disk's model names it.
    if (Nvme(controller) || disk.model.find("SSD") != std::string::npos)
        body["MediaType"] = "SSD";
    else if (disk.model.find("HDD") != std::string::npos)
        body["MediaType"] = "HDD";
    // The pointer is null when the snapshot has no SMART record for this port, so each use below
    // tests it first.
    const SmartView *smart = input.state->snapshot.Health(controller.name, disk.port);
    // Only a Failing verdict predicts failure. A disk at its threshold has the health Warning but
    // false here.
    body["FailurePredicted"] = smart && smart->verdict == Verdict::Failing;
    if (smart && smart->nvme) {
        // NVMe lets the percentage used go past 100 on a worn disk. The values are unsigned, so
        // 100 - used would wrap to a huge number without the test: 7 used gives 93 left, and 130
        // used gives 0.
        const uint64_t used = CounterLow(smart->log.PercentageUsed);
        body["PredictedMediaLifeLeftPercent"] = used >= 100 ? 0 : 100 - used;
    }
    std::string spare = "None";
    // A spare tied to a RAID port is Dedicated and one without a port is Global. A disk in another
    // state stays None even if spareFor is set.
    if (disk.state == "spare") spare = disk.spareFor ? "Dedicated" : "Global";
    body["HotspareType"] = spare;
    // The lamp states are keyed by the drive's full path, so whoever fills the map must build its
    // keys with DrivePath. A drive without an entry counts as unlit.
    auto lit = input.lit.find(path);
    body["LocationIndicatorActive"] = lit != input.lit.end() && lit->second;
    // Derived from the property just stored, so the older and the newer way of reporting the lamp
    // cannot contradict each other.
    body["IndicatorLED"] = body["LocationIndicatorActive"] == true ? "Lit" : "Off";
    body["PhysicalLocation"] =
        Json{{"PartLocation",
              {{"LocationOrdinalValue", disk.port},
               {"LocationType", "Bay"},
               {"ServiceLabel", fmt::format("{} disk port {}", StorageId(controller), disk.port)}}}};
    // Collected once, so that the links and their count come from the same list.
    const std::vector<std::string> volumes = VolumesOf(input, controller, disk.port);
    body["Links"] = Json{{"Volumes", Links(volumes)},
                         {"Volumes@odata.count", volumes.size()},
                         {"Chassis", Link(ChassisPath(controller))},
                         {"Storage", Link(StoragePath(input.host, controller))}};
    return body;
}

Json Volume(const TreeInput &input, const ControllerView &controller, const VolumeView &volume) {
    const std::string path = VolumePath(input.host, controller, volume.raidPort);
    // The name falls back to the RAID port when the volume has no model text, so that Name is not
    // empty.
    Json body = Base("Volume", path, VolumeId(controller, volume.raidPort),
                     volume.model.empty() ? fmt::format("RAID port {}", volume.raidPort) : volume.model);
    body["Status"] = Status("Enabled", VolumeHealth(volume));
    const std::string type = RaidType(volume);
    if (!type.empty()) body["RAIDType"] = type;
    body["CapacityBytes"] = volume.bytes;
    body["BlockSizeBytes"] = volume.sectorSize;
    body["Encrypted"] = false;
    // The percentage is capped at 100, and the u suffix gives std::min two arguments of one type.
    // Without a rebuild the property is still sent as an empty array, which tells a client that
    // nothing is running.
    if (volume.rebuilding)
        body["Operations"] = Json::array(
            {Json{{"OperationName", "Rebuild"}, {"PercentageComplete", std::min(volume.rebuildPercent, 100u)}}});
    else
        body["Operations"] = Json::array();
    // The bounds test has to come first, since operator[] does not check the port. Members whose
    // disk is gone, as in a degraded volume, are left out, because Resource would not serve a
    // drive for them.
    std::vector<std::string> drives;
    for (const MemberView &member : volume.members)
        if (member.port < controller.disks.size() && controller.disks[member.port].present)
            drives.push_back(DrivePath(input.host, controller, member.port));
    body["Links"] = Json{{"Drives", Links(drives)}, {"Drives@odata.count", drives.size()}};
    return body;
}

// Shows the same disks and the same rollup as Storage, seen as an enclosure; only the path and the
// links differ.
Json Chassis(const TreeInput &input, const ControllerView &controller) {
    Json body = Base("Chassis", ChassisPath(controller), StorageId(controller),
                     fmt::format("Disk enclosure of {} controller {}", controller.family, controller.controllerNumber));
    body["ChassisType"] = "StorageEnclosure";
    body["Status"] = Status("Enabled", "OK", StorageRollup(input, controller));
    const std::vector<std::string> drives = DrivePaths(input, controller);
    body["Links"] = Json{{"Drives", Links(drives)},
                         {"Drives@odata.count", drives.size()},
                         {"Storage", Json::array({Link(StoragePath(input.host, controller))})},
                         {"Storage@odata.count", 1}};
    return body;
}

// The inventory item shares the storage Id, so Resource finds it with ControllerById. As in
// StorageControllerBody, an unknown version is left out instead of being sent blank.
Json Firmware(const TreeInput &input, const ControllerView &controller) {
    Json body = Base("SoftwareInventory", FirmwarePath(controller), StorageId(controller),
                     fmt::format("Firmware of {} controller {}", controller.family, controller.controllerNumber));
    body["Status"] = Status("Enabled", "OK");
    const std::string version = FirmwareVersion(input, controller);
    if (!version.empty()) body["Version"] = version;
    // Follows the same switch as ServiceEnabled of the update service, so a client is not offered
    // an update on one that is refused on the other.
    body["Updateable"] = input.changesAllowed;
    body["SoftwareId"] = controller.chip;
    body["RelatedItem"] = Json::array({Link(ControllerPath(input.host, controller))});
    body["RelatedItem@odata.count"] = 1;
    return body;
}

// ---- The services ----------------------------------------------------------------------------------

Json ServiceRoot(const TreeInput &input) {
    // The root is the one resource whose own path ends in a slash. Segments drops empty parts, so
    // a request with or without the slash arrives here.
    Json body = Base("ServiceRoot", std::string(kRoot) + "/", "RootService", "xqraid Redfish service");
    body["RedfishVersion"] = "1.17.0";
    body["Product"] = "xqraid";
    body["Systems"] = Link(std::string(kRoot) + "/Systems");
    body["Chassis"] = Link(std::string(kRoot) + "/Chassis");
    body["AccountService"] = Link(std::string(kRoot) + "/AccountService");
    body["SessionService"] = Link(std::string(kRoot) + "/SessionService");
    body["Tasks"] = Link(std::string(kRoot) + "/TaskService");
    body["EventService"] = Link(std::string(kRoot) + "/EventService");
    body["UpdateService"] = Link(std::string(kRoot) + "/UpdateService");
    body["Registries"] = Link(std::string(kRoot) + "/Registries");
    body["Links"] = Json{{"Sessions", Link(std::string(kRoot) + "/SessionService/Sessions")}};
    // These flags tell clients not to send query options. Resource works on path segments alone,
    // so a flag may become true only once something evaluates that option.
    body["ProtocolFeaturesSupported"] =
        Json{{"ExpandQuery", {{"ExpandAll", false}, {"Levels", false}, {"Links", false}, {"NoLinks", false}}},
             {"FilterQuery", false},
             {"SelectQuery", false},
             {"OnlyMemberQuery", false},
             {"ExcerptQuery", false}};
    (void)input;
    return body;
}

Json System(const TreeInput &input) {
    Json body = Base("ComputerSystem", SystemPath(input.host), input.host, input.host);
    body["SystemType"] = "Physical";
    // Folds the rollups of all controllers into one. A host without controllers stays OK.
    std::string worst = "OK";
    for (const ControllerView &controller : input.state->snapshot.controllers)
        worst = Worst(worst, StorageRollup(input, controller));
    body["Status"] = Status("Enabled", "OK", worst);
    body["Storage"] = Link(SystemPath(input.host) + "/Storage");
    // The host's own actions and boot settings are not this service's: none is offered.
    body["Actions"] = Json::object();
    body["Boot"] = Json::object();
    return body;
}

// An account missing from the locked map counts as unlocked. The role link resolves only if
// RoleName gives the names that Resource matches, Administrator and ReadOnly.
Json AccountResource(const TreeInput &input, const redfish::Account &account) {
    const std::string path = fmt::format("{}/AccountService/Accounts/{}", kRoot, account.name);
    Json body = Base("ManagerAccount", path, account.name, fmt::format("Account {}", account.name));
    body["UserName"] = account.name;
    body["RoleId"] = RoleName(account.role);
    body["Enabled"] = true;
    auto locked = input.locked.find(account.name);
    body["Locked"] = locked != input.locked.end() && locked->second;
    body["AccountTypes"] = Json::array({"Redfish"});
    body["Links"] = Json{{"Role", Link(fmt::format("{}/AccountService/Roles/{}", kRoot, RoleName(account.role)))}};
    return body;
}

Json RoleResource(Role role) {
    const std::string name = RoleName(role);
    Json body =
        Base("Role", fmt::format("{}/AccountService/Roles/{}", kRoot, name), name, fmt::format("{} role", name));
    body["RoleId"] = name;
    body["IsPredefined"] = true;
    // Administrator is the only role singled out, so a newly added role would get the short
    // read-only list until it has a case of its own.
    body["AssignedPrivileges"] =
        role == Role::Administrator
            ? Json::array({"Login", "ConfigureManager", "ConfigureUsers", "ConfigureSelf", "ConfigureComponents"})
            : Json::array({"Login", "ConfigureSelf"});
    return body;
}

Json SessionResource(const redfish::Session &session) {
    Json body = Base("Session", fmt::format("{}/SessionService/Sessions/{}", kRoot, session.id), session.id,
                     fmt::format("Session of {}", session.user));
    body["UserName"] = session.user;
    body["SessionType"] = "Redfish";
    body["CreatedTime"] = Rfc3339(session.created);
    return body;
}

Json Task(const TaskRecord &task) {
    Json body = Base("Task", fmt::format("{}/TaskService/Tasks/{}", kRoot, task.id), task.id, task.name);
    body["TaskState"] = task.state;
    body["TaskStatus"] = task.health;
    body["PercentComplete"] = task.percent;
    // Start and end times are left out while they are empty, so a task that has not ended carries
    // no EndTime at all.
    if (!task.started.empty()) body["StartTime"] = task.started;
    if (!task.ended.empty()) body["EndTime"] = task.ended;
    body["Messages"] = task.messages;
    body["HidePayload"] = true;
    return body;
}

Json SubscriptionResource(const Subscription &subscription) {
    Json body = Base("EventDestination", fmt::format("{}/EventService/Subscriptions/{}", kRoot, subscription.id),
                     subscription.id, fmt::format("Subscription {}", subscription.id));
    body["Destination"] = subscription.destination;
    body["Protocol"] = "Redfish";
    body["SubscriptionType"] = "RedfishEvent";
    body["Context"] = subscription.context;
    body["RegistryPrefixes"] = subscription.registryPrefixes;
    body["DeliveryRetryPolicy"] = "SuspendRetries";
    body["Status"] = Status("Enabled", "OK");
    return body;
}

Json RegistryFile(const RegistryVersion &registry) {
    const std::string version = registry.version;
    // Cuts off the last part of the version for the registry name, while the download address
    // keeps it whole: version "1.2.3" gives "1.2" here. A version without a dot would be kept
    // whole, as substr then gets npos as its length.
    const std::string major = version.substr(0, version.rfind('.'));
    Json body = Base("MessageRegistryFile", fmt::format("{}/Registries/{}", kRoot, registry.id), registry.id,
                     fmt::format("{} message registry", registry.id));
    body["Languages"] = Json::array({"en"});
    body["Registry"] = fmt::format("{}.{}", registry.id, major);
    body["Location"] = Json::array(
        {Json{{"Language", "en"},
              {"PublicationUri", fmt::format("http://redfish.dmtf.org/registries/{}.{}.json", registry.id, version)}}});
    return body;
}

// Splits at slashes and drops empty parts, so "/redfish/v1", "/redfish/v1/" and "//redfish/v1" all
// give the two segments redfish and v1. The text is compared as it stands: percent escapes are not
// decoded and a query is not cut off.
std::vector<std::string> Segments(const std::string &path) {
    std::vector<std::string> segments;
    size_t start = 0;
    // The test allows start to equal the size, which happens after a trailing slash. find then
    // gives npos, substr gives an empty string, and the loop ends.
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!segment.empty()) segments.push_back(segment);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return segments;
}

// Forms each controller's Id and compares it with the one asked for, instead of taking the text
// apart. The pointer refers into the snapshot, so it must not outlive the state or a change to its
// controller list.
const ControllerView *ControllerById(const ServedState &state, const std::string &id) {
    for (const ControllerView &controller : state.snapshot.controllers)
        if (StorageId(controller) == id) return &controller;
    return nullptr;
}

// The number after prefix in an Id, within most; -1 when the Id is not of that form.
int Numbered(const std::string &id, const std::string &prefix, size_t most) {
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test.
    if (id.rfind(prefix, 0) != 0) return -1;
    const std::string digits = id.substr(prefix.size());
    // Allowing only digits keeps out signs and spaces that stoi would accept, and the limit of
    // three keeps stoi from throwing on overflow. With most at 15, "12" gives 12 while "16",
    // "1234" and an empty rest give -1. Leading zeros pass, so "007" reads as 7.
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    const int value = std::stoi(digits);
    return static_cast<size_t>(value) <= most ? value : -1;
}

}  // namespace

// Drive becomes "#Drive.v1_17_4.Drive". A name outside the table, such as VolumeCollection,
// becomes "#VolumeCollection.VolumeCollection", the form for unversioned collections.
std::string Type(const std::string &name) {
    for (const SchemaVersion &schema : kSchemas)
        if (name == schema.name) return fmt::format("#{}.{}.{}", schema.name, schema.version, schema.name);
    return fmt::format("#{}.{}", name, name);
}

// Family F with controller number 2 gives "F-2", or "F-slot-1" when named by slot with index 1.
// The result also serves as the Id of the chassis, controller and firmware item and as the prefix
// of drive and volume Ids, so a change here alters all their paths.
std::string StorageId(const ControllerView &controller) {
    // The family and the controller number; by the slot only where two of a family report one number.
    if (controller.NamedBySlot()) return fmt::format("{}-slot-{}", controller.family, controller.index);
    return fmt::format("{}-{}", controller.family, controller.controllerNumber);
}
// Locate looks for the same "-disk-" text, so both must change together. fmt prints a uint8_t as a
// number, not as a character.
std::string DriveId(const ControllerView &controller, uint8_t port) {
    return fmt::format("{}-disk-{}", StorageId(controller), port);
}
// The counterpart for volumes: Locate expects "-volume-" followed by the RAID port.
std::string VolumeId(const ControllerView &controller, uint8_t raidPort) {
    return fmt::format("{}-volume-{}", StorageId(controller), raidPort);
}
std::string StoragePath(const std::string &host, const ControllerView &controller) {
    return fmt::format("{}/Storage/{}", SystemPath(host), StorageId(controller));
}
std::string DrivePath(const std::string &host, const ControllerView &controller, uint8_t port) {
    return fmt::format("{}/Drives/{}", StoragePath(host, controller), DriveId(controller, port));
}
std::string VolumePath(const std::string &host, const ControllerView &controller, uint8_t raidPort) {
    return fmt::format("{}/Volumes/{}", StoragePath(host, controller), VolumeId(controller, raidPort));
}
std::string FirmwarePath(const ControllerView &controller) {
    return fmt::format("{}/UpdateService/FirmwareInventory/{}", kRoot, StorageId(controller));
}

// Pairs each Redfish name with the internal level. Looking up by the first gives one answer, but
// raid1 stands behind two names, so the way back needs the member count that RaidType uses.
std::vector<std::pair<std::string, std::string>> RaidTypes() {
    return {{"RAID0", "raid0"}, {"RAID1", "raid1"}, {"RAID10", "raid1"}, {"RAID5", "raid5"}, {"None", "span"}};
}

std::string Rfc3339(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts;
    // Broken down as UTC, which is what makes the literal +00:00 in the format true. The _r form
    // fills the caller's struct and not a shared buffer, so threads do not disturb each other.
    gmtime_r(&seconds, &parts);
    // The text takes 25 characters plus the terminator, so 32 is enough for four-digit years.
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S+00:00", &parts);
    return text;
}

// The cast is needed because a duration held in a double does not convert to the clock's whole
// ticks by itself. An input of 0.0 gives "1970-01-01T00:00:00+00:00".
std::string Rfc3339(double epochSeconds) {
    return Rfc3339(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(epochSeconds))));
}

// Finds the controller, disk port or RAID port that a storage path names, filling in only what the
// path reaches. A path outside this host's storage leaves controller at its default. Segments
// after the eighth are ignored, so a longer path below a drive still locates that drive.
Located Locate(const ServedState &state, const std::string &host, const std::string &path) {
    Located located;
    const std::vector<std::string> s = Segments(path);
    // redfish v1 Systems HOST Storage ID [Drives|Volumes|Controllers ID]
    if (s.size() < 6 || s[0] != "redfish" || s[1] != "v1" || s[2] != "Systems" || s[3] != host || s[4] != "Storage")
        return located;
    located.controller = ControllerById(state, s[5]);
    // With six or seven segments the path names just the controller or one of its collections, and
    // s[7] does not exist yet.
    if (!located.controller || s.size() < 8) return located;
    const std::string id = StorageId(*located.controller);
    // Only the form and the range of the port are checked here, not whether a disk is in it.
    // Callers have to test that themselves, as Resource does with present.
    if (s[6] == "Drives") located.disk = Numbered(s[7], id + "-disk-", kDiskPorts - 1);
    if (s[6] == "Volumes") located.volume = Numbered(s[7], id + "-volume-", kRaidPorts - 1);
    return located;
}

// Gives the body for a path, or nullopt when the path names nothing that exists. The count n
// includes redfish and v1, so outside Systems a service or top collection has n == 3. The tests
// also guard the indexing: each s[k] is read only after shorter paths have returned or failed an n
// test.
std::optional<Json> Resource(const TreeInput &input, const std::string &path) {
    const std::vector<std::string> s = Segments(path);
    // The state is dereferenced before the path is looked at, so input.state has to be set for
    // every request. input.accounts is needed only for the Accounts paths.
    const ServedState &state = *input.state;
    if (s.size() < 2 || s[0] != "redfish" || s[1] != "v1") return std::nullopt;
    const std::string root = kRoot;
    const size_t n = s.size();
    // This return must stay above the read of s[2], which does not exist for a path of two
    // segments.
    if (n == 2) return ServiceRoot(input);
    const std::string &top = s[2];
    if (top == "Systems") {
        if (n == 3)
            return Collection("ComputerSystemCollection", root + "/Systems", "Systems", {SystemPath(input.host)});
        if (s[3] != input.host) return std::nullopt;
        if (n == 4) return System(input);
        if (s[4] != "Storage") return std::nullopt;
        if (n == 5) {
            std::vector<std::string> members;
            for (const ControllerView &controller : state.snapshot.controllers)
                members.push_back(StoragePath(input.host, controller));
            return Collection("StorageCollection", SystemPath(input.host) + "/Storage", "Storage", members);
        }
        const ControllerView *controller = ControllerById(state, s[5]);
        if (!controller) return std::nullopt;
        if (n == 6) return Storage(input, *controller);
        const std::string base = StoragePath(input.host, *controller);
        // Host and controller have already been matched above, so only the disk and volume numbers
        // are of interest here. They are negative when the Id is malformed or its port is out of
        // range.
        const Located located = Locate(state, input.host, path);
        if (s[6] == "Controllers") {
            if (n == 7)
                return Collection("StorageControllerCollection", base + "/Controllers", "Controllers",
                                  {ControllerPath(input.host, *controller)});
            // The one member must carry the controller's own storage Id; the Id of another
            // controller is not found here, even if it exists.
            if (n == 8 && s[7] == StorageId(*controller)) return Controller(input, *controller);
            return std::nullopt;
        }
        // Drives have no collection of their own: with seven segments this fails and ends in
        // nullopt, as the Storage body lists the drives itself. The test for >= 0 must come before
        // at(), and an empty port is treated as not found.
        if (s[6] == "Drives" && n == 8 && located.disk >= 0 && controller->disks.at(located.disk).present)
            return Drive(input, *controller, controller->disks.at(located.disk));
        if (s[6] == "Volumes") {
            if (n == 7) {
                std::vector<std::string> members;
                for (const VolumeView &volume : controller->volumes)
                    members.push_back(VolumePath(input.host, *controller, volume.raidPort));
                Json body = Collection("VolumeCollection", base + "/Volumes", "Volumes", members);
                return body;
            }
            // The number only shows that the RAID port is within range. The loop finds out whether
            // a volume is configured there, and without one the path ends in nullopt.
            if (n == 8 && located.volume >= 0)
                for (const VolumeView &volume : controller->volumes)
                    if (volume.raidPort == located.volume) return Volume(input, *controller, volume);
        }
        return std::nullopt;
    }
    if (top == "Chassis") {
        if (n == 3) {
            std::vector<std::string> members;
            for (const ControllerView &controller : state.snapshot.controllers)
                members.push_back(ChassisPath(controller));
            return Collection("ChassisCollection", root + "/Chassis", "Chassis", members);
        }
        // From here on there are at least four segments, so s[3] exists. A null controller or a
        // deeper path falls through to nullopt.
        const ControllerView *controller = ControllerById(state, s[3]);
        if (controller && n == 4) return Chassis(input, *controller);
        return std::nullopt;
    }
    if (top == "AccountService") {
        const std::string base = root + "/AccountService";
        if (n == 3) {
            Json body = Base("AccountService", base, "AccountService", "Account service");
            body["Status"] = Status("Enabled", "OK");
            body["ServiceEnabled"] = true;
            // The limits are read from the constants of Accounts, so that the advertised values
            // cannot drift from them. count() drops the unit and Redfish reads these properties as
            // seconds, so a duration declared in another unit would need a conversion first.
            body["AuthFailureLoggingThreshold"] = Accounts::kLockoutThreshold;
            body["AccountLockoutThreshold"] = Accounts::kLockoutThreshold;
            body["AccountLockoutDuration"] = Accounts::kLockoutDuration.count();
            body["AccountLockoutCounterResetAfter"] = Accounts::kLockoutCounterReset.count();
            body["AccountLockoutCounterResetEnabled"] = true;
            body["LocalAccountAuth"] = "Enabled";
            body["Accounts"] = Link(base + "/Accounts");
            body["Roles"] = Link(base + "/Roles");
            return body;
        }
        if (s[3] == "Accounts") {
            if (n == 4) {
                std::vector<std::string> members;
                for (const redfish::Account &account : *input.accounts)
                    members.push_back(base + "/Accounts/" + account.name);
                return Collection("ManagerAccountCollection", base + "/Accounts", "Accounts", members);
            }
            if (n == 5)
                for (const redfish::Account &account : *input.accounts)
                    if (account.name == s[4]) return AccountResource(input, account);
            return std::nullopt;
        }
        if (s[3] == "Roles") {
            // The role names are written out here and again in the two tests below, and
            // RoleResource takes its path from RoleName. All of them must agree for the links to
            // resolve.
            if (n == 4)
                return Collection("RoleCollection", base + "/Roles", "Roles",
                                  {base + "/Roles/Administrator", base + "/Roles/ReadOnly"});
            if (n == 5 && s[4] == "Administrator") return RoleResource(Role::Administrator);
            if (n == 5 && s[4] == "ReadOnly") return RoleResource(Role::ReadOnly);
        }
        return std::nullopt;
    }
    if (top == "SessionService") {
        const std::string base = root + "/SessionService";
        if (n == 3) {
            Json body = Base("SessionService", base, "SessionService", "Session service");
            body["Status"] = Status("Enabled", "OK");
            body["ServiceEnabled"] = true;
            // Redfish takes this as seconds too, so the unit of the constant matters as it does
            // for the lockout.
            body["SessionTimeout"] = Accounts::kSessionTimeout.count();
            body["Sessions"] = Link(base + "/Sessions");
            return body;
        }
        if (s[3] != "Sessions") return std::nullopt;
        if (n == 4) {
            std::vector<std::string> members;
            for (const redfish::Session &session : input.sessions) members.push_back(base + "/Sessions/" + session.id);
            return Collection("SessionCollection", base + "/Sessions", "Sessions", members);
        }
        // An Id that matches no session ends in nullopt, so a session no longer in the input is
        // not found. Tasks and subscriptions work the same way.
        if (n == 5)
            for (const redfish::Session &session : input.sessions)
                if (session.id == s[4]) return SessionResource(session);
        return std::nullopt;
    }
    if (top == "TaskService") {
        const std::string base = root + "/TaskService";
        if (n == 3) {
            Json body = Base("TaskService", base, "TaskService", "Task service");
            body["Status"] = Status("Enabled", "OK");
            body["ServiceEnabled"] = true;
            body["CompletedTaskOverWritePolicy"] = "Oldest";
            body["LifeCycleEventOnTaskStateChange"] = true;
            // Read from the clock on each call, so two requests for an otherwise unchanged service
            // can give different bodies.
            body["DateTime"] = Rfc3339(std::chrono::system_clock::now());
            body["Tasks"] = Link(base + "/Tasks");
            return body;
        }
        if (s[3] != "Tasks") return std::nullopt;
        if (n == 4) {
            std::vector<std::string> members;
            for (const TaskRecord &task : input.tasks) members.push_back(base + "/Tasks/" + task.id);
            return Collection("TaskCollection", base + "/Tasks", "Tasks", members);
        }
        if (n == 5)
            for (const TaskRecord &task : input.tasks)
                if (task.id == s[4]) return Task(task);
        return std::nullopt;
    }
    if (top == "EventService") {
        const std::string base = root + "/EventService";
        if (n == 3) {
            Json body = Base("EventService", base, "EventService", "Event service");
            body["Status"] = Status("Enabled", "OK");
            body["ServiceEnabled"] = true;
            // The attempts and the interval are literals and not shared constants, so keep them in
            // step with the code that delivers events.
            body["DeliveryRetryAttempts"] = 3;
            body["DeliveryRetryIntervalSeconds"] = 10;
            body["EventFormatTypes"] = Json::array({"Event"});
            body["RegistryPrefixes"] = Json::array({"StorageDevice", "TaskEvent"});
            // A plain address, not a resource link: Resource itself returns nullopt for it, so a
            // request for it has to be handled before it gets here. The same holds for the upload
            // address of the update service.
            body["ServerSentEventUri"] = base + "/SSE";
            body["SSEFilterPropertiesSupported"] =
                Json{{"MessageId", false},      {"RegistryPrefix", false},  {"ResourceType", false},
                     {"OriginResource", false}, {"EventFormatType", false}, {"MetricReportDefinition", false}};
            body["Subscriptions"] = Link(base + "/Subscriptions");
            return body;
        }
        if (s[3] != "Subscriptions") return std::nullopt;
        if (n == 4) {
            std::vector<std::string> members;
            for (const Subscription &subscription : input.subscriptions)
                members.push_back(base + "/Subscriptions/" + subscription.id);
            return Collection("EventDestinationCollection", base + "/Subscriptions", "Subscriptions", members);
        }
        if (n == 5)
            for (const Subscription &subscription : input.subscriptions)
                if (subscription.id == s[4]) return SubscriptionResource(subscription);
        return std::nullopt;
    }
    if (top == "UpdateService") {
        const std::string base = root + "/UpdateService";
        if (n == 3) {
            Json body = Base("UpdateService", base, "UpdateService", "Update service");
            body["Status"] = Status("Enabled", "OK");
            // The service stays visible when changes are not allowed, but says that it is
            // disabled.
            body["ServiceEnabled"] = input.changesAllowed;
            body["MultipartHttpPushUri"] = base + "/upload";
            body["FirmwareInventory"] = Link(base + "/FirmwareInventory");
            return body;
        }
        if (s[3] != "FirmwareInventory") return std::nullopt;
        if (n == 4) {
            std::vector<std::string> members;
            for (const ControllerView &controller : state.snapshot.controllers)
                members.push_back(FirmwarePath(controller));
            return Collection("SoftwareInventoryCollection", base + "/FirmwareInventory", "Firmware inventory",
                              members);
        }
        const ControllerView *controller = ControllerById(state, s[4]);
        if (controller && n == 5) return Firmware(input, *controller);
        return std::nullopt;
    }
    if (top == "Registries") {
        if (n == 3) {
            std::vector<std::string> members;
            for (const RegistryVersion &registry : kRegistries) members.push_back(root + "/Registries/" + registry.id);
            return Collection("MessageRegistryFileCollection", root + "/Registries", "Registries", members);
        }
        // Registries sit directly below their collection, so a member has four segments where
        // accounts, sessions and tasks have five.
        if (n == 4)
            for (const RegistryVersion &registry : kRegistries)
                if (s[3] == registry.id) return RegistryFile(registry);
        return std::nullopt;
    }
    return std::nullopt;
}

// Builds the document as plain text. Names are inserted without XML escaping, which works because
// they come from the fixed tables above.
std::string Metadata() {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<edmx:Edmx xmlns:edmx=\"http://docs.oasis-open.org/odata/ns/edmx\" Version=\"4.0\">\n";
    // Adds one schema reference: always the bare namespace, and the versioned one only when a
    // version is given. Drive yields "Drive" and "Drive.v1_17_4", while a collection passes an
    // empty version and yields its bare name alone.
    auto reference = [&xml](const std::string &name, const std::string &version) {
        xml += fmt::format("  <edmx:Reference Uri=\"http://redfish.dmtf.org/schemas/v1/{}_v1.xml\">\n", name);
        xml += fmt::format("    <edmx:Include Namespace=\"{}\"/>\n", name);
        if (!version.empty()) xml += fmt::format("    <edmx:Include Namespace=\"{}.{}\"/>\n", name, version);
        xml += "  </edmx:Reference>\n";
    };
    for (const SchemaVersion &schema : kSchemas) reference(schema.name, schema.version);
    for (const char *collection : kCollections) reference(collection, "");
    // These parts do not depend on the tables. They also close the elements opened at the top, so
    // the references have to be added before this point.
    xml +=
        "  <edmx:Reference Uri=\"http://redfish.dmtf.org/schemas/v1/RedfishExtensions_v1.xml\">\n"
        "    <edmx:Include Namespace=\"RedfishExtensions.v1_0_0\" Alias=\"Redfish\"/>\n"
        "  </edmx:Reference>\n"
        "  <edmx:Reference Uri=\"http://redfish.dmtf.org/schemas/v1/Resource_v1.xml\">\n"
        "    <edmx:Include Namespace=\"Resource\"/>\n"
        "    <edmx:Include Namespace=\"Resource.v1_0_0\"/>\n"
        "  </edmx:Reference>\n"
        "  <edmx:DataServices>\n"
        "    <Schema xmlns=\"http://docs.oasis-open.org/odata/ns/edm\" Namespace=\"Service\">\n"
        "      <EntityContainer Name=\"Service\" Extends=\"ServiceRoot.v1_0_0.ServiceContainer\"/>\n"
        "    </Schema>\n"
        "  </edmx:DataServices>\n"
        "</edmx:Edmx>\n";
    return xml;
}

Json ServiceDocument() {
    Json value = Json::array();
    auto add = [&value](const std::string &name, const std::string &url) {
        value.push_back(Json{{"name", name}, {"kind", "Singleton"}, {"url", url}});
    };
    add("Service", std::string(kRoot) + "/");
    // Each name doubles as the last part of its url, so it must be the segment that Resource
    // matches. That is why TaskService stands here, although the root body calls the same link
    // Tasks.
    for (const char *name : {"Systems", "Chassis", "AccountService", "SessionService", "TaskService", "EventService",
                             "UpdateService", "Registries"})
        add(name, fmt::format("{}/{}", kRoot, name));
    // Added separately because it lies one level deeper, below SessionService, and so does not fit
    // the pattern of the loop.
    add("Sessions", std::string(kRoot) + "/SessionService/Sessions");
    return Json{{"@odata.context", std::string(kRoot) + "/$metadata"}, {"value", value}};
}

}  // namespace xqraid::redfish
