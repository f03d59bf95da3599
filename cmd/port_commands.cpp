#include "port_commands.h"

#include <cstring>

#include "cmd_common.h"
#include "codehelp.h"
#include "command_exchange.h"

namespace {

// The fields each status sector holds in host order, besides the common ones.
using AllSATAPorts = _ALL_SATA_PORTS_RESPONSE_WIRE;
// Only block 0 is spelled out. The helper repeats its two fields for kPortBlocks blocks, each one
// wire block size further on, so the stride must stay the size of the wire block.
constexpr auto kAllSATAPortFields = RepeatResponseFields<kPortBlocks, 2>(
    sizeof(_SATA_PORT_BLOCK_WIRE),
    {XQ_RESPONSE_FIELD(AllSATAPorts, Port[0].CapacityHigh), XQ_RESPONSE_FIELD(AllSATAPorts, Port[0].CapacityLow)});

using SATAPort = _SATA_PORT_RESPONSE_WIRE;
constexpr auto kSATAPortFields = JoinResponseFields<2, 10>(
    {XQ_RESPONSE_FIELD(SATAPort, Word14), XQ_RESPONSE_FIELD(SATAPort, DWord76)},
    RepeatResponseFields<2, 5>(
        sizeof(_SATA_IDENTITY_BLOCK_WIRE),
        {XQ_RESPONSE_FIELD(SATAPort, Identity[0].IdentityFlags), XQ_RESPONSE_FIELD(SATAPort, Identity[0].Word68),
         XQ_RESPONSE_FIELD(SATAPort, Identity[0].Word70), XQ_RESPONSE_FIELD(SATAPort, Identity[0].IdentityValueA),
         XQ_RESPONSE_FIELD(SATAPort, Identity[0].IdentityValueB)}));

using AllSATARAIDPorts = _ALL_SATA_RAID_PORTS_RESPONSE_WIRE;
constexpr auto kAllSATARAIDPortFields = RepeatResponseFields<kSATARAIDSummaries, 5>(
    sizeof(_SATA_RAID_SUMMARY_WIRE),
    {XQ_RESPONSE_FIELD(AllSATARAIDPorts, RAIDPort[0].DWord60), XQ_RESPONSE_FIELD(AllSATARAIDPorts, RAIDPort[0].Word76),
     XQ_RESPONSE_FIELD(AllSATARAIDPorts, RAIDPort[0].Word78), XQ_RESPONSE_FIELD(AllSATARAIDPorts, RAIDPort[0].DWord80),
     XQ_RESPONSE_FIELD(AllSATARAIDPorts, RAIDPort[0].DWord84)});

using SATARAIDPort = _SATA_RAID_PORT_RESPONSE_WIRE;
// Ten fields that occur once, followed by two for each member. The second length is written as 2 *
// kSATARAIDMembers so that it follows the member count, but the 10 has to be kept in step by hand.
constexpr auto kSATARAIDPortFields = JoinResponseFields<10, 2 * kSATARAIDMembers>(
    {XQ_RESPONSE_FIELD(SATARAIDPort, CapacityLow), XQ_RESPONSE_FIELD(SATARAIDPort, CapacityHigh),
     XQ_RESPONSE_FIELD(SATARAIDPort, DWord98), XQ_RESPONSE_FIELD(SATARAIDPort, VolumeFlags),
     XQ_RESPONSE_FIELD(SATARAIDPort, RebuildProgressLow), XQ_RESPONSE_FIELD(SATARAIDPort, RebuildProgressHigh),
     XQ_RESPONSE_FIELD(SATARAIDPort, RebuildCount), XQ_RESPONSE_FIELD(SATARAIDPort, StandbyTimer),
     XQ_RESPONSE_FIELD(SATARAIDPort, DWord128), XQ_RESPONSE_FIELD(SATARAIDPort, DWord132)},
    RepeatResponseFields<kSATARAIDMembers, 2>(sizeof(_SATA_RAID_MEMBER_WIRE),
                                              {XQ_RESPONSE_FIELD(SATARAIDPort, Member[0].MemberValue),
                                               XQ_RESPONSE_FIELD(SATARAIDPort, Member[0].MemberCapacity32MiB)}));

using NVMeRAIDPort = _NVME_RAID_PORT_RESPONSE_WIRE;
// Nothing repeats here, so a plain array is enough, and its user computes the count with sizeof.
// Capacities and rebuild progress are not named in this list; DecodeNVMeRAIDPort delivers them in
// host order.
constexpr _RESPONSE_FIELD kNVMeRAIDPortFields[] = {
    XQ_RESPONSE_FIELD(NVMeRAIDPort, StandbyTimer), XQ_RESPONSE_FIELD(NVMeRAIDPort, VolumeFlags),
    XQ_RESPONSE_FIELD(NVMeRAIDPort, RebuildCount), XQ_RESPONSE_FIELD(NVMeRAIDPort, DWord128)};

// The request of every port command: the codes and, for a single-port command, the port number as
// the first payload byte.
void PreparePortCommand(_COMMAND_BUFFERS *buffers, uint8_t code, uint8_t subCode, int portByte) {
    // This comes before the port byte is stored, because preparing the buffers afterwards would
    // lose it.
    PrepareCommand(buffers, code, subCode);
    // portByte is an int so that -1 can mean "no port" while 0 to 255 all remain valid port
    // numbers. Port 0 is thus sent as a real port, not taken for an absent one.
    if (portByte >= 0) buffers->Request[kCommandPayloadOffset] = static_cast<uint8_t>(portByte);
}

uint8_t SendForStatus(const _CHANNEL *channel, uint8_t code, uint8_t subCode, int portByte,
                      const _RESPONSE_FIELD *fields, size_t fieldCount, _STATUS_SECTOR *status) {
    _COMMAND_BUFFERS buffers;
    PreparePortCommand(&buffers, code, subCode, portByte);
    return CompleteCommand(channel, &buffers, fields, fieldCount, status);
}

// Runs a port command and decodes its response with decode into *host.
template <typename Wire, typename Host>
uint8_t SendForHost(const _CHANNEL *channel, uint8_t code, uint8_t subCode, int portByte, Host *host,
                    void (*decode)(const Wire &, Host *)) {
    if (host == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PreparePortCommand(&buffers, code, subCode, portByte);
    return ExchangeAndDecode(channel, &buffers, decode, host);
}

// ATA strings pack two characters into each 16-bit word with the first in the high byte, so the
// text "ABCD" arrives as "BADC" and each pair has to be swapped. Callers pass the size of the host
// array as length, so the wire field must be at least that long.
void AtaText(const uint8_t *wire, char *host, uint32_t length) { ReverseWORDDataInArray(wire, host, length); }

}  // namespace

// Texts are ATA strings and go through AtaText, multi-byte numbers go through HostOf, and single
// bytes are copied as they are. The capacity stays split into a high and a low part.
void DecodeSATAPortBlock(const _SATA_PORT_BLOCK_WIRE &wire, _SATA_PORT_BLOCK *block) {
    AtaText(wire.ModelNumber, block->ModelNumber, sizeof(block->ModelNumber));
    AtaText(wire.SerialNumber, block->SerialNumber, sizeof(block->SerialNumber));
    block->CapacityHigh = HostOf(wire.CapacityHigh);
    block->CapacityLow = HostOf(wire.CapacityLow);
    // An array of single bytes has no byte order to convert, and the host array's size sets how
    // much is copied.
    std::memcpy(block->AttributeGroup, wire.AttributeGroup, sizeof(block->AttributeGroup));
    block->PortState = wire.PortState;
    block->SATAPortByte = wire.SATAPortByte;
    block->PortStateIndex = wire.PortStateIndex;
    block->PortFlagsLow = wire.PortFlagsLow;
    block->PortBits = wire.PortBits;
    block->PortFlagsHigh = wire.PortFlagsHigh;
}

// Differs from the SATA block in its texts: NVMe identify strings are already in reading order, so
// they are copied plainly. Using AtaText here would swap every pair of characters.
void DecodeNVMePortBlock(const _NVME_PORT_BLOCK_WIRE &wire, _NVME_PORT_BLOCK *block) {
    std::memcpy(block->ModelNumber, wire.ModelNumber, sizeof(block->ModelNumber));
    std::memcpy(block->SerialNumber, wire.SerialNumber, sizeof(block->SerialNumber));
    block->CapacityHigh = HostOf(wire.CapacityHigh);
    block->CapacityLow = HostOf(wire.CapacityLow);
    std::memcpy(block->PortAttribute, wire.PortAttribute, sizeof(block->PortAttribute));
    block->LargeSectors = wire.LargeSectors;
    block->PortState = wire.PortState;
    block->PortStateIndex = wire.PortStateIndex;
    block->PortFlagsLow = wire.PortFlagsLow;
    block->PortFlagsHigh = wire.PortFlagsHigh;
    block->NVMePortByte = wire.NVMePortByte;
}

// Takes the firmware revision and both identity blocks from a single-port response. Word68 and
// Word70, which kSATAPortFields converts for the status sector, are not carried into the host
// record.
void DecodeSATAPortIdentity(const _SATA_PORT_RESPONSE_WIRE &wire, _SATA_PORT_IDENTITY *identity) {
    AtaText(wire.FirmwareRevision, identity->FirmwareRevision, sizeof(identity->FirmwareRevision));
    // The bound matches the two identity blocks that kSATAPortFields assumes; the wire and host
    // arrays are walked with the same index.
    for (size_t i = 0; i < 2; ++i) {
        const _SATA_IDENTITY_BLOCK_WIRE &from = wire.Identity[i];
        _SATA_IDENTITY_BLOCK &to = identity->Identity[i];
        AtaText(from.ModelNumber, to.ModelNumber, sizeof(to.ModelNumber));
        AtaText(from.SerialNumber, to.SerialNumber, sizeof(to.SerialNumber));
        to.IdentityFlags = HostOf(from.IdentityFlags);
        to.IdentityValueA = HostOf(from.IdentityValueA);
        to.IdentityValueB = HostOf(from.IdentityValueB);
    }
}

// Decodes the volume's own fields first and then its members. The volume's model and serial number
// are treated as ATA strings, unlike those in DecodeNVMeRAIDPort.
void DecodeSATARAIDPort(const _SATA_RAID_PORT_RESPONSE_WIRE &wire, _SATA_RAID_PORT_INFO *info) {
    AtaText(wire.ModelNumber, info->ModelNumber, sizeof(info->ModelNumber));
    AtaText(wire.SerialNumber, info->SerialNumber, sizeof(info->SerialNumber));
    info->CapacityHigh = HostOf(wire.CapacityHigh);
    info->CapacityLow = HostOf(wire.CapacityLow);
    info->RAIDPortState = HostOf(wire.RAIDPortState);
    info->RAIDLevel = wire.RAIDLevel;
    info->VolumeAttributeA = wire.VolumeAttributeA;
    info->VolumeAttributeB = wire.VolumeAttributeB;
    info->VolumeFlags = HostOf(wire.VolumeFlags);
    info->VolumeAttributeC = wire.VolumeAttributeC;
    info->VolumeAttributeD = wire.VolumeAttributeD;
    info->RebuildProgressHigh = HostOf(wire.RebuildProgressHigh);
    info->RebuildProgressLow = HostOf(wire.RebuildProgressLow);
    info->RebuildCount = HostOf(wire.RebuildCount);
    info->StandbyTimer = HostOf(wire.StandbyTimer);
    info->VolumeValueA = HostOf(wire.VolumeValueA);
    info->VolumeValueB = HostOf(wire.VolumeValueB);
    // Every member slot is copied, whatever the RAID level or state says, so a caller has to judge
    // for itself which entries are meaningful.
    for (size_t m = 0; m < kSATARAIDMembers; ++m) {
        const _SATA_RAID_MEMBER_WIRE &from = wire.Member[m];
        _SATA_RAID_MEMBER &to = info->Member[m];
        to.MemberByte0 = from.MemberByte0;
        to.MemberByte4 = from.MemberByte4;
        to.MemberByte6 = from.MemberByte6;
        to.MemberByte7 = from.MemberByte7;
        to.MemberValue = HostOf(from.MemberValue);
        // The member capacity is one value passed on without scaling, whereas an NVMe member has a
        // high and a low part.
        to.MemberCapacity32MiB = HostOf(from.MemberCapacity32MiB);
    }
}

// Counterpart of DecodeSATARAIDPort for a different response layout. Fields with the same name may
// sit at other offsets, so the two wire types must not be interchanged. The texts are copied
// without swapping.
void DecodeNVMeRAIDPort(const _NVME_RAID_PORT_RESPONSE_WIRE &wire, _NVME_RAID_PORT_INFO *info) {
    std::memcpy(info->ModelNumber, wire.ModelNumber, sizeof(info->ModelNumber));
    std::memcpy(info->SerialNumber, wire.SerialNumber, sizeof(info->SerialNumber));
    info->StandbyTimer = HostOf(wire.StandbyTimer);
    info->RAIDPortState = HostOf(wire.RAIDPortState);
    info->RAIDLevel = wire.RAIDLevel;
    info->CapacityHigh = HostOf(wire.CapacityHigh);
    info->CapacityLow = HostOf(wire.CapacityLow);
    info->VolumeAttributeA = wire.VolumeAttributeA;
    info->VolumeAttributeB = wire.VolumeAttributeB;
    info->VolumeFlags = HostOf(wire.VolumeFlags);
    info->VolumeAttributeD = wire.VolumeAttributeD;
    info->RebuildCount = HostOf(wire.RebuildCount);
    info->VolumeValueA = HostOf(wire.VolumeValueA);
    info->VolumeValueB = HostOf(wire.VolumeValueB);
    info->RebuildProgressHigh = HostOf(wire.RebuildProgressHigh);
    info->RebuildProgressLow = HostOf(wire.RebuildProgressLow);
    // As with SATA, all member slots are copied without regard to whether they are in use.
    for (size_t m = 0; m < kNVMeRAIDMembers; ++m) {
        const _NVME_RAID_MEMBER_WIRE &from = wire.Member[m];
        _NVME_RAID_MEMBER &to = info->Member[m];
        to.MemberByte0 = from.MemberByte0;
        to.MemberByte7 = from.MemberByte7;
        to.CapacityHigh = HostOf(from.CapacityHigh);
        to.CapacityLow = HostOf(from.CapacityLow);
    }
}

namespace {

// Sends the all-ports command and decodes the block of one port.
template <typename Block, typename Host, void (*DecodeBlock)(const Block &, Host *)>
uint8_t ReadPortBlock(const _CHANNEL *channel, uint8_t code, uint8_t port, Host *host) {
    if (port >= kPortBlocks || host == nullptr) return 0;
    _COMMAND_BUFFERS buffers;
    PreparePortCommand(&buffers, code, kSubAllPorts, -1);
    if (!ExchangeCommand(channel, &buffers)) return 0;
    DecodeBlock(WireAt<_ALL_PORTS_RESPONSE_WIRE<Block>>(buffers.Response).Port[port], host);
    return 1;
}

}  // namespace

uint8_t ReadSATAPortBlockOn(const _CHANNEL *channel, uint8_t port, _SATA_PORT_BLOCK *block) {
    return ReadPortBlock<_SATA_PORT_BLOCK_WIRE, _SATA_PORT_BLOCK, DecodeSATAPortBlock>(channel, kCmdSATAPort, port,
                                                                                       block);
}

uint8_t ReadNVMePortBlockOn(const _CHANNEL *channel, uint8_t port, _NVME_PORT_BLOCK *block) {
    return ReadPortBlock<_NVME_PORT_BLOCK_WIRE, _NVME_PORT_BLOCK, DecodeNVMePortBlock>(channel, kCmdNVMePort, port,
                                                                                       block);
}

uint8_t ReadSATAPortIdentityOn(const _CHANNEL *channel, uint8_t port, _SATA_PORT_IDENTITY *identity) {
    return SendForHost(channel, kCmdSATAPort, kSubOnePort, port, identity, DecodeSATAPortIdentity);
}

uint8_t ReadSATARAIDPortOn(const _CHANNEL *channel, uint8_t raidPort, _SATA_RAID_PORT_INFO *info) {
    return SendForHost(channel, kCmdRAIDPort, kSubOnePort, raidPort, info, DecodeSATARAIDPort);
}

uint8_t ReadNVMeRAIDPortOn(const _CHANNEL *channel, uint8_t raidPort, _NVME_RAID_PORT_INFO *info) {
    return SendForHost(channel, kCmdRAIDPort, kSubOnePort, raidPort, info, DecodeNVMeRAIDPort);
}

uint8_t GetAllSATAPortInfoOn(const _CHANNEL *channel, _STATUS_SECTOR *status) {
    return SendForStatus(channel, kCmdSATAPort, kSubAllPorts, -1, kAllSATAPortFields.data(), kAllSATAPortFields.size(),
                         status);
}

uint8_t GetSATAPortInfoOn(const _CHANNEL *channel, uint8_t port, _STATUS_SECTOR *status) {
    return SendForStatus(channel, kCmdSATAPort, kSubOnePort, port, kSATAPortFields.data(), kSATAPortFields.size(),
                         status);
}

uint8_t GetAllNVMePortInfoOn(const _CHANNEL *channel, _STATUS_SECTOR *status) {
    return SendForStatus(channel, kCmdNVMePort, kSubAllPorts, -1, nullptr, 0, status);
}

uint8_t GetAllSATARAIDPortInfoOn(const _CHANNEL *channel, _STATUS_SECTOR *status) {
    return SendForStatus(channel, kCmdRAIDPort, kSubAllPorts, -1, kAllSATARAIDPortFields.data(),
                         kAllSATARAIDPortFields.size(), status);
}

uint8_t GetSATARAIDPortInfoOn(const _CHANNEL *channel, uint8_t raidPort, _STATUS_SECTOR *status) {
    return SendForStatus(channel, kCmdRAIDPort, kSubOnePort, raidPort, kSATARAIDPortFields.data(),
                         kSATARAIDPortFields.size(), status);
}

uint8_t GetNVMeRAIDPortInfoOn(const _CHANNEL *channel, uint8_t raidPort, _STATUS_SECTOR *status) {
    return SendForStatus(channel, kCmdRAIDPort, kSubOnePort, raidPort, kNVMeRAIDPortFields,
                         sizeof(kNVMeRAIDPortFields) / sizeof(kNVMeRAIDPortFields[0]), status);
}

// The same commands by drive name.
uint8_t ReadSATAPortBlock(const char *driveName, uint8_t port, _SATA_PORT_BLOCK *block, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, ReadSATAPortBlockOn, port, block);
}

