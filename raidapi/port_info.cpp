#include "port_info.h"

#include <cstring>

#include "api_frame.h"
#include "codehelp.h"
#include "controller_table.h"
#include "library_lock.h"
#include "log.h"
#include "port_commands.h"
#include "cmd_common.h"
#include "command_exchange.h"
#include "priority_levels.h"

namespace {

inline uint8_t Bit(uint8_t value, int bit) { return static_cast<uint8_t>((value >> bit) & 1u); }

// Flag word of a port: bits 0 to 5 from byte x, the rest from byte y. On NVMe controllers bit 5 of y
// joins bit 10 instead of having a bit of its own.
uint16_t ComposePortFlags(uint8_t x, uint8_t y, bool nvme) {
    // Bits 6 and 7 of x and bits 2 and 3 of y are dropped, and bits 6 and 7 of the result stay 0.
    // With x = 0xFF and y = 0x30, SATA gives 0x0C3F, while NVMe gives 0x043F because both y bits
    // land on bit 10.
    uint16_t flags = x & 0x3Fu;
    flags |= static_cast<uint16_t>(Bit(y, 0) << 8);
    flags |= static_cast<uint16_t>(Bit(y, 1) << 9);
    flags |= static_cast<uint16_t>((Bit(y, 4) | (nvme ? Bit(y, 5) : 0)) << 10);
    if (!nvme) flags |= static_cast<uint16_t>(Bit(y, 5) << 11);
    flags |= static_cast<uint16_t>(Bit(y, 6) << 12);
    flags |= static_cast<uint16_t>(Bit(y, 7) << 13);
    return flags;
}

void FillSATAPortBlock(const _SATA_PORT_BLOCK &block, _DISK_PORT *record) {
    std::memcpy(record->ModelNumber, block.ModelNumber, sizeof(block.ModelNumber));
    std::memcpy(record->SerialNumber, block.SerialNumber, sizeof(block.SerialNumber));
    // PortBits carries two facts: bit 1 selects the sector size here, bit 0 goes into SATAPortBit
    // below.
    record->SectorSize = Bit(block.PortBits, 1) ? 4096 : 512;
    record->CapacityHigh = block.CapacityHigh;
    record->CapacityLow = block.CapacityLow;
    record->PortState = block.PortState;
    record->PortStateIndex = block.PortStateIndex;
    record->SATAPortBit = Bit(block.PortBits, 0);
    record->PortFlags = ComposePortFlags(block.PortFlagsLow, block.PortFlagsHigh, false);
    // Entry 0 of each group is skipped and the indexes swap: AttributeGroup[1][3] ends up in
    // PortAttribute[2][1].
    for (int k = 0; k < 3; ++k) {
        record->PortAttribute[k][0] = block.AttributeGroup[0][1 + k];
        record->PortAttribute[k][1] = block.AttributeGroup[1][1 + k];
    }
    record->SATAPortByte = block.SATAPortByte;
}

void FillSATAPortIdentity(const _SATA_PORT_IDENTITY &identity, _DISK_PORT *record) {
    std::memcpy(record->FirmwareRevision, identity.FirmwareRevision, sizeof(identity.FirmwareRevision));
    // The bytes copied above bring no terminator of their own to rely on, so index 8 is closed
    // explicitly.
    record->FirmwareRevision[8] = '\0';
    for (int i = 0; i < 2; ++i) {
        const _SATA_IDENTITY_BLOCK &block = identity.Identity[i];
        std::memcpy(record->IdentityModelNumber[i], block.ModelNumber, sizeof(block.ModelNumber));
        std::memcpy(record->IdentitySerialNumber[i], block.SerialNumber, sizeof(block.SerialNumber));
        record->IdentityValueA[i] = block.IdentityValueA;
        record->IdentityValueB[i] = block.IdentityValueB;
        // Written only when the bit is set; otherwise the record keeps the value it came with, so
        // a caller that wants 0 there must clear the record first.
        if (block.IdentityFlags & 1u) record->IdentityFlag[i] = 1;
    }
}

void FillNVMePortBlock(const _NVME_PORT_BLOCK &block, _DISK_PORT *record) {
    std::memcpy(record->ModelNumber, block.ModelNumber, sizeof(block.ModelNumber));
    std::memset(record->ModelNumber + sizeof(block.ModelNumber), 0,
                sizeof(record->ModelNumber) - sizeof(block.ModelNumber));
    std::memcpy(record->SerialNumber, block.SerialNumber, sizeof(block.SerialNumber));
    record->SectorSize = block.LargeSectors != 0 ? 4096 : 512;
    record->CapacityHigh = block.CapacityHigh;
    record->CapacityLow = block.CapacityLow;
    record->PortState = block.PortState;
    record->PortStateIndex = block.PortState == XQ_DISK_EMPTY ? 0 : static_cast<uint8_t>(block.PortStateIndex + 1);
    record->NVMePortByte = block.NVMePortByte;
    record->SATAPortBit = 0;
    record->PortFlags = ComposePortFlags(block.PortFlagsLow, block.PortFlagsHigh, true);
    for (int k = 0; k < 3; ++k) record->PortAttribute[k][0] = block.PortAttribute[k];
}

// Level code 2 with flag bits 5 and 7 both set is reported as level 6.
uint8_t ReportedLevel(uint8_t level, uint16_t flags) { return (level == 2 && (flags & 0xA0u) == 0xA0u) ? 6 : level; }

// The fields both interfaces report alike.
template <typename Info>
void FillRAIDPortCommon(const Info &info, _RAID_PORT *record) {
    std::memcpy(record->SerialNumber, info.SerialNumber, sizeof(info.SerialNumber));
    // VolumeFlags is used twice: bit 0 is the mode here, and bits 5 and 7 decide the reported
    // level below.
    record->RAIDMode = static_cast<uint8_t>(info.VolumeFlags & 1u);
    record->CapacityHigh = info.CapacityHigh;
    record->CapacityLow = info.CapacityLow;
    record->RAIDPortState = info.RAIDPortState;
    record->RAIDLevel = ReportedLevel(info.RAIDLevel, info.VolumeFlags);
    record->VolumeAttributeA = info.VolumeAttributeA;
    record->VolumeValueA = info.VolumeValueA;
    record->VolumeValueB = info.VolumeValueB;
}

void FillSATARAIDPort(const _SATA_RAID_PORT_INFO &info, uint32_t sectorSize, _RAID_PORT *record) {
    std::memcpy(record->ModelNumber, info.ModelNumber, sizeof(info.ModelNumber));
    FillRAIDPortCommon(info, record);
    record->VolumeAttributeC = info.VolumeAttributeC;
    record->VolumeAttributeD = info.VolumeAttributeD;
    record->RebuildProgressHigh = info.RebuildProgressHigh;
    record->RebuildProgressLow = info.RebuildProgressLow;
    record->RebuildPriority = RebuildLevelOfCount(kRebuildCountSATA, info.RebuildCount);
    record->StandbyTimer = info.StandbyTimer;
    record->VolumeAttributeB = info.VolumeAttributeB;
    for (uint32_t m = 0; m < XQ_VOLUME_MEMBERS; ++m) {
        const _SATA_RAID_MEMBER &from = info.Member[m];
        _RAID_PORT_MEMBER &member = record->Member[m];
        member.MemberByte0 = from.MemberByte0;
        member.MemberByte7 = from.MemberByte7;
        // Through locals: the record is packed, so its fields may sit at any address.
        uint32_t high = 0;
        uint16_t low = 0;
        ParseCapacityFrom32MiBUnitCapacity(from.MemberCapacity32MiB, sectorSize, &high, &low);
        member.CapacityHigh = high;
        member.CapacityLow = low;
        member.MemberByte4 = from.MemberByte4;
        member.MemberByte6 = from.MemberByte6;
        member.MemberValue = from.MemberValue;
        member.MemberCapacity32MiB = from.MemberCapacity32MiB;
    }
}

void FillNVMeRAIDPort(const _NVME_RAID_PORT_INFO &info, _RAID_PORT *record) {
    std::memcpy(record->ModelNumber, info.ModelNumber, sizeof(info.ModelNumber));
    std::memset(record->ModelNumber + sizeof(info.ModelNumber), 0,
                sizeof(record->ModelNumber) - sizeof(info.ModelNumber));
    FillRAIDPortCommon(info, record);
    record->VolumeAttributeD = info.VolumeAttributeD;
    record->RebuildProgressHigh = info.RebuildProgressHigh;
    record->RebuildProgressLow = info.RebuildProgressLow;
    record->RebuildPriority = RebuildLevelOfCount(kRebuildCountNVMe, info.RebuildCount);
    record->StandbyTimer = info.StandbyTimer / 10;
    record->VolumeAttributeB = info.VolumeAttributeB;
    for (uint32_t m = 0; m < XQ_VOLUME_MEMBERS; ++m) {
        _RAID_PORT_MEMBER &member = record->Member[m];
        member.MemberByte0 = info.Member[m].MemberByte0;
        member.MemberByte7 = info.Member[m].MemberByte7;
        member.CapacityHigh = info.Member[m].CapacityHigh;
        member.CapacityLow = info.Member[m].CapacityLow;
    }
}

// What one port read is: the all-ports command for the block of a disk port, the single-port command
// for its identity (SATA only), or the RAID port command.
enum class PortRead { DiskBlock, DiskIdentity, RAIDPort };

void PreparePortRead(PortRead read, uint8_t port, _XQInterfaceType interfaceType, _COMMAND_BUFFERS *buffers) {
    const bool nvme = interfaceType == INTERFACE_NVME;
    switch (read) {
    case PortRead::DiskBlock: PrepareCommand(buffers, nvme ? kCmdNVMePort : kCmdSATAPort, kSubAllPorts); return;
    case PortRead::DiskIdentity: PrepareCommand(buffers, kCmdSATAPort, kSubOnePort); break;
    case PortRead::RAIDPort: PrepareCommand(buffers, kCmdRAIDPort, kSubOnePort); break;
    }
    buffers->Request[kCommandPayloadOffset] = port;
}

// Writes what the answer to a port read says into the record's port; the RAID member capacities of
// SATA are converted with sectorSize-byte sectors.
void TakePortRead(PortRead read, uint8_t port, _XQInterfaceType interfaceType, const uint8_t *response,
                  uint32_t sectorSize, _DISK_PORT *disk, _RAID_PORT *raid) {
    const bool nvme = interfaceType == INTERFACE_NVME;
    switch (read) {
    case PortRead::DiskBlock:
        if (nvme) {
            _NVME_PORT_BLOCK block;
            DecodeNVMePortBlock(WireAt<_ALL_NVME_PORTS_RESPONSE_WIRE>(response).Port[port], &block);
            FillNVMePortBlock(block, disk);
        } else {
            _SATA_PORT_BLOCK block;
            DecodeSATAPortBlock(WireAt<_ALL_SATA_PORTS_RESPONSE_WIRE>(response).Port[port], &block);
            FillSATAPortBlock(block, disk);
        }
        return;
    case PortRead::DiskIdentity: {
        _SATA_PORT_IDENTITY identity;
        DecodeSATAPortIdentity(WireAt<_SATA_PORT_RESPONSE_WIRE>(response), &identity);
        FillSATAPortIdentity(identity, disk);
        return;
    }
    case PortRead::RAIDPort:
        if (nvme) {
            _NVME_RAID_PORT_INFO info;
            DecodeNVMeRAIDPort(WireAt<_NVME_RAID_PORT_RESPONSE_WIRE>(response), &info);
            FillNVMeRAIDPort(info, raid);
        } else {
            _SATA_RAID_PORT_INFO info;
            DecodeSATARAIDPort(WireAt<_SATA_RAID_PORT_RESPONSE_WIRE>(response), &info);
            FillSATARAIDPort(info, sectorSize == 0 ? 512 : sectorSize, raid);
        }
        return;
    }
}

// One port read on the channel: 1 when it was answered and taken into the record, else 0 with the
// record's port untouched.
uint8_t RunPortRead(PortRead read, uint8_t port, _XQInterfaceType interfaceType, const _CHANNEL *channel,
                    uint32_t sectorSize, _DISK_PORT *disk, _RAID_PORT *raid) {
    _COMMAND_BUFFERS buffers;
    PreparePortRead(read, port, interfaceType, &buffers);
    if (!ExchangeCommand(channel, &buffers)) return 0;
    TakePortRead(read, port, interfaceType, buffers.Response, sectorSize, disk, raid);
    return 1;
}

uint8_t ReadRAIDPort(uint8_t raidPort, _RAID_PORT *record, _XQInterfaceType interfaceType, const _CHANNEL *channel,
                     uint32_t sectorSize) {
    return RunPortRead(PortRead::RAIDPort, raidPort, interfaceType, channel, sectorSize, nullptr, record);
}

// Fills one disk port from the all-ports command and, on SATA, the single-port command, each sent
// through its own channel (the two may differ in their handshake flag). Fields already written stay
// when the single-port command fails. A port without a block in the response gives 0 before any
// command.
uint8_t ReadDiskPort(uint8_t port, _DISK_PORT *record, _XQInterfaceType interfaceType, const _CHANNEL *allPorts,
                     const _CHANNEL *onePort) {
    if (port >= kPortBlocks) return 0;
    if (RunPortRead(PortRead::DiskBlock, port, interfaceType, allPorts, 0, record, nullptr) == 0) return 0;
    if (interfaceType == INTERFACE_NVME) return 1;
    return RunPortRead(PortRead::DiskIdentity, port, interfaceType, onePort, 0, record, nullptr);
}

// Step step of the port reads that fill a whole controller record, in the order they go out: on SATA
// each disk port's block and identity in port order, then the RAID ports; on NVMe the disk ports'
// blocks, then the RAID ports. False past the last step.
bool ControllerPortRead(_XQInterfaceType interfaceType, uint32_t step, PortRead *read, uint8_t *port) {
    const uint32_t perDisk = interfaceType == INTERFACE_NVME ? 1 : 2;
    const uint32_t diskSteps = perDisk * kDiskPortCount;
    if (step < diskSteps) {
        *read = step % perDisk == 0 ? PortRead::DiskBlock : PortRead::DiskIdentity;
        *port = static_cast<uint8_t>(step / perDisk);
        return true;
    }
    if (step >= diskSteps + kRAIDPortCount) return false;
    *read = PortRead::RAIDPort;
    *port = static_cast<uint8_t>(step - diskSteps);
    return true;
}

}  // namespace

