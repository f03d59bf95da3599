#include "views.h"

#include <algorithm>

#include <fmt/format.h>

#include "meanings.h"
#include "names.h"
#include "output.h"

namespace xqraid {

namespace {

bool PasswordSet(const _CONTROLLER &record) {
    for (uint8_t byte : record.SuperUserPassword)
        if (byte != 0) return true;
    return false;
}

unsigned RebuildShare(const _RAID_PORT &volume) {
    const uint64_t capacity = Sectors(volume.CapacityHigh, volume.CapacityLow);
    const uint64_t rebuilt = Sectors(volume.RebuildProgressHigh, volume.RebuildProgressLow);
    if (capacity == 0) return 0;
    return static_cast<unsigned>(std::min<uint64_t>(100, rebuilt * 100 / capacity));
}

std::string MembersText(const _RAID_PORT &volume) {
    std::vector<uint8_t> ports, failed, rebuilding;
    for (const _RAID_PORT_MEMBER &member : volume.Member) {
        if (!MemberUsed(member)) continue;
        ports.push_back(MemberPort(member));
        if (MemberState(member) == XQ_MEMBER_FAILED) failed.push_back(MemberPort(member));
        if (MemberState(member) == XQ_MEMBER_REBUILDING) rebuilding.push_back(MemberPort(member));
    }
    if (ports.empty()) return "-";
    std::string text = fmt::format("{}", fmt::join(ports, ","));
    if (!failed.empty()) text += fmt::format(" (failed: {})", fmt::join(failed, ","));
    if (!rebuilding.empty()) text += fmt::format(" (rebuilding: {})", fmt::join(rebuilding, ","));
    return text;
}

}  // namespace

size_t ControllerView::DisksPresent() const {
    return static_cast<size_t>(std::count_if(disks.begin(), disks.end(), [](const DiskView &d) { return d.present; }));
}

DiskView MakeDiskView(const _DISK_PORT &disk, uint8_t port, _XQInterfaceType interface) {
    DiskView view;
    view.port = port;
    view.present = DiskPresent(disk);
    view.sata = interface == INTERFACE_SATA;
    view.state = DiskStateName(disk.PortState);
    view.stateCode = disk.PortState;
    if (!view.present) return view;
    view.model = FieldText(disk.ModelNumber);
    view.serial = FieldText(disk.SerialNumber);
    if (view.sata) view.firmwareRevision = FieldText(disk.FirmwareRevision);
    view.sectorSize = disk.SectorSize;
    view.sectors = Sectors(disk.CapacityHigh, disk.CapacityLow);
    view.bytes = view.sectors * view.sectorSize;
    return view;
}

VolumeView MakeVolumeView(const _RAID_PORT &volume, uint8_t raidPort, _XQInterfaceType interface, uint32_t sectorSize) {
    VolumeView view;
    view.raidPort = raidPort;
    view.present = VolumePresent(volume);
    view.state = VolumeStateName(volume.RAIDPortState);
    view.stateCode = volume.RAIDPortState;
    view.degraded = view.present && VolumeDegraded(volume.RAIDPortState);
    view.rebuilding = view.present && VolumeRebuilding(volume.RAIDPortState);
    view.level = LevelName(volume.RAIDLevel);
    view.levelCode = volume.RAIDLevel;
    view.mode = volume.RAIDMode;
    view.model = FieldText(volume.ModelNumber);
    view.serial = FieldText(volume.SerialNumber);
    view.sectorSize = sectorSize;
    view.sectors = Sectors(volume.CapacityHigh, volume.CapacityLow);
    view.bytes = view.sectors * sectorSize;
    view.rebuiltSectors = Sectors(volume.RebuildProgressHigh, volume.RebuildProgressLow);
    view.rebuildPercent = RebuildShare(volume);
    view.rebuildPriority = volume.RebuildPriority;
    view.standbyTimer = volume.StandbyTimer;
    for (uint8_t m = 0; m < kVolumeMembers; ++m) {
        const _RAID_PORT_MEMBER &member = volume.Member[m];
        if (!MemberUsed(member)) continue;
        const uint64_t sectors = MemberSectors(member, interface, sectorSize);
        view.members.push_back(
            MemberView{m, MemberPort(member), MemberStateName(MemberState(member)), sectors, sectors * sectorSize});
    }
    view.membersText = MembersText(volume);
    return view;
}

// The controller keeps its spares per volume but does not report which volume a spare belongs to; with
// a single volume there is only one it can serve.
int SpareServes(const _CONTROLLER &record, uint8_t port) {
    if (record.DiskPort[port].PortState != XQ_DISK_SPARE) return -1;
    int only = -1;
    for (uint8_t r = 0; r < kRaidPorts; ++r) {
        if (!VolumePresent(record.RAIDPort[r])) continue;
        if (only >= 0) return -1;
        only = r;
    }
    return only;
}

std::vector<VolumeView> MakeVolumeViews(const Found &controller) {
    const _CONTROLLER &record = controller.record;
    std::vector<VolumeView> volumes;
    for (uint8_t r = 0; r < kRaidPorts; ++r)
        if (VolumePresent(record.RAIDPort[r]))
            volumes.push_back(MakeVolumeView(record.RAIDPort[r], r, record.InterfaceType, record.SectorSize));
    return volumes;
}

ControllerView MakeControllerView(const Found &controller) {
    const _CONTROLLER &record = controller.record;
    ControllerView view;
    view.name = controller.Name();
    view.family = FamilyName(controller.family);
    view.chip = ChipEnumName(controller.family);
    view.index = controller.index;
    view.interface = InterfaceName(record.InterfaceType);
    view.sata = record.InterfaceType == INTERFACE_SATA;
    view.drive = FieldText(record.DriveName);
    view.chipId = record.ChipID;
    view.controllerNumber = record.ControllerNumber;
    view.sectorSize = record.SectorSize;
    view.passwordSet = PasswordSet(record);
    view.aesPowerOn = record.AESPowerOnState != 0;
    for (uint8_t p = 0; p < kDiskPorts; ++p) {
        DiskView disk = MakeDiskView(record.DiskPort[p], p, record.InterfaceType);
        const int serves = SpareServes(record, p);
        disk.spareFor = serves;
        if (serves < 0) disk.spareFor.reset();
        view.disks.push_back(std::move(disk));
    }
    view.volumes = MakeVolumeViews(controller);
    return view;
}

FirmwareView MakeFirmwareView(const _FIRMWARE_INFO &info) {
    FirmwareView view;
    view.chipInfo = info.ChipInfo;
    view.chipMode = info.ChipMode;
    view.featureFlags = info.FeatureFlags;
    view.easyMode = (info.FeatureFlags & 0x1000) != 0;
    view.chipHeader = info.ChipHeader;
    view.chipValue = info.ChipValue;
    for (uint8_t byte : info.ChipData) view.chipDataHex += fmt::format("{:02x}", byte);
    for (uint8_t byte : info.ChipData) {
        if (byte == 0) break;
        view.chipDataText += (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '.';
    }
    if (view.chipDataText.empty()) view.chipDataText = "-";
    return view;
}

SmartView MakeSataSmartView(const std::string &controller, uint8_t port,
                            const _SATA_SMART_ATTRIBUTE (&attributes)[kSmartAttributeCount]) {
    SmartView view;
    view.controller = controller;
    view.port = port;
    view.verdict = SataVerdict(attributes);
    for (const _SATA_SMART_ATTRIBUTE &attribute : attributes) {
        if (attribute.AttributeId == 0) continue;
        AttributeView a;
        a.id = attribute.AttributeId;
        a.name = SmartAttributeName(attribute.AttributeId);
        a.flags = attribute.StatusFlags;
        a.value = attribute.Current;
        a.worst = attribute.Worst;
        a.threshold = attribute.Threshold;
        a.raw = AttributeRaw(attribute);
        a.rawText = AttributeRawText(attribute);
        a.failing = AttributeFailing(attribute);
        if (a.failing) view.failing.push_back(fmt::format("{} {}", a.id, a.name));
        view.attributes.push_back(std::move(a));
    }
    return view;
}

SmartView MakeNvmeSmartView(const std::string &controller, uint8_t port, const _NVME_SMART_INFO &log) {
    SmartView view;
    view.controller = controller;
    view.port = port;
    view.nvme = true;
    view.verdict = NvmeVerdict(log);
    view.log = log;
    view.failing = CriticalWarnings(CounterLow(log.CriticalWarning));
    if (CounterLow(log.PercentageUsed) >= 100) view.failing.push_back("percentage_used");
    return view;
}

std::optional<int> TemperatureCelsius(const SmartView &health) {
    if (health.nvme) {
        const uint64_t kelvin = CounterLow(health.log.CompositeTemperature);
        // 0 kelvin is a disk without a sensor.
        if (kelvin == 0 || kelvin > 0xFFFF) return std::nullopt;
        return static_cast<int>(kelvin) - 273;
    }
    for (uint8_t id : {194, 190})
        for (const AttributeView &attribute : health.attributes)
            if (attribute.id == id) return static_cast<int>(attribute.raw & 0xFF);
    return std::nullopt;
}

}  // namespace xqraid
