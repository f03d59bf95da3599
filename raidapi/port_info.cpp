#include "port_info.h"

#include <cstring>

#include "api_frame.h"
#include "codehelp.h"
#include "controller_table.h"
#include "library_lock.h"
#include "log.h"
#include "port_commands.h"
#include "priority_levels.h"

namespace {

inline uint8_t Bit(uint8_t value, int bit) { return static_cast<uint8_t>((value >> bit) & 1u); }

// Flag word of a port: bits 0 to 5 from byte x, the rest from byte y. On NVMe controllers bit 5 of y
// joins bit 10 instead of having a bit of its own.
uint16_t ComposePortFlags(uint8_t x, uint8_t y, bool nvme) {
    uint16_t flags = x & 0x3Fu;
    flags |= static_cast<uint16_t>(Bit(y, 0) << 8);
    flags |= static_cast<uint16_t>(Bit(y, 1) << 9);
    flags |= static_cast<uint16_t>((Bit(y, 4) | (nvme ? Bit(y, 5) : 0)) << 10);
    if (!nvme) flags |= static_cast<uint16_t>(Bit(y, 5) << 11);
    flags |= static_cast<uint16_t>(Bit(y, 6) << 12);
    flags |= static_cast<uint16_t>(Bit(y, 7) << 13);
    return flags;
}

// Offset of disk port port's block in an all-ports response; false for a port whose block would not lie
// wholly inside the status sector (the SATA response holds six blocks, ports 0 to 5).
bool PortBlockOffset(uint8_t port, uint32_t *offset) {
    const uint32_t e = kPortBlockBase + kPortBlockSize * port;
    if (e + kPortBlockSize > sizeof(_STATUS_SECTOR::Bytes)) return false;
    *offset = e;
    return true;
}

void FillSATAPortBlock(const _STATUS_SECTOR &all, uint32_t e, _DISK_PORT *record) {
    const uint8_t *block = all.Bytes + e;
    ReverseWORDDataInArray(block, record->ModelNumber, 40);
    ReverseWORDDataInArray(block + 40, record->SerialNumber, 20);
    record->SectorSize = Bit(block[76], 1) ? 4096 : 512;
    record->CapacityHigh = StatusHost32(all, e + 60);
    record->CapacityLow = StatusHost16(all, e + 78);
    record->PortState = block[72];
    record->PortStateIndex = block[74];
    record->SATAPortBit = Bit(block[76], 0);
    record->PortFlags = ComposePortFlags(block[75], block[77], false);
    for (int k = 0; k < 3; ++k) {
        record->PortAttribute[k][0] = block[65 + k];
        record->PortAttribute[k][1] = block[69 + k];
    }
    record->SATAPortByte = block[73];
}

void FillSATAPortIdentity(const _STATUS_SECTOR &one, _DISK_PORT *record) {
    ReverseWORDDataInArray(one.Bytes + kSATAFirmwareRevision, record->FirmwareRevision, 8);
    record->FirmwareRevision[8] = '\0';
    for (int i = 0; i < 2; ++i) {
        const uint32_t b = kSATAIdentityBlock[i];
        ReverseWORDDataInArray(one.Bytes + b, record->IdentityModelNumber[i], 40);
        ReverseWORDDataInArray(one.Bytes + b + 40, record->IdentitySerialNumber[i], 20);
        record->IdentityValueA[i] = StatusHost32(one, b + 72);
        record->IdentityValueB[i] = StatusHost32(one, b + 76);
        if (StatusHost16(one, b + 66) & 1u) record->IdentityFlag[i] = 1;
    }
}

void FillNVMePortBlock(const _STATUS_SECTOR &all, uint32_t e, _DISK_PORT *record) {
    const uint8_t *block = all.Bytes + e;
    std::memcpy(record->ModelNumber, block, 20);
    std::memset(record->ModelNumber + 20, 0, 20);
    std::memcpy(record->SerialNumber, block + 40, 20);
    record->SectorSize = block[71] != 0 ? 4096 : 512;
    record->CapacityHigh = LEDataToDWORD(block + 62);
    record->CapacityLow = LEDataToWORD(block + 60);
    record->PortState = block[72];
    record->PortStateIndex = block[72] == 0 ? 0 : static_cast<uint8_t>(block[74] + 1);
    record->NVMePortByte = block[78];
    record->SATAPortBit = 0;
    record->PortFlags = ComposePortFlags(block[75], block[77], true);
    for (int k = 0; k < 3; ++k) record->PortAttribute[k][0] = block[68 + k];
}

// Level code 2 with flag bits 5 and 7 both set is reported as level 6.
uint8_t ReportedLevel(uint8_t level, uint16_t flags) {
    return (level == 2 && (flags & 0xA0u) == 0xA0u) ? 6 : level;
}

void FillRAIDPort(const _STATUS_SECTOR &s, _XQInterfaceType interfaceType, uint32_t sectorSize, _RAID_PORT *record) {
    const uint8_t *S = s.Bytes;
    const uint16_t flags = StatusHost16(s, 102);
    const bool nvme = interfaceType == INTERFACE_NVME;
    if (nvme) {
        std::memcpy(record->ModelNumber, S + 16, 16);
        std::memset(record->ModelNumber + 16, 0, 24);
        std::memcpy(record->SerialNumber, S + 56, 20);
    } else {
        ReverseWORDDataInArray(S + 16, record->ModelNumber, 40);
        ReverseWORDDataInArray(S + 56, record->SerialNumber, 20);
    }
    record->RAIDMode = static_cast<uint8_t>(flags & 1u);
    record->CapacityHigh = nvme ? LEDataToDWORD(S + 90) : StatusHost32(s, 76);
    record->CapacityLow = nvme ? LEDataToWORD(S + 88) : StatusHost16(s, 14);
    record->RAIDPortState = LEDataToWORD(S + 80);
    record->RAIDLevel = ReportedLevel(S[82], flags);
    record->VolumeAttributeA = S[96];
    record->VolumeValueA = LEDataToDWORD(S + 136);
    record->VolumeValueB = LEDataToDWORD(S + 140);
    if (!nvme) record->VolumeAttributeC = S[104];
    record->VolumeAttributeD = S[105];
    record->RebuildProgressHigh = nvme ? LEDataToDWORD(S + 170) : StatusHost32(s, 108);
    record->RebuildProgressLow = nvme ? LEDataToWORD(S + 168) : StatusHost16(s, 106);
    record->RebuildPriority = nvme ? RebuildLevelOfCount(kRebuildCountNVMe, StatusHost32(s, 112)) : RebuildLevelOfCount(kRebuildCountSATA, StatusHost16(s, 112));
    record->StandbyTimer = nvme ? StatusHost32(s, 76) / 10 : StatusHost16(s, 114);
    record->VolumeAttributeB = S[97];
    for (uint32_t m = 0; m < 5; ++m) {
        const uint32_t e = kRAIDMemberBase + kRAIDMemberSize * m;
        const uint8_t *E = S + e;
        _RAID_PORT_MEMBER &member = record->Member[m];
        member.MemberByte0 = E[0];
        member.MemberByte7 = E[7];
        if (nvme) {
            member.CapacityHigh = LEDataToDWORD(E + 14);
            member.CapacityLow = LEDataToWORD(E + 12);
        } else {
            // Through locals: the record is packed, so its fields may sit at any address.
            uint32_t high = 0;
            uint16_t low = 0;
            ParseCapacityFrom32MiBUnitCapacity(StatusHost32(s, e + 12), sectorSize, &high, &low);
            member.CapacityHigh = high;
            member.CapacityLow = low;
            member.MemberByte4 = E[4];
            member.MemberByte6 = E[6];
            member.MemberValue = StatusHost32(s, e + 8);
            member.MemberCapacity32MiB = StatusHost32(s, e + 12);
        }
    }
}

uint8_t ReadRAIDPort(uint8_t raidPort, _RAID_PORT *record, _XQInterfaceType interfaceType, const char *driveName,
                     bool handshake, uint32_t sectorSize) {
    _STATUS_SECTOR status;
    uint8_t ok = interfaceType == INTERFACE_NVME ? GetNVMeRAIDPortInfo(driveName, raidPort, &status, false, handshake)
                                                 : GetSATARAIDPortInfo(driveName, raidPort, &status, false, handshake);
    if (ok == 0) return 0;
    FillRAIDPort(status, interfaceType, sectorSize == 0 ? 512 : sectorSize, record);
    return 1;
}

// Fills one disk port from the all-ports command and, on SATA, the single-port command, each sent with
// its own handshake flag. Fields already written stay when the single-port command fails. A port
// without a block in the response gives 0 before any command.
uint8_t ReadDiskPort(uint8_t port, _DISK_PORT *record, _XQInterfaceType interfaceType, const char *driveName,
                     bool allPortsHandshake, bool onePortHandshake) {
    uint32_t block = 0;
    if (!PortBlockOffset(port, &block)) return 0;
    _STATUS_SECTOR status;
    if (interfaceType == INTERFACE_NVME) {
        if (GetAllNVMePortInfo(driveName, &status, false, allPortsHandshake) == 0) return 0;
        FillNVMePortBlock(status, block, record);
        return 1;
    }
    if (GetAllSATAPortInfo(driveName, &status, false, allPortsHandshake) == 0) return 0;
    FillSATAPortBlock(status, block, record);
    if (GetSATAPortInfo(driveName, port, &status, false, onePortHandshake) == 0) return 0;
    FillSATAPortIdentity(status, record);
    return 1;
}

}  // namespace

