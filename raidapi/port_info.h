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

// The port reads that fill a whole controller record (what InternalGetDiskRaidInfo sends), as steps 0,
// 1, ... that a caller sends itself, so that discovery can send those of many controllers side by side:
// on SATA each disk port's all-ports and single-port commands in port order, then the five RAID port
// commands; on NVMe the five all-ports commands, then the RAID port commands. Prepare starts step's
// request in buffers and is false past the last step; Take writes an answered step into the record's
// port (RAID member capacities in 512-byte sectors, as discovery reports them).
struct _COMMAND_BUFFERS;
XQRAIDAPI bool PrepareControllerPortRead(_XQInterfaceType interfaceType, uint32_t step, _COMMAND_BUFFERS *buffers);
XQRAIDAPI void TakeControllerPortRead(_XQInterfaceType interfaceType, uint32_t step, const uint8_t *response,
                                      _CONTROLLER *record);

// The worker of XQGetRAIDPortInfo for an index the caller has checked: runs the whole frame. Refusals
// are reported to the log under the name of the exported operation that runs it.
XQRAIDAPI uint8_t GetRAIDPortInfoWorker(uint8_t index, uint8_t raidPort, _RAID_PORT *record,
                                        const char *operation = "controller operation");
