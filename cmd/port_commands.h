// Commands that read what a controller knows about its disk ports and its RAID ports. Each response
// has one wire record (port_wire.h) and one decoder to the host record below; the Read functions run
// a command and decode its response, the Get functions hand back the status sector of the response.
#pragma once

#include <cstdint>

#include "port_wire.h"
#include "drive_access.h"
#include "status_sector.h"
#include <xqraidapi.h>

inline constexpr uint8_t kCmdSATAPort = 0x02;
inline constexpr uint8_t kCmdRAIDPort = 0x03;
inline constexpr uint8_t kCmdNVMePort = 0x06;
inline constexpr uint8_t kSubAllPorts = 0x01;
inline constexpr uint8_t kSubOnePort = 0x02;

// The decoded responses, in host order, text in reading order.
struct _SATA_PORT_BLOCK {
    char ModelNumber[40];
    char SerialNumber[20];
    uint32_t CapacityHigh;
    uint16_t CapacityLow;
    uint8_t AttributeGroup[2][4];
    uint8_t PortState;
    uint8_t SATAPortByte;
    uint8_t PortStateIndex;
    uint8_t PortFlagsLow;
    uint8_t PortBits;
    uint8_t PortFlagsHigh;
};

struct _NVME_PORT_BLOCK {
    char ModelNumber[20];
    char SerialNumber[20];
    uint32_t CapacityHigh;
    uint16_t CapacityLow;
    uint8_t PortAttribute[3];
    uint8_t LargeSectors;
    uint8_t PortState;
    uint8_t PortStateIndex;
    uint8_t PortFlagsLow;
    uint8_t PortFlagsHigh;
    uint8_t NVMePortByte;
};

struct _SATA_IDENTITY_BLOCK {
    char ModelNumber[40];
    char SerialNumber[20];
    uint16_t IdentityFlags;
    uint32_t IdentityValueA;
    uint32_t IdentityValueB;
};

struct _SATA_PORT_IDENTITY {
    char FirmwareRevision[8];
    _SATA_IDENTITY_BLOCK Identity[2];
};

struct _SATA_RAID_MEMBER {
    uint8_t MemberByte0;
    uint8_t MemberByte4;
    uint8_t MemberByte6;
    uint8_t MemberByte7;
    uint32_t MemberValue;
    uint32_t MemberCapacity32MiB;
};

struct _SATA_RAID_PORT_INFO {
    char ModelNumber[40];
    char SerialNumber[20];
    uint32_t CapacityHigh;
    uint16_t CapacityLow;
    uint16_t RAIDPortState;
    uint8_t RAIDLevel;
    uint8_t VolumeAttributeA;
    uint8_t VolumeAttributeB;
    uint16_t VolumeFlags;
    uint8_t VolumeAttributeC;
    uint8_t VolumeAttributeD;
    uint32_t RebuildProgressHigh;
    uint16_t RebuildProgressLow;
    uint16_t RebuildCount;
    uint16_t StandbyTimer;
    uint32_t VolumeValueA;
    uint32_t VolumeValueB;
    _SATA_RAID_MEMBER Member[kSATARAIDMembers];
};

struct _NVME_RAID_MEMBER {
    uint8_t MemberByte0;
    uint8_t MemberByte7;
    uint32_t CapacityHigh;
    uint16_t CapacityLow;
};

struct _NVME_RAID_PORT_INFO {
    char ModelNumber[16];
    char SerialNumber[20];
    uint32_t StandbyTimer;  // ten times the timer a caller sets
    uint16_t RAIDPortState;
    uint8_t RAIDLevel;
    uint32_t CapacityHigh;
    uint16_t CapacityLow;
    uint8_t VolumeAttributeA;
    uint8_t VolumeAttributeB;
    uint16_t VolumeFlags;
    uint8_t VolumeAttributeD;
    uint32_t RebuildCount;
    uint32_t VolumeValueA;
    uint32_t VolumeValueB;
    uint32_t RebuildProgressHigh;
    uint16_t RebuildProgressLow;
    _NVME_RAID_MEMBER Member[kNVMeRAIDMembers];
};

