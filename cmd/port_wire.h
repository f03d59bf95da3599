// The responses of the port and RAID port commands as the controller lays them out: images of the
// response sector from byte 0 on, so that a field's offset in its record is its offset in the sector.
// Bytes that no reader looks at are reserved; 16- and 32-bit words that the status sector converts but
// that nothing reads are named after their offset.
#pragma once

#include <cstddef>

#include "wire.h"

// How many port blocks an all-ports response holds, and how many members a RAID port response.
inline constexpr size_t kPortBlocks = 6;
// The host record _SATA_RAID_PORT_INFO sizes its member array with this constant too, so wire and
// host forms change together. The value is tied to the response size: 176 bytes before the members
// plus 8 * 32 gives the 432 asserted below.
inline constexpr size_t kSATARAIDMembers = 8;
// Fewer members than in the SATA form, at the same 32 bytes each: 176 + 5 * 32 = 336, the size
// asserted for the NVMe response.
inline constexpr size_t kNVMeRAIDMembers = 5;
// One less than kPortBlocks although both responses are 496 bytes long, because a summary takes 96
// bytes and a port block 80.
inline constexpr size_t kSATARAIDSummaries = 5;

#pragma pack(push, 1)

// One disk port in the SATA all-ports response (0x02, 0x01). Text is in ATA character order.
struct _SATA_PORT_BLOCK_WIRE {
    // In ATA order the two characters of each 16-bit word are swapped, so "AB" arrives as 'B',
    // 'A'. The host field has the same 40 bytes, which leaves no room for a terminator when the
    // text fills it.
    uint8_t ModelNumber[40];
    uint8_t SerialNumber[20];
    // The capacity is split: these four bytes sit at 60, the other two close the block at 78. The
    // host record keeps the two parts as separate fields as well.
    _LE32 CapacityHigh;
    // The groups start at 64 and 68, so the bytes read are 65 to 67 and 69 to 71.
    uint8_t AttributeGroup[2][4];  // bytes 1 to 3 of each group are read
    uint8_t PortState;
    uint8_t SATAPortByte;
    uint8_t PortStateIndex;
    // The two flag bytes are not neighbours: PortBits lies between them at 76, so they can't be
    // fetched as one 16-bit word.
    uint8_t PortFlagsLow;   // bits 0 to 5
    uint8_t PortBits;       // bit 0: SATA port bit; bit 1: 4096-byte sectors
    uint8_t PortFlagsHigh;  // bits 0, 1, 4, 5, 6, 7
    _LE16 CapacityLow;
};

// One disk port in the NVMe all-ports response (0x06, 0x01). Text is in reading order.
struct _NVME_PORT_BLOCK_WIRE {
    // Half as long as the SATA model number. The 20 reserved bytes after it keep SerialNumber at
    // offset 40, where the SATA block has it too.
    uint8_t ModelNumber[20];
    uint8_t Reserved1[20];
    uint8_t SerialNumber[20];
    // Here the low part comes first and the high part follows at once, at 60 and 62, unlike in the
    // SATA block. Offset 62 is no multiple of four, which the byte packing of this section allows.
    _LE16 CapacityLow;
    _LE32 CapacityHigh;
    uint8_t Reserved2[2];
    uint8_t PortAttribute[3];
    // A whole byte carries what the SATA block keeps in bit 1 of PortBits, so the test here is for
    // nonzero and not for a single bit.
    uint8_t LargeSectors;  // nonzero: 4096-byte sectors
    uint8_t PortState;
    uint8_t Reserved3;
    uint8_t PortStateIndex;  // counted from 0
    // As in the SATA block the flag bytes are at 75 and 77, but the byte between them is reserved
    // here.
    uint8_t PortFlagsLow;
    uint8_t Reserved4;
    uint8_t PortFlagsHigh;
    uint8_t NVMePortByte;
    uint8_t Reserved5;
};

