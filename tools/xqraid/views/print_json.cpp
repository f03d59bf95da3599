// The views as JSON objects. Keys and their order are the documented shapes: change them only with
// the README.
#include "print.h"

namespace xqraid {

// An empty port still yields the whole object, with present false and whatever the view holds in
// the other fields, so readers must look at present before using the rest.
Json ToJson(const DiskView &disk, bool withSpareFor) {
    Json out;
    out["port"] = disk.port;
    out["present"] = disk.present;
    out["state"] = disk.state;
    out["state_code"] = disk.stateCode;
    out["model"] = disk.model;
    out["serial"] = disk.serial;
    out["firmware_revision"] = disk.firmwareRevision;
    out["sector_size"] = disk.sectorSize;
    out["sectors"] = disk.sectors;
    out["bytes"] = disk.bytes;
    // Json() is null, so the key stays in place when no temperature was read. The optional must be
    // tested first, because dereferencing an empty one is undefined.
    out["temperature_celsius"] = disk.temperatureCelsius ? Json(*disk.temperatureCelsius) : Json();
    // Unlike the temperature, this key is missing altogether unless the caller asks for it; when
    // asked for, null means the disk is not a spare.
    if (withSpareFor) out["spare_for"] = disk.spareFor ? Json(*disk.spareFor) : Json();
    return out;
}

// The rebuild figures are copied whether or not a rebuild is running, so rebuild_percent alone
// does not tell that one is under way.
Json ToJson(const VolumeView &volume) {
    Json out;
    out["raid_port"] = volume.raidPort;
    out["present"] = volume.present;
    out["state"] = volume.state;
    out["state_code"] = volume.stateCode;
    out["level"] = volume.level;
    out["level_code"] = volume.levelCode;
    out["mode"] = volume.mode;
    out["model"] = volume.model;
    out["serial"] = volume.serial;
    out["sectors"] = volume.sectors;
    out["bytes"] = volume.bytes;
    out["rebuilt_sectors"] = volume.rebuiltSectors;
    out["rebuild_percent"] = volume.rebuildPercent;
    out["rebuild_priority"] = volume.rebuildPriority;
    out["standby_timer"] = volume.standbyTimer;
    // Starting from an explicit array makes a volume without members print [] instead of null.
    Json members = Json::array();
    for (const MemberView &member : volume.members)
        members.push_back(Json{{"slot", member.slot},
                               {"port", member.port},
                               {"state", member.state},
                               {"sectors", member.sectors},
                               {"bytes", member.bytes}});
    out["members"] = members;
    return out;
}

// Keeps the order of the views and gives [] for an empty vector, so the result is an array in
// either case.
Json ToJson(const std::vector<VolumeView> &volumes) {
    Json out = Json::array();
    for (const VolumeView &volume : volumes) out.push_back(ToJson(volume));
    return out;
}

Json ToJson(const ControllerView &controller) {
    Json out;
    out["name"] = controller.name;
    out["family"] = controller.family;
    out["chip"] = controller.chip;
    out["index"] = controller.index;
    out["interface"] = controller.interface;
    out["drive"] = controller.drive;
    out["chip_id"] = controller.chipId;
    out["controller_number"] = controller.controllerNumber;
    out["sector_size"] = controller.sectorSize;
    out["password_set"] = controller.passwordSet;
    out["aes_power_on"] = controller.aesPowerOn;
    Json disks = Json::array();
    // Passing true adds spare_for to each disk, null for those that are no spare.
    for (const DiskView &disk : controller.disks) disks.push_back(ToJson(disk, true));
    out["disks"] = disks;
    out["volumes"] = ToJson(controller.volumes);
    return out;
}

Json ToJson(const FirmwareView &firmware) {
    Json out;
    out["chip_info"] = firmware.chipInfo;
    out["chip_mode"] = firmware.chipMode;
    out["feature_flags"] = firmware.featureFlags;
    out["easy_mode"] = firmware.easyMode;
    out["chip_header"] = firmware.chipHeader;
    out["chip_value"] = firmware.chipValue;
    // Programs get the hex form of the chip data; PrintFirmware shows people the text form of the
    // same view.
    out["chip_data"] = firmware.chipDataHex;
    return out;
}

Json ToJson(const SmartView &smart) {
    // Pairs that begin with a string make this an object, which the keyed assignments below depend
    // on; on an array they would throw.
    Json out{{"controller", smart.controller}, {"port", smart.port}};
    out["interface"] = smart.nvme ? "nvme" : "sata";
    out["verdict"] = VerdictName(smart.verdict);
    // An NVMe disk returns here with smart_log, so an object holds either smart_log or attributes
    // and interface tells which to expect.
    if (smart.nvme) {
        out["smart_log"] = NvmeSmartJson(smart.log);
        return out;
    }
    Json attributes = Json::array();
    for (const AttributeView &attribute : smart.attributes)
        attributes.push_back(Json{{"id", attribute.id},
                                  {"name", attribute.name},
                                  {"flags", attribute.flags},
                                  {"value", attribute.value},
                                  {"worst", attribute.worst},
                                  {"threshold", attribute.threshold},
                                  {"raw", attribute.raw},
                                  {"failing", attribute.failing}});
    out["attributes"] = attributes;
    return out;
}

// seconds_left is null while the view has no estimate, so that 0 is not mistaken for one.
Json ToJson(const RebuildView &rebuild) {
    return Json{{"controller", rebuild.controller},
                {"raid_port", rebuild.raidPort},
                {"state", rebuild.state},
                {"rebuilding", rebuild.rebuilding},
                {"rebuild_percent", rebuild.percent},
                {"rebuilt_sectors", rebuild.rebuilt},
                {"sectors", rebuild.sectors},
                {"seconds_left", rebuild.left ? Json(*rebuild.left) : Json()}};
}

}  // namespace xqraid