uint8_t InternalGetDiskInfo(uint8_t port, _DISK_PORT *record, _XQInterfaceType interfaceType, const char *driveName,
                            bool handshake) {
    if (record == nullptr || driveName == nullptr) return 0;
    const _CHANNEL channel = NamedChannel(driveName, false, handshake);
    return ReadDiskPort(port, record, interfaceType, &channel, &channel);
}

uint8_t InternalGetRaidInfo(uint8_t raidPort, _RAID_PORT *record, _XQInterfaceType interfaceType, const char *driveName,
                            bool handshake) {
    if (record == nullptr || driveName == nullptr) return 0;
    const _CHANNEL channel = NamedChannel(driveName, false, handshake);
    return ReadRAIDPort(raidPort, record, interfaceType, &channel, 512);
}

bool PrepareControllerPortRead(_XQInterfaceType interfaceType, uint32_t step, _COMMAND_BUFFERS *buffers) {
    PortRead read;
    uint8_t port = 0;
    if (!ControllerPortRead(interfaceType, step, &read, &port)) return false;
    PreparePortRead(read, port, interfaceType, buffers);
    return true;
}

void TakeControllerPortRead(_XQInterfaceType interfaceType, uint32_t step, const uint8_t *response,
                            _CONTROLLER *record) {
    PortRead read;
    uint8_t port = 0;
    if (!ControllerPortRead(interfaceType, step, &read, &port)) return;
    TakePortRead(read, port, interfaceType, response, 512, &record->DiskPort[port], &record->RAIDPort[port]);
}