XQRAIDAPI void DecodeSATAPortBlock(const _SATA_PORT_BLOCK_WIRE &wire, _SATA_PORT_BLOCK *block);
XQRAIDAPI void DecodeNVMePortBlock(const _NVME_PORT_BLOCK_WIRE &wire, _NVME_PORT_BLOCK *block);
XQRAIDAPI void DecodeSATAPortIdentity(const _SATA_PORT_RESPONSE_WIRE &wire, _SATA_PORT_IDENTITY *identity);
XQRAIDAPI void DecodeSATARAIDPort(const _SATA_RAID_PORT_RESPONSE_WIRE &wire, _SATA_RAID_PORT_INFO *info);
XQRAIDAPI void DecodeNVMeRAIDPort(const _NVME_RAID_PORT_RESPONSE_WIRE &wire, _NVME_RAID_PORT_INFO *info);

// Each returns 1 when the exchange succeeded and the host record was written, else 0 with the record
// untouched. The Block functions send the all-ports command and decode the block of one port; a port
// without a block in the response (above 5) gives 0 before any I/O. A null record is refused before
// any I/O.
XQRAIDAPI uint8_t ReadSATAPortBlock(const char *driveName, uint8_t port, _SATA_PORT_BLOCK *block, bool probe,
                                    bool handshake);
XQRAIDAPI uint8_t ReadSATAPortBlockOn(const _CHANNEL *channel, uint8_t port, _SATA_PORT_BLOCK *block);
XQRAIDAPI uint8_t ReadNVMePortBlock(const char *driveName, uint8_t port, _NVME_PORT_BLOCK *block, bool probe,
                                    bool handshake);
XQRAIDAPI uint8_t ReadNVMePortBlockOn(const _CHANNEL *channel, uint8_t port, _NVME_PORT_BLOCK *block);
XQRAIDAPI uint8_t ReadSATAPortIdentity(const char *driveName, uint8_t port, _SATA_PORT_IDENTITY *identity, bool probe,
                                       bool handshake);
XQRAIDAPI uint8_t ReadSATAPortIdentityOn(const _CHANNEL *channel, uint8_t port, _SATA_PORT_IDENTITY *identity);
XQRAIDAPI uint8_t ReadSATARAIDPort(const char *driveName, uint8_t raidPort, _SATA_RAID_PORT_INFO *info, bool probe,
                                   bool handshake);
XQRAIDAPI uint8_t ReadSATARAIDPortOn(const _CHANNEL *channel, uint8_t raidPort, _SATA_RAID_PORT_INFO *info);
XQRAIDAPI uint8_t ReadNVMeRAIDPort(const char *driveName, uint8_t raidPort, _NVME_RAID_PORT_INFO *info, bool probe,
                                   bool handshake);
XQRAIDAPI uint8_t ReadNVMeRAIDPortOn(const _CHANNEL *channel, uint8_t raidPort, _NVME_RAID_PORT_INFO *info);

// The status sector forms: the response with the common fields and the command's own converted fields
// in host order.
XQRAIDAPI uint8_t GetAllSATAPortInfo(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t GetAllSATAPortInfoOn(const _CHANNEL *channel, _STATUS_SECTOR *status);
XQRAIDAPI uint8_t GetSATAPortInfo(const char *driveName, uint8_t port, _STATUS_SECTOR *status, bool probe,
                                  bool handshake);
XQRAIDAPI uint8_t GetSATAPortInfoOn(const _CHANNEL *channel, uint8_t port, _STATUS_SECTOR *status);
XQRAIDAPI uint8_t GetAllNVMePortInfo(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t GetAllNVMePortInfoOn(const _CHANNEL *channel, _STATUS_SECTOR *status);
XQRAIDAPI uint8_t GetAllSATARAIDPortInfo(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t GetAllSATARAIDPortInfoOn(const _CHANNEL *channel, _STATUS_SECTOR *status);
XQRAIDAPI uint8_t GetSATARAIDPortInfo(const char *driveName, uint8_t raidPort, _STATUS_SECTOR *status, bool probe,
                                      bool handshake);
XQRAIDAPI uint8_t GetSATARAIDPortInfoOn(const _CHANNEL *channel, uint8_t raidPort, _STATUS_SECTOR *status);
XQRAIDAPI uint8_t GetNVMeRAIDPortInfo(const char *driveName, uint8_t raidPort, _STATUS_SECTOR *status, bool probe,
                                      bool handshake);
XQRAIDAPI uint8_t GetNVMeRAIDPortInfoOn(const _CHANNEL *channel, uint8_t raidPort, _STATUS_SECTOR *status);