// Both port block types are 80 bytes, so one template serves both commands. Port n starts at 16 +
// 80 * n: port 0 at 16, port 5 at 416. A port 6 would start at 496, just past the end of the
// record, which is why port numbers above 5 have no block.
template <typename Block>
struct _ALL_PORTS_RESPONSE_WIRE {
    // Covers bytes 0 to 15 whole. The single SATA port response and the SATA RAID port response
    // declare 14 bytes instead, because they name the word at 14.
    uint8_t Header[16];
    Block Port[kPortBlocks];
};
using _ALL_SATA_PORTS_RESPONSE_WIRE = _ALL_PORTS_RESPONSE_WIRE<_SATA_PORT_BLOCK_WIRE>;
using _ALL_NVME_PORTS_RESPONSE_WIRE = _ALL_PORTS_RESPONSE_WIRE<_NVME_PORT_BLOCK_WIRE>;

// An identity block of the single SATA port response.
struct _SATA_IDENTITY_BLOCK_WIRE {
    // ATA character order, like the text of the SATA port block, with the same lengths and offsets
    // for model and serial number.
    uint8_t ModelNumber[40];
    uint8_t SerialNumber[20];
    uint8_t Reserved1[6];
    _LE16 IdentityFlags;  // bit 0 read
    // The number in the name counts from the start of the identity block and not of the sector. In
    // the sector this word is at 144 + 68 = 212 for the first block and at 340 for the second.
    _LE16 Word68;
    _LE16 Word70;
    _LE32 IdentityValueA;
    _LE32 IdentityValueB;
    // Fills the block up to 128 bytes, which puts the second identity block at 144 + 128 = 272 in
    // the sector.
    uint8_t Reserved2[48];
};

// The single SATA port response (0x02, 0x02).
struct _SATA_PORT_RESPONSE_WIRE {
    uint8_t Header[14];
    // Completes the 16 bytes that other responses treat as one header. It is split off so that the
    // status sector can convert it as a 16-bit word.
    _LE16 Word14;
    uint8_t Reserved1[60];
    _LE32 DWord76;
    uint8_t FirmwareRevision[8];  // ATA character order
    uint8_t Reserved2[56];
    // Two blocks of the same layout, at 144 and 272. The host record keeps both under the same
    // indexes.
    _SATA_IDENTITY_BLOCK_WIRE Identity[2];
};

// One member slot of a SATA RAID port. Slot i starts at 176 + 32 * i in the response, so the last
// one, slot 7, covers bytes 400 to 431.
struct _SATA_RAID_MEMBER_WIRE {
    uint8_t MemberByte0;
    uint8_t Reserved1[3];
    uint8_t MemberByte4;
    uint8_t Reserved2;
    uint8_t MemberByte6;
    uint8_t MemberByte7;
    _LE32 MemberValue;
    // A single 32-bit value, where the NVMe member record has a 16-bit low and a 32-bit high part.
    _LE32 MemberCapacity32MiB;
    uint8_t Reserved3[16];
};

// The RAID port response (0x03, 0x02) of a SATA controller. Text is in ATA character order.
struct _SATA_RAID_PORT_RESPONSE_WIRE {
    uint8_t Header[14];
    // Sits in the last two bytes of what is a 16-byte header elsewhere, far from CapacityHigh at
    // 76. Widening Header to 16 would push this field and all fields after it out of place.
    _LE16 CapacityLow;
    uint8_t ModelNumber[40];
    uint8_t SerialNumber[20];
    _LE32 CapacityHigh;
    _LE16 RAIDPortState;
    uint8_t RAIDLevel;
    uint8_t Reserved1[13];
    uint8_t VolumeAttributeA;
    uint8_t VolumeAttributeB;
    // Spans bytes 98 to 101 and so is not aligned to four bytes. Without packing, a type with
    // four-byte alignment would move to 100 and shift the rest.
    _LE32 DWord98;
    _LE16 VolumeFlags;  // bit 0: mode 1; bits 5 and 7 read with the level
    uint8_t VolumeAttributeC;
    uint8_t VolumeAttributeD;
    // The low part comes before the high part here, at 106 and 108, while the capacity fields of
    // this record are not adjacent at all.
    _LE16 RebuildProgressLow;
    _LE32 RebuildProgressHigh;
    // Only 16 bits wide, as is StandbyTimer after it. The NVMe response uses one 32-bit count in
    // these same four bytes, so the two records can't be exchanged.
    _LE16 RebuildCount;
    _LE16 StandbyTimer;
    uint8_t Reserved2[12];
    _LE32 DWord128;
    _LE32 DWord132;
    _LE32 VolumeValueA;
    _LE32 VolumeValueB;
    // Brings the members to offset 176, the same start as in the NVMe RAID port response.
    uint8_t Reserved3[32];
    _SATA_RAID_MEMBER_WIRE Member[kSATARAIDMembers];
};