uint8_t ReadNVMePortBlock(const char *driveName, uint8_t port, _NVME_PORT_BLOCK *block, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, ReadNVMePortBlockOn, port, block);
}

uint8_t ReadSATAPortIdentity(const char *driveName, uint8_t port, _SATA_PORT_IDENTITY *identity, bool probe,
                             bool handshake) {
    return ByName(driveName, probe, handshake, ReadSATAPortIdentityOn, port, identity);
}

uint8_t ReadSATARAIDPort(const char *driveName, uint8_t raidPort, _SATA_RAID_PORT_INFO *info, bool probe,
                         bool handshake) {
    return ByName(driveName, probe, handshake, ReadSATARAIDPortOn, raidPort, info);
}

uint8_t ReadNVMeRAIDPort(const char *driveName, uint8_t raidPort, _NVME_RAID_PORT_INFO *info, bool probe,
                         bool handshake) {
    return ByName(driveName, probe, handshake, ReadNVMeRAIDPortOn, raidPort, info);
}

uint8_t GetAllSATAPortInfo(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, GetAllSATAPortInfoOn, status);
}

uint8_t GetSATAPortInfo(const char *driveName, uint8_t port, _STATUS_SECTOR *status, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, GetSATAPortInfoOn, port, status);
}

uint8_t GetAllNVMePortInfo(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, GetAllNVMePortInfoOn, status);
}

uint8_t GetAllSATARAIDPortInfo(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake) {
    return ByName(driveName, probe, handshake, GetAllSATARAIDPortInfoOn, status);
}

uint8_t GetSATARAIDPortInfo(const char *driveName, uint8_t raidPort, _STATUS_SECTOR *status, bool probe,
                            bool handshake) {
    return ByName(driveName, probe, handshake, GetSATARAIDPortInfoOn, raidPort, status);
}

uint8_t GetNVMeRAIDPortInfo(const char *driveName, uint8_t raidPort, _STATUS_SECTOR *status, bool probe,
                            bool handshake) {
    return ByName(driveName, probe, handshake, GetNVMeRAIDPortInfoOn, raidPort, status);
}