uint8_t InternalGetDiskInfo(uint8_t port, _DISK_PORT *record, _XQInterfaceType interfaceType, const char *driveName,
                            bool handshake) {
    if (record == nullptr) return 0;
    return ReadDiskPort(port, record, interfaceType, driveName, handshake, handshake);
}

uint8_t InternalGetRaidInfo(uint8_t raidPort, _RAID_PORT *record, _XQInterfaceType interfaceType,
                            const char *driveName, bool handshake) {
    if (record == nullptr) return 0;
    return ReadRAIDPort(raidPort, record, interfaceType, driveName, handshake, 512);
}

uint8_t XQGetDiskPortInfo(uint8_t index, uint8_t port, _DISK_PORT *record) {
    const LibraryLock libraryLock;
    if (RefuseControllerIndex(index, "XQGetDiskPortInfo")) return 0;
    if (port > 4) {
        XQLog(kLogError, "XQGetDiskPortInfo: refused: disk port %u is above 4", port);
        return 0;
    }
    if (RefuseNullArgument(record, "XQGetDiskPortInfo", "record")) return 0;
    ApiFrame frame(index, FrameInterface::Required, "XQGetDiskPortInfo");
    if (!frame.Locked()) return 0;
    // The single-port command goes out with the handshake flag set, so each of its attempts reopens
    // the channel first.
    return ReadDiskPort(port, record, frame.InterfaceType(), frame.DriveName(), false, true);
}

uint8_t GetRAIDPortInfoWorker(uint8_t index, uint8_t raidPort, _RAID_PORT *record, const char *operation) {
    if (RefuseNullArgument(record, operation, "record")) return 0;
    ApiFrame frame(index, FrameInterface::Required, operation);
    if (!frame.Locked()) return 0;
    return ReadRAIDPort(raidPort, record, frame.InterfaceType(), frame.DriveName(), false,
                        GetSectorSizeFromControllerInfoTable(index));
}

uint8_t XQGetRAIDPortInfo(uint8_t index, uint8_t raidPort, _RAID_PORT *record) {
    const LibraryLock libraryLock;
    if (RefuseControllerIndex(index, "XQGetRAIDPortInfo")) return 0;
    return GetRAIDPortInfoWorker(index, raidPort, record, "XQGetRAIDPortInfo");
}