// One RAID port in the SATA all-RAID-ports response (0x03, 0x01), which no reader of the library
// decodes; its status sector converts these words.
struct _SATA_RAID_SUMMARY_WIRE {
    // Offsets in the names below count from the start of a summary. In the sector, DWord60 of
    // summary i is at 16 + 96 * i + 60, which gives 76 for the first and 172 for the second.
    uint8_t Reserved1[60];
    _LE32 DWord60;
    uint8_t Reserved2[12];
    _LE16 Word76;
    _LE16 Word78;
    _LE32 DWord80;
    _LE32 DWord84;
    uint8_t Reserved3[8];
};

// Five summaries after the header end at 16 + 5 * 96 = 496. A sixth would end at 592, more than a
// 512-byte sector can hold.
struct _ALL_SATA_RAID_PORTS_RESPONSE_WIRE {
    uint8_t Header[16];
    _SATA_RAID_SUMMARY_WIRE RAIDPort[kSATARAIDSummaries];
};

// Same 32-byte step as the SATA member, with bytes 0 and 7 in the same places. What differs is the
// capacity, a low part at 12 followed by a high part at 14, and there is no counterpart to bytes 4
// and 6.
struct _NVME_RAID_MEMBER_WIRE {
    uint8_t MemberByte0;
    uint8_t Reserved1[6];
    uint8_t MemberByte7;
    uint8_t Reserved2[4];
    _LE16 CapacityLow;
    _LE32 CapacityHigh;
    uint8_t Reserved3[14];
};

// The RAID port response (0x03, 0x02) of an NVMe controller. Text is in reading order.
struct _NVME_RAID_PORT_RESPONSE_WIRE {
    uint8_t Header[16];
    // Shorter than the 40 bytes of the SATA form. The reserved bytes after it make up the
    // difference, so SerialNumber stays at 56 in both.
    uint8_t ModelNumber[16];
    uint8_t Reserved1[24];
    uint8_t SerialNumber[20];
    // A timer set to 60 reads back as 600. The field takes the offset where the SATA form has
    // CapacityHigh and is 32 bits wide instead of 16.
    _LE32 StandbyTimer;  // ten times the timer a caller sets
    _LE16 RAIDPortState;
    uint8_t RAIDLevel;
    uint8_t Reserved2[5];
    // The capacity is at 88 and 90 here, a range that is reserved in the SATA form.
    _LE16 CapacityLow;
    _LE32 CapacityHigh;
    uint8_t Reserved3[2];
    uint8_t VolumeAttributeA;
    uint8_t VolumeAttributeB;
    uint8_t Reserved4[4];
    _LE16 VolumeFlags;
    uint8_t Reserved5;
    // Keeps the offset 105 of the SATA form; the byte before it, VolumeAttributeC there, is
    // reserved here.
    uint8_t VolumeAttributeD;
    uint8_t Reserved6[6];
    // Covers bytes 112 to 115, which the SATA form divides between RebuildCount and StandbyTimer.
    _LE32 RebuildCount;
    uint8_t Reserved7[12];
    _LE32 DWord128;
    uint8_t Reserved8[4];
    _LE32 VolumeValueA;
    _LE32 VolumeValueB;
    uint8_t Reserved9[24];
    // The progress lies near the end of the fixed part, at 168 and 170, not at 106 and 108 as in
    // the SATA form.
    _LE16 RebuildProgressLow;
    _LE32 RebuildProgressHigh;
    uint8_t Reserved10[2];
    _NVME_RAID_MEMBER_WIRE Member[kNVMeRAIDMembers];
};

#pragma pack(pop)

