/*
 * Goes through the chip families in turn and gathers controllers, firmware information and disk
 * health into one value. Health is stored under controller name and port, the key that Health
 * looks up later.
 */
#include "snapshot.h"

#include <cstring>

#include "health.h"
#include "meanings.h"
#include "names.h"

namespace xqraid {

// The pointer leads into the controllers vector and is lost when that changes.
const ControllerView *Snapshot::Controller(const std::string &name) const {
    for (const ControllerView &controller : controllers)
        if (controller.name == name) return &controller;
    return nullptr;
}

// Gives nullptr both for a port without an entry and for a disk whose read failed.
const SmartView *Snapshot::Health(const std::string &controller, uint8_t port) const {
    auto it = health.find({controller, port});
    return it == health.end() || !it->second ? nullptr : &*it->second;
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
            for (uint8_t port = 0; port < kDiskPorts; ++port) {
                if (!DiskPresent(controller.record.DiskPort[port])) continue;
                // Creates the entry before the read, so a present disk whose read fails still has
                // a key with an empty value. The metrics turn that into a health_read sample of 0.
                std::optional<SmartView> &health = snapshot.health[{name, port}];
                if (controller.record.InterfaceType == INTERFACE_NVME) {
                    _NVME_SMART_INFO log;
                    std::memset(&log, 0, sizeof(log));
                    if (XQGetNVMeSMARTInfo(controller.index, port, &log) == 1)
                        health = MakeNvmeSmartView(name, port, log);
                } else {
                    _SATA_SMART_ATTRIBUTE attributes[kSmartAttributeCount];
                    std::memset(attributes, 0, sizeof(attributes));
                    if (XQGetSataSMARTInfo(controller.index, port, attributes) == 1)
                        health = MakeSataSmartView(name, port, attributes);
                }
            }
        }
    }
    return snapshot;
}

}  // namespace xqraid
