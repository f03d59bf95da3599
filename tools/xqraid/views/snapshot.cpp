/*
 * Reads the controllers and their disks' health into views. TakeSnapshot works family by family:
 * it builds each controller's view, stores health by controller name and port, then copies
 * temperatures from there into the disk views. ViewWithTemperatures does the same for one
 * controller without keeping the health. Stable names come last, since they depend on the whole
 * list.
 */
#include "snapshot.h"

#include <cstring>

#include "health.h"
#include "meanings.h"
#include "names.h"

namespace xqraid {

const ControllerView *Snapshot::Controller(const std::string &name) const {
    for (const ControllerView &controller : controllers)
        if (controller.name == name) return &controller;
    return nullptr;
}

const SmartView *Snapshot::Health(const std::string &controller, uint8_t port) const {
    auto it = health.find({controller, port});
    // A port that was not read and one whose read failed both give null; the map holds an empty
    // optional for the latter.
    return it == health.end() || !it->second ? nullptr : &*it->second;
}

std::optional<SmartView> ReadHealth(const Found &controller, uint8_t port) {
    const std::string name = controller.Name();
    // The interface decides both the call and the buffer's layout. Any result other than 1 counts
    // as a failed read and the buffer is dropped.
    if (controller.record.InterfaceType == INTERFACE_NVME) {
        _NVME_SMART_INFO log;
        std::memset(&log, 0, sizeof(log));
        if (XQGetNVMeSMARTInfo(controller.index, port, &log) == 1) return MakeNvmeSmartView(name, port, log);
        return std::nullopt;
    }
    _SATA_SMART_ATTRIBUTE attributes[kSmartAttributeCount];
    std::memset(attributes, 0, sizeof(attributes));
    if (XQGetSataSMARTInfo(controller.index, port, attributes) == 1) return MakeSataSmartView(name, port, attributes);
    return std::nullopt;
}

void NoteTemperatures(ControllerView &view, const std::function<const SmartView *(uint8_t port)> &health) {
    // Health is not asked for empty ports, and a null answer leaves the disk's temperature
    // untouched.
    for (DiskView &disk : view.disks)
        if (const SmartView *read = disk.present ? health(disk.port) : nullptr)
            disk.temperatureCelsius = TemperatureCelsius(*read);
}

ControllerView ViewWithTemperatures(const Found &controller) {
    ControllerView view = MakeControllerView(controller);
    std::map<uint8_t, std::optional<SmartView>> health;
    for (const DiskView &disk : view.disks)
        if (disk.present) health[disk.port] = ReadHealth(controller, disk.port);
    NoteTemperatures(view, [&](uint8_t port) { return health[port] ? &*health[port] : nullptr; });
    return view;
}

Snapshot TakeSnapshot(Session &session, bool firmware) {
    Snapshot snapshot;
    for (_XQChipType family : kFamilies) {
        // The library's table holds one family at a time: read each family's health right after its
        // discovery.
        for (const Found &controller : session.Discover(family)) {
            snapshot.controllers.push_back(MakeControllerView(controller));
            const std::string name = controller.Name();
            _FIRMWARE_INFO info;
            std::memset(&info, 0, sizeof(info));
            if (firmware && XQGetFirmwareInfo(controller.index, &info) == 1)
                snapshot.firmware[name] = MakeFirmwareView(info);
            for (uint8_t port = 0; port < kDiskPorts; ++port)
                if (DiskPresent(controller.record.DiskPort[port]))
                    snapshot.health[{name, port}] = ReadHealth(controller, port);
            // Must follow the loop above, as the lookup finds only what is already stored under
            // this name.
            NoteTemperatures(snapshot.controllers.back(), [&](uint8_t port) { return snapshot.Health(name, port); });
        }
    }
    NameStably(snapshot.controllers);
    return snapshot;
}

void NameStably(std::vector<ControllerView> &controllers) {
    std::map<std::string, int> uses;
    // All identities are counted before any name is given, so when two controllers share one, both
    // fall back to their plain names.
    for (const ControllerView &controller : controllers) ++uses[controller.Identity()];
    for (ControllerView &controller : controllers)
        controller.stableName = uses[controller.Identity()] == 1 ? controller.Identity() : controller.name;
}

}  // namespace xqraid