// The size check alone would miss two reserved runs that are wrong by opposite amounts, so the
// offsets of the fields are pinned as well. A field that moves then stops the build instead of
// making a decoder read the wrong bytes.
static_assert(sizeof(_SATA_PORT_BLOCK_WIRE) == 80, "_SATA_PORT_BLOCK_WIRE size");
static_assert(offsetof(_SATA_PORT_BLOCK_WIRE, SerialNumber) == 40, "_SATA_PORT_BLOCK_WIRE.SerialNumber");
static_assert(offsetof(_SATA_PORT_BLOCK_WIRE, CapacityHigh) == 60, "_SATA_PORT_BLOCK_WIRE.CapacityHigh");
static_assert(offsetof(_SATA_PORT_BLOCK_WIRE, AttributeGroup) == 64, "_SATA_PORT_BLOCK_WIRE.AttributeGroup");
static_assert(offsetof(_SATA_PORT_BLOCK_WIRE, PortState) == 72, "_SATA_PORT_BLOCK_WIRE.PortState");
static_assert(offsetof(_SATA_PORT_BLOCK_WIRE, SATAPortByte) == 73, "_SATA_PORT_BLOCK_WIRE.SATAPortByte");
static_assert(offsetof(_SATA_PORT_BLOCK_WIRE, PortStateIndex) == 74, "_SATA_PORT_BLOCK_WIRE.PortStateIndex");
static_assert(offsetof(_SATA_PORT_BLOCK_WIRE, PortFlagsLow) == 75, "_SATA_PORT_BLOCK_WIRE.PortFlagsLow");
static_assert(offsetof(_SATA_PORT_BLOCK_WIRE, PortBits) == 76, "_SATA_PORT_BLOCK_WIRE.PortBits");
static_assert(offsetof(_SATA_PORT_BLOCK_WIRE, PortFlagsHigh) == 77, "_SATA_PORT_BLOCK_WIRE.PortFlagsHigh");
static_assert(offsetof(_SATA_PORT_BLOCK_WIRE, CapacityLow) == 78, "_SATA_PORT_BLOCK_WIRE.CapacityLow");

// The same size as the SATA block, which the shared response template relies on for its 496 bytes.
// The offsets below are what tells the two layouts apart.
static_assert(sizeof(_NVME_PORT_BLOCK_WIRE) == 80, "_NVME_PORT_BLOCK_WIRE size");
static_assert(offsetof(_NVME_PORT_BLOCK_WIRE, SerialNumber) == 40, "_NVME_PORT_BLOCK_WIRE.SerialNumber");
static_assert(offsetof(_NVME_PORT_BLOCK_WIRE, CapacityLow) == 60, "_NVME_PORT_BLOCK_WIRE.CapacityLow");
static_assert(offsetof(_NVME_PORT_BLOCK_WIRE, CapacityHigh) == 62, "_NVME_PORT_BLOCK_WIRE.CapacityHigh");
static_assert(offsetof(_NVME_PORT_BLOCK_WIRE, PortAttribute) == 68, "_NVME_PORT_BLOCK_WIRE.PortAttribute");
static_assert(offsetof(_NVME_PORT_BLOCK_WIRE, LargeSectors) == 71, "_NVME_PORT_BLOCK_WIRE.LargeSectors");
static_assert(offsetof(_NVME_PORT_BLOCK_WIRE, PortState) == 72, "_NVME_PORT_BLOCK_WIRE.PortState");
static_assert(offsetof(_NVME_PORT_BLOCK_WIRE, PortStateIndex) == 74, "_NVME_PORT_BLOCK_WIRE.PortStateIndex");
static_assert(offsetof(_NVME_PORT_BLOCK_WIRE, PortFlagsLow) == 75, "_NVME_PORT_BLOCK_WIRE.PortFlagsLow");
static_assert(offsetof(_NVME_PORT_BLOCK_WIRE, PortFlagsHigh) == 77, "_NVME_PORT_BLOCK_WIRE.PortFlagsHigh");
static_assert(offsetof(_NVME_PORT_BLOCK_WIRE, NVMePortByte) == 78, "_NVME_PORT_BLOCK_WIRE.NVMePortByte");

