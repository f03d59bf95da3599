/*
 * Runs discovery family by family and gathers the controllers with their disks' health into one
 * value that callers can keep after the library's table has moved on.
 */
#include "snapshot.h"

#include <cstring>

#include "names.h"
#include "output.h"

namespace xqraid {

Snapshot TakeSnapshot(Session &session) {
    Snapshot snapshot;
    for (_XQChipType family : kFamilies) {
        // The library's table holds one family at a time: read each family's health right after its
        // discovery.
        const std::vector<Found> found = session.Discover(family);
        for (const Found &controller : found) {
            snapshot.controllers.push_back(controller);
            for (uint8_t port = 0; port < 5; ++port) {
                if (!DiskPresent(controller.record.DiskPort[port])) continue;
                DiskHealth health;
                health.nvme = controller.record.InterfaceType == INTERFACE_NVME;
                health.read = health.nvme ? XQGetNVMeSMARTInfo(controller.index, port, &health.log) == 1
                                          : XQGetSataSMARTInfo(controller.index, port, health.attributes) == 1;
                // Stored even when the read failed, with read false: a missing key means no disk
                // was present on that port, not that its health was unreadable.
                snapshot.health[{controller.Name(), port}] = health;
            }
        }
    }
    return snapshot;
}

}  // namespace xqraid
