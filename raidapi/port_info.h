// Disk port and RAID port records: the one place where the port responses of a controller are mapped
// into _DISK_PORT and _RAID_PORT.
#pragma once

#include <cstdint>

#include <xqraidapi.h>

// Fill one disk port or RAID port record over a channel that the caller has opened, with the drive's
// handle registered in the controller's slot. The RAID member capacities are converted with 512-byte
// sectors, as discovery reports them.
XQRAIDAPI uint8_t InternalGetDiskInfo(uint8_t port, _DISK_PORT *record, _XQInterfaceType interfaceType,
                                      const char *driveName, bool handshake);
XQRAIDAPI uint8_t InternalGetRaidInfo(uint8_t raidPort, _RAID_PORT *record, _XQInterfaceType interfaceType,
                                      const char *driveName, bool handshake);

// The worker of XQGetRAIDPortInfo for an index the caller has checked: runs the whole frame. Refusals
// are reported to the log under the name of the exported operation that runs it.
XQRAIDAPI uint8_t GetRAIDPortInfoWorker(uint8_t index, uint8_t raidPort, _RAID_PORT *record,
                                        const char *operation = "controller operation");