// 16 header bytes plus 6 * 80 for the ports.
static_assert(sizeof(_ALL_SATA_PORTS_RESPONSE_WIRE) == 496, "_ALL_SATA_PORTS_RESPONSE_WIRE size");
static_assert(offsetof(_ALL_SATA_PORTS_RESPONSE_WIRE, Port) == 16, "_ALL_SATA_PORTS_RESPONSE_WIRE.Port");
static_assert(sizeof(_ALL_NVME_PORTS_RESPONSE_WIRE) == 496, "_ALL_NVME_PORTS_RESPONSE_WIRE size");
static_assert(offsetof(_ALL_NVME_PORTS_RESPONSE_WIRE, Port) == 16, "_ALL_NVME_PORTS_RESPONSE_WIRE.Port");

static_assert(sizeof(_SATA_IDENTITY_BLOCK_WIRE) == 128, "_SATA_IDENTITY_BLOCK_WIRE size");
static_assert(offsetof(_SATA_IDENTITY_BLOCK_WIRE, SerialNumber) == 40, "_SATA_IDENTITY_BLOCK_WIRE.SerialNumber");
static_assert(offsetof(_SATA_IDENTITY_BLOCK_WIRE, IdentityFlags) == 66, "_SATA_IDENTITY_BLOCK_WIRE.IdentityFlags");
static_assert(offsetof(_SATA_IDENTITY_BLOCK_WIRE, Word68) == 68, "_SATA_IDENTITY_BLOCK_WIRE.Word68");
static_assert(offsetof(_SATA_IDENTITY_BLOCK_WIRE, Word70) == 70, "_SATA_IDENTITY_BLOCK_WIRE.Word70");
static_assert(offsetof(_SATA_IDENTITY_BLOCK_WIRE, IdentityValueA) == 72, "_SATA_IDENTITY_BLOCK_WIRE.IdentityValueA");
static_assert(offsetof(_SATA_IDENTITY_BLOCK_WIRE, IdentityValueB) == 76, "_SATA_IDENTITY_BLOCK_WIRE.IdentityValueB");

// 144 bytes before the identity blocks plus 2 * 128.
static_assert(sizeof(_SATA_PORT_RESPONSE_WIRE) == 400, "_SATA_PORT_RESPONSE_WIRE size");
static_assert(offsetof(_SATA_PORT_RESPONSE_WIRE, Word14) == 14, "_SATA_PORT_RESPONSE_WIRE.Word14");
static_assert(offsetof(_SATA_PORT_RESPONSE_WIRE, DWord76) == 76, "_SATA_PORT_RESPONSE_WIRE.DWord76");
static_assert(offsetof(_SATA_PORT_RESPONSE_WIRE, FirmwareRevision) == 80, "_SATA_PORT_RESPONSE_WIRE.FirmwareRevision");
static_assert(offsetof(_SATA_PORT_RESPONSE_WIRE, Identity) == 144, "_SATA_PORT_RESPONSE_WIRE.Identity");

static_assert(sizeof(_SATA_RAID_MEMBER_WIRE) == 32, "_SATA_RAID_MEMBER_WIRE size");
static_assert(offsetof(_SATA_RAID_MEMBER_WIRE, MemberByte4) == 4, "_SATA_RAID_MEMBER_WIRE.MemberByte4");
static_assert(offsetof(_SATA_RAID_MEMBER_WIRE, MemberByte6) == 6, "_SATA_RAID_MEMBER_WIRE.MemberByte6");
static_assert(offsetof(_SATA_RAID_MEMBER_WIRE, MemberByte7) == 7, "_SATA_RAID_MEMBER_WIRE.MemberByte7");
static_assert(offsetof(_SATA_RAID_MEMBER_WIRE, MemberValue) == 8, "_SATA_RAID_MEMBER_WIRE.MemberValue");
static_assert(offsetof(_SATA_RAID_MEMBER_WIRE, MemberCapacity32MiB) == 12,
              "_SATA_RAID_MEMBER_WIRE.MemberCapacity32MiB");