uint8_t XQGetDiskPortInfo(uint8_t index, uint8_t port, _DISK_PORT *record) {
    const LibraryLock libraryLock;
    if (RefuseControllerIndex(index, "XQGetDiskPortInfo")) return 0;
    if (port > 4) {
        XQReport({.code = XQ_REASON_BAD_ARGUMENT}, kLogError, "XQGetDiskPortInfo: refused: disk port %u is above 4",
                 port);
        return 0;
    }
    if (RefuseNullArgument(record, "XQGetDiskPortInfo", "record")) return 0;
    ApiFrame frame(index, FrameInterface::Required, "XQGetDiskPortInfo");
    if (!frame.Locked()) return 0;
    // The single-port command goes out with the handshake flag set, so each of its attempts reopens
    // the channel first.
    _CHANNEL onePort = *frame.Channel();
    onePort.Handshake = true;
    return ReadDiskPort(port, record, frame.InterfaceType(), frame.Channel(), &onePort);
}

uint8_t GetRAIDPortInfoWorker(uint8_t index, uint8_t raidPort, _RAID_PORT *record, const char *operation) {
    if (RefuseNullArgument(record, operation, "record")) return 0;
    ApiFrame frame(index, FrameInterface::Required, operation);
    if (!frame.Locked()) return 0;
    return ReadRAIDPort(raidPort, record, frame.InterfaceType(), frame.Channel(),
                        GetSectorSizeFromControllerInfoTable(index));
}

uint8_t XQGetRAIDPortInfo(uint8_t index, uint8_t raidPort, _RAID_PORT *record) {
    const LibraryLock libraryLock;
    if (RefuseControllerIndex(index, "XQGetRAIDPortInfo")) return 0;
    // The worker's frame ends before this function returns, so it lies entirely within the lock
    // taken above.
    return GetRAIDPortInfoWorker(index, raidPort, record, "XQGetRAIDPortInfo");
}
