// One view per object the tool shows: a controller, a disk port, a volume (RAID port) and its members,
// the firmware information, a disk's health, a rebuild's progress. A view holds every value in the
// form people and programs see it (names, counts in sectors and bytes, the verdicts), read once from
// the library's records; the table, the JSON object and the service's pages are all rendered from it
// (print.h), so that a name or a value cannot differ from one form to the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <xqraidapi.h>

#include "health.h"
#include "names.h"
#include "session.h"

namespace xqraid {

// How many of each the library's records carry, as the public header names them.
inline constexpr size_t kDiskPorts = XQ_DISK_PORTS;
inline constexpr size_t kRaidPorts = XQ_RAID_PORTS;
inline constexpr size_t kVolumeMembers = XQ_VOLUME_MEMBERS;
inline constexpr size_t kPageNameBytes = sizeof(_RAID_VOLUME{}.PageName);
inline constexpr size_t kMostVolumeMembers = std::size(_RAID_VOLUME{}.MemberPort);

struct DiskView {
    uint8_t port = 0;
    bool present = false;
    bool sata = false;  // the firmware revision is a SATA disk's only
    std::string state;
    uint8_t stateCode = 0;
    // Empty, and the numbers 0, for a port without a disk: an entry may still carry a disk it had.
    std::string model, serial, firmwareRevision;
    uint32_t sectorSize = 0;
    uint64_t sectors = 0, bytes = 0;
    // The RAID port a spare serves, where the controller's volumes say it (list and show only).
    std::optional<int> spareFor;
    // Degrees Celsius from the disk's health (SATA attribute 194 or 190, the NVMe composite
    // temperature), where it was read: show, disk and the service.
    std::optional<int> temperatureCelsius;
};

struct MemberView {
    uint8_t slot = 0, port = 0;
    std::string state;
    uint64_t sectors = 0, bytes = 0;
};

struct VolumeView {
    uint8_t raidPort = 0;
    bool present = false;
    std::string state;
    uint16_t stateCode = 0;
    bool degraded = false, rebuilding = false;
    std::string level;
    uint8_t levelCode = 0, mode = 0;
    std::string model, serial;
    uint32_t sectorSize = 0;
    uint64_t sectors = 0, bytes = 0, rebuiltSectors = 0;
    unsigned rebuildPercent = 0;
    uint8_t rebuildPriority = 0;
    uint32_t standbyTimer = 0;
    std::vector<MemberView> members;
    // The members as a table cell: "0,1", with the failed and the rebuilding ones named.
    std::string membersText;
};

struct ControllerView {
    std::string name, family, chip;
    uint8_t index = 0;
    std::string interface, drive;
    bool sata = false;
    uint32_t chipId = 0;
    uint32_t controllerNumber = 0;
    uint32_t sectorSize = 0;
    bool passwordSet = false, aesPowerOn = false;
    std::vector<DiskView> disks;      // every disk port
    std::vector<VolumeView> volumes;  // the RAID ports that hold a volume
    size_t DisksPresent() const;
    // "sata-a/1": the family and the controller number, which stay across discoveries (name is the slot).
    std::string Identity() const { return ControllerIdentity(family, controllerNumber); }
    // What the metrics, the alerts and the Redfish tree call it: Identity(), or the slot (name) where
    // another controller of the family reports the same number, since then only the slots tell the two
    // apart. Set by TakeSnapshot; empty in a view of one controller alone.
    std::string stableName;
    bool NamedBySlot() const { return stableName == name; }
};

struct FirmwareView {
    uint32_t chipInfo = 0;
    uint8_t chipMode = 0;
    uint32_t featureFlags = 0;
    bool easyMode = false;
    uint32_t chipHeader = 0, chipValue = 0;
    std::string chipDataHex;   // every byte
    std::string chipDataText;  // the printable text up to the first zero byte, "-" when none
};

struct AttributeView {
    uint8_t id = 0;
    std::string name;
    uint16_t flags = 0;
    uint8_t value = 0, worst = 0, threshold = 0;
    uint64_t raw = 0;
    std::string rawText;
    bool failing = false;
};

// A disk's health: the verdict, and the SATA attributes or the NVMe health log it rests on.
struct SmartView {
    std::string controller;
    uint8_t port = 0;
    bool nvme = false;
    Verdict verdict = Verdict::Passed;
    std::vector<AttributeView> attributes;  // SATA, the slots in use
    _NVME_SMART_INFO log = {};              // NVMe
    // What makes the verdict: the attributes at threshold, or the critical warning bits set.
    std::vector<std::string> failing;
};

// A reading of a rebuild: the library's percentage beside the volume's state and rebuilt sectors.
struct RebuildView {
    std::string controller;
    uint8_t raidPort = 0;
    std::string state;
    bool rebuilding = false;
    int percent = 0;
    uint64_t rebuilt = 0, sectors = 0;
    double at = 0;               // the session's clock when it was read
    std::optional<double> left;  // estimated seconds to the end, once a rate is known
};

DiskView MakeDiskView(const _DISK_PORT &disk, uint8_t port, _XQInterfaceType interface);
VolumeView MakeVolumeView(const _RAID_PORT &volume, uint8_t raidPort, _XQInterfaceType interface, uint32_t sectorSize);
// Every disk port (with spareFor) and every volume of a discovered controller.
ControllerView MakeControllerView(const Found &controller);
std::vector<VolumeView> MakeVolumeViews(const Found &controller);
FirmwareView MakeFirmwareView(const _FIRMWARE_INFO &info);
SmartView MakeSataSmartView(const std::string &controller, uint8_t port,
                            const _SATA_SMART_ATTRIBUTE (&attributes)[kSmartAttributeCount]);
SmartView MakeNvmeSmartView(const std::string &controller, uint8_t port, const _NVME_SMART_INFO &log);

// The disk's temperature in its health: SATA attribute 194 (else 190), the current degrees in the raw
// value's low byte; NVMe the composite temperature. None where the disk reports none.
std::optional<int> TemperatureCelsius(const SmartView &health);

// The RAID port a spare on this disk port serves, when the controller's volumes say so; -1 otherwise.
int SpareServes(const _CONTROLLER &record, uint8_t port);

}  // namespace xqraid