static_assert(sizeof(_SATA_RAID_PORT_RESPONSE_WIRE) == 432, "_SATA_RAID_PORT_RESPONSE_WIRE size");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, CapacityLow) == 14, "_SATA_RAID_PORT_RESPONSE_WIRE.CapacityLow");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, ModelNumber) == 16, "_SATA_RAID_PORT_RESPONSE_WIRE.ModelNumber");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, SerialNumber) == 56,
              "_SATA_RAID_PORT_RESPONSE_WIRE.SerialNumber");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, CapacityHigh) == 76,
              "_SATA_RAID_PORT_RESPONSE_WIRE.CapacityHigh");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, RAIDPortState) == 80,
              "_SATA_RAID_PORT_RESPONSE_WIRE.RAIDPortState");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, RAIDLevel) == 82, "_SATA_RAID_PORT_RESPONSE_WIRE.RAIDLevel");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, VolumeAttributeA) == 96,
              "_SATA_RAID_PORT_RESPONSE_WIRE.VolumeAttributeA");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, DWord98) == 98, "_SATA_RAID_PORT_RESPONSE_WIRE.DWord98");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, VolumeFlags) == 102, "_SATA_RAID_PORT_RESPONSE_WIRE.VolumeFlags");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, VolumeAttributeC) == 104,
              "_SATA_RAID_PORT_RESPONSE_WIRE.VolumeAttributeC");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, RebuildProgressLow) == 106,
              "_SATA_RAID_PORT_RESPONSE_WIRE.RebuildProgressLow");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, RebuildProgressHigh) == 108,
              "_SATA_RAID_PORT_RESPONSE_WIRE.RebuildProgressHigh");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, RebuildCount) == 112,
              "_SATA_RAID_PORT_RESPONSE_WIRE.RebuildCount");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, StandbyTimer) == 114,
              "_SATA_RAID_PORT_RESPONSE_WIRE.StandbyTimer");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, DWord128) == 128, "_SATA_RAID_PORT_RESPONSE_WIRE.DWord128");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, DWord132) == 132, "_SATA_RAID_PORT_RESPONSE_WIRE.DWord132");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, VolumeValueA) == 136,
              "_SATA_RAID_PORT_RESPONSE_WIRE.VolumeValueA");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, VolumeValueB) == 140,
              "_SATA_RAID_PORT_RESPONSE_WIRE.VolumeValueB");
static_assert(offsetof(_SATA_RAID_PORT_RESPONSE_WIRE, Member) == 176, "_SATA_RAID_PORT_RESPONSE_WIRE.Member");

static_assert(sizeof(_SATA_RAID_SUMMARY_WIRE) == 96, "_SATA_RAID_SUMMARY_WIRE size");
static_assert(offsetof(_SATA_RAID_SUMMARY_WIRE, DWord60) == 60, "_SATA_RAID_SUMMARY_WIRE.DWord60");
static_assert(offsetof(_SATA_RAID_SUMMARY_WIRE, Word76) == 76, "_SATA_RAID_SUMMARY_WIRE.Word76");
static_assert(offsetof(_SATA_RAID_SUMMARY_WIRE, Word78) == 78, "_SATA_RAID_SUMMARY_WIRE.Word78");
static_assert(offsetof(_SATA_RAID_SUMMARY_WIRE, DWord80) == 80, "_SATA_RAID_SUMMARY_WIRE.DWord80");
static_assert(offsetof(_SATA_RAID_SUMMARY_WIRE, DWord84) == 84, "_SATA_RAID_SUMMARY_WIRE.DWord84");
static_assert(sizeof(_ALL_SATA_RAID_PORTS_RESPONSE_WIRE) == 496, "_ALL_SATA_RAID_PORTS_RESPONSE_WIRE size");
static_assert(offsetof(_ALL_SATA_RAID_PORTS_RESPONSE_WIRE, RAIDPort) == 16,
              "_ALL_SATA_RAID_PORTS_RESPONSE_WIRE.RAIDPort");

static_assert(sizeof(_NVME_RAID_MEMBER_WIRE) == 32, "_NVME_RAID_MEMBER_WIRE size");
static_assert(offsetof(_NVME_RAID_MEMBER_WIRE, MemberByte7) == 7, "_NVME_RAID_MEMBER_WIRE.MemberByte7");
static_assert(offsetof(_NVME_RAID_MEMBER_WIRE, CapacityLow) == 12, "_NVME_RAID_MEMBER_WIRE.CapacityLow");
static_assert(offsetof(_NVME_RAID_MEMBER_WIRE, CapacityHigh) == 14, "_NVME_RAID_MEMBER_WIRE.CapacityHigh");

static_assert(sizeof(_NVME_RAID_PORT_RESPONSE_WIRE) == 336, "_NVME_RAID_PORT_RESPONSE_WIRE size");
static_assert(offsetof(_NVME_RAID_PORT_RESPONSE_WIRE, ModelNumber) == 16, "_NVME_RAID_PORT_RESPONSE_WIRE.ModelNumber");
static_assert(offsetof(_NVME_RAID_PORT_RESPONSE_WIRE, SerialNumber) == 56,
              "_NVME_RAID_PORT_RESPONSE_WIRE.SerialNumber");
static_assert(offsetof(_NVME_RAID_PORT_RESPONSE_WIRE, StandbyTimer) == 76,
              "_NVME_RAID_PORT_RESPONSE_WIRE.StandbyTimer");
static_assert(offsetof(_NVME_RAID_PORT_RESPONSE_WIRE, RAIDPortState) == 80,
              "_NVME_RAID_PORT_RESPONSE_WIRE.RAIDPortState");
static_assert(offsetof(_NVME_RAID_PORT_RESPONSE_WIRE, RAIDLevel) == 82, "_NVME_RAID_PORT_RESPONSE_WIRE.RAIDLevel");
static_assert(offsetof(_NVME_RAID_PORT_RESPONSE_WIRE, CapacityLow) == 88, "_NVME_RAID_PORT_RESPONSE_WIRE.CapacityLow");
static_assert(offsetof(_NVME_RAID_PORT_RESPONSE_WIRE, CapacityHigh) == 90,
              "_NVME_RAID_PORT_RESPONSE_WIRE.CapacityHigh");
static_assert(offsetof(_NVME_RAID_PORT_RESPONSE_WIRE, VolumeAttributeA) == 96,
              "_NVME_RAID_PORT_RESPONSE_WIRE.VolumeAttributeA");
static_assert(offsetof(_NVME_RAID_PORT_RESPONSE_WIRE, VolumeFlags) == 102, "_NVME_RAID_PORT_RESPONSE_WIRE.VolumeFlags");
static_assert(offsetof(_NVME_RAID_PORT_RESPONSE_WIRE, VolumeAttributeD) == 105,
              "_NVME_RAID_PORT_RESPONSE_WIRE.VolumeAttributeD");
static_assert(offsetof(_NVME_RAID_PORT_RESPONSE_WIRE, RebuildCount) == 112,
              "_NVME_RAID_PORT_RESPONSE_WIRE.RebuildCount");
static_assert(offsetof(_NVME_RAID_PORT_RESPONSE_WIRE, DWord128) == 128, "_NVME_RAID_PORT_RESPONSE_WIRE.DWord128");
static_assert(offsetof(_NVME_RAID_PORT_RESPONSE_WIRE, VolumeValueA) == 136,
              "_NVME_RAID_PORT_RESPONSE_WIRE.VolumeValueA");
static_assert(offsetof(_NVME_RAID_PORT_RESPONSE_WIRE, VolumeValueB) == 140,
              "_NVME_RAID_PORT_RESPONSE_WIRE.VolumeValueB");
static_assert(offsetof(_NVME_RAID_PORT_RESPONSE_WIRE, RebuildProgressLow) == 168,
              "_NVME_RAID_PORT_RESPONSE_WIRE.RebuildProgressLow");
static_assert(offsetof(_NVME_RAID_PORT_RESPONSE_WIRE, RebuildProgressHigh) == 170,
              "_NVME_RAID_PORT_RESPONSE_WIRE.RebuildProgressHigh");
static_assert(offsetof(_NVME_RAID_PORT_RESPONSE_WIRE, Member) == 176, "_NVME_RAID_PORT_RESPONSE_WIRE.Member");
