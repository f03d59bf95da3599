/*
 * xqraidapi.h - public interface of the XQ RAID management library.
 *
 * The library manages SATA and NVMe RAID controllers of the XQ family through whole-sector reads and
 * writes on the drive each controller presents; it needs no driver. Every function here runs on the
 * caller's thread and must not overlap with another call, except reading the upgrade progress.
 *
 * Calling order: XQSetChipType, XQInitAPISettings, XQGetControllerList; afterwards every controller
 * operation names a controller by the index that discovery reported (0 to 7).
 *
 * Results are 1 (success) or 0 (failure). All records are packed; multi-byte fields are in host order.
 * This header compiles as C (C99 and later) and as C++.
 */
#ifndef XQRAIDAPI_H
#define XQRAIDAPI_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#  if defined(XQRAIDAPI_BUILDING)
#    define XQRAIDAPI __declspec(dllexport)
#  else
#    define XQRAIDAPI __declspec(dllimport)
#  endif
#else
#  define XQRAIDAPI __attribute__((visibility("default")))
#endif

#if defined(__cplusplus)
#  define XQ_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#  include <cstddef>
/* A C caller may pass any 32-bit value as a chip or interface type; in C++ the enumerations get a
 * fixed 32-bit base so that such a value is representable rather than out of range. */
#  define XQ_ENUM_BASE : int32_t
#else
#  define XQ_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#  include <stddef.h>
#  define XQ_ENUM_BASE
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The chip family that the library drives; selected once with XQSetChipType. */
typedef enum _XQChipType XQ_ENUM_BASE {
    CHIP_SATA_A = 0,
    CHIP_SATA_B = 1,
    CHIP_SATA_C = 2,
    CHIP_NVME_A = 3,
    CHIP_UNSET = 4
} _XQChipType;

/* Host interface of a chip family. */
typedef enum _XQInterfaceType XQ_ENUM_BASE {
    INTERFACE_NONE = 0,
    INTERFACE_SATA = 1,
    INTERFACE_NVME = 2
} _XQInterfaceType;

#pragma pack(push, 1)

/* One disk port of a controller. Fields that a query does not write for the controller's interface
 * type keep what the caller's record held. */
typedef struct _DISK_PORT {
    char ModelNumber[40];
    char SerialNumber[20];
    char FirmwareRevision[9];         /* SATA only: 8 characters and a zero byte */
    uint32_t SectorSize;              /* 512 or 4096 */
    uint32_t CapacityHigh;            /* sectors / 65536 */
    uint16_t CapacityLow;             /* sectors % 65536 */
    uint8_t PortState;
    uint8_t PortStateIndex;
    uint8_t NVMePortByte;             /* NVMe only */
    uint8_t SATAPortBit;
    uint16_t PortFlags;
    uint8_t PortAttribute[3][2];
    char IdentityModelNumber[2][40];  /* SATA only */
    char IdentitySerialNumber[2][20]; /* SATA only */
    uint32_t IdentityValueA[2];       /* SATA only */
    uint32_t IdentityValueB[2];       /* SATA only */
    uint8_t IdentityFlag[2];          /* SATA only; set to 1, never cleared */
    uint8_t SATAPortByte;             /* SATA only */
} _DISK_PORT;

/* One member disk of a RAID port. */
typedef struct _RAID_PORT_MEMBER {
    uint8_t MemberByte0;
    uint8_t MemberByte7;
    uint32_t CapacityHigh;
    uint16_t CapacityLow;
    uint8_t MemberByte4;              /* SATA only */
    uint8_t MemberByte6;              /* SATA only */
    uint32_t MemberValue;             /* SATA only */
    uint32_t MemberCapacity32MiB;     /* SATA only */
} _RAID_PORT_MEMBER;

/* One RAID port (volume slot) of a controller. */
typedef struct _RAID_PORT {
    char ModelNumber[40];
    char SerialNumber[20];
    uint8_t RAIDMode;
    uint32_t CapacityHigh;
    uint16_t CapacityLow;
    uint16_t RAIDPortState;
    uint8_t RAIDLevel;
    uint8_t VolumeAttributeA;
    uint32_t VolumeValueA;
    uint32_t VolumeValueB;
    uint8_t VolumeAttributeC;         /* SATA only */
    uint8_t VolumeAttributeD;
    uint32_t RebuildProgressHigh;
    uint16_t RebuildProgressLow;
    uint8_t RebuildPriority;          /* level 0 to 5 */
    uint32_t StandbyTimer;
    uint8_t VolumeAttributeB;
    _RAID_PORT_MEMBER Member[5];
    uint8_t Reserved[3];
} _RAID_PORT;

/* One discovered controller, as XQGetControllerList reports it. */
typedef struct _CONTROLLER {
    uint8_t UsedFlag;                 /* 1: ports read completely; 0: dropped by discovery */
    _XQInterfaceType InterfaceType;
    uint8_t ParentControllerIndex;    /* always 255 */
    char DriveName[256];
    uint8_t SuperUserPassword[8];
    uint8_t AESPowerOnState;
    uint16_t ChipID;                  /* controller index + 10 */
    uint32_t ControllerNumber;
    uint32_t SectorSize;
    _DISK_PORT DiskPort[5];
    _RAID_PORT RAIDPort[5];
} _CONTROLLER;

/* Firmware information of a controller (XQGetFirmwareInfo). */
typedef struct _FIRMWARE_INFO {
    uint32_t ChipInfo;
    uint8_t ChipMode;
    uint32_t FeatureFlags;
    uint32_t ChipHeader;
    uint8_t ChipData[64];
    uint32_t ChipValue;
} _FIRMWARE_INFO;

/* Description of one RAID volume to create or delete. */
typedef struct _RAID_VOLUME {
    uint8_t RAIDLevel;
    uint8_t RAIDMode;
    uint32_t CapacityHigh;
    uint32_t CapacityLow;
    uint8_t PageName[32];
    uint8_t MemberCount;
    uint8_t MemberType[5];
    uint8_t MemberPort[5];
    uint32_t MemberCapacityHigh[5];
    uint8_t MemberPortAux[5];
    uint32_t MemberValue[5];
    uint32_t Param1;
    uint32_t Param2;
} _RAID_VOLUME;

/* One spare disk to add or remove. */
typedef struct _SPARE_DISK {
    uint8_t SpareType;
    uint8_t PortAux;
    uint8_t Port;
    uint32_t MemberValue;
    uint32_t CapacityHigh;
} _SPARE_DISK;

/* One SATA SMART attribute with its threshold. */
typedef struct _SATA_SMART_ATTRIBUTE {
    uint8_t AttributeId;
    uint16_t StatusFlags;
    uint8_t Current;
    uint8_t Worst;
    uint8_t Threshold;
    uint32_t RawLow;
    uint16_t RawHigh;
} _SATA_SMART_ATTRIBUTE;

/* A 128-bit counter of the NVMe health log: the upper half first. */
typedef struct _NVME_SMART_COUNTER {
    uint64_t High;
    uint64_t Low;
} _NVME_SMART_COUNTER;

/* Fifteen values of the NVMe SMART / health information log. */
typedef struct _NVME_SMART_INFO {
    _NVME_SMART_COUNTER CriticalWarning;
    _NVME_SMART_COUNTER CompositeTemperature;
    _NVME_SMART_COUNTER AvailableSpare;
    _NVME_SMART_COUNTER AvailableSpareThreshold;
    _NVME_SMART_COUNTER PercentageUsed;
    _NVME_SMART_COUNTER DataUnitsRead;
    _NVME_SMART_COUNTER DataUnitsWritten;
    _NVME_SMART_COUNTER HostReadCommands;
    _NVME_SMART_COUNTER HostWriteCommands;
    _NVME_SMART_COUNTER ControllerBusyTime;
    _NVME_SMART_COUNTER PowerCycles;
    _NVME_SMART_COUNTER PowerOnHours;
    _NVME_SMART_COUNTER UnsafeShutdowns;
    _NVME_SMART_COUNTER MediaErrors;
    _NVME_SMART_COUNTER ErrorLogEntries;
} _NVME_SMART_INFO;

#pragma pack(pop)

XQ_STATIC_ASSERT(sizeof(_XQChipType) == 4, "_XQChipType is 32-bit");
XQ_STATIC_ASSERT(sizeof(_XQInterfaceType) == 4, "_XQInterfaceType is 32-bit");

XQ_STATIC_ASSERT(sizeof(_DISK_PORT) == 230, "_DISK_PORT size");
XQ_STATIC_ASSERT(offsetof(_DISK_PORT, SerialNumber) == 40, "_DISK_PORT.SerialNumber");
XQ_STATIC_ASSERT(offsetof(_DISK_PORT, FirmwareRevision) == 60, "_DISK_PORT.FirmwareRevision");
XQ_STATIC_ASSERT(offsetof(_DISK_PORT, SectorSize) == 69, "_DISK_PORT.SectorSize");
XQ_STATIC_ASSERT(offsetof(_DISK_PORT, CapacityHigh) == 73, "_DISK_PORT.CapacityHigh");
XQ_STATIC_ASSERT(offsetof(_DISK_PORT, CapacityLow) == 77, "_DISK_PORT.CapacityLow");
XQ_STATIC_ASSERT(offsetof(_DISK_PORT, PortState) == 79, "_DISK_PORT.PortState");
XQ_STATIC_ASSERT(offsetof(_DISK_PORT, PortStateIndex) == 80, "_DISK_PORT.PortStateIndex");
XQ_STATIC_ASSERT(offsetof(_DISK_PORT, NVMePortByte) == 81, "_DISK_PORT.NVMePortByte");
XQ_STATIC_ASSERT(offsetof(_DISK_PORT, SATAPortBit) == 82, "_DISK_PORT.SATAPortBit");
XQ_STATIC_ASSERT(offsetof(_DISK_PORT, PortFlags) == 83, "_DISK_PORT.PortFlags");
XQ_STATIC_ASSERT(offsetof(_DISK_PORT, PortAttribute) == 85, "_DISK_PORT.PortAttribute");
XQ_STATIC_ASSERT(offsetof(_DISK_PORT, IdentityModelNumber) == 91, "_DISK_PORT.IdentityModelNumber");
XQ_STATIC_ASSERT(offsetof(_DISK_PORT, IdentitySerialNumber) == 171, "_DISK_PORT.IdentitySerialNumber");
XQ_STATIC_ASSERT(offsetof(_DISK_PORT, IdentityValueA) == 211, "_DISK_PORT.IdentityValueA");
XQ_STATIC_ASSERT(offsetof(_DISK_PORT, IdentityValueB) == 219, "_DISK_PORT.IdentityValueB");
XQ_STATIC_ASSERT(offsetof(_DISK_PORT, IdentityFlag) == 227, "_DISK_PORT.IdentityFlag");
XQ_STATIC_ASSERT(offsetof(_DISK_PORT, SATAPortByte) == 229, "_DISK_PORT.SATAPortByte");

XQ_STATIC_ASSERT(sizeof(_RAID_PORT_MEMBER) == 18, "_RAID_PORT_MEMBER size");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT_MEMBER, MemberByte7) == 1, "_RAID_PORT_MEMBER.MemberByte7");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT_MEMBER, CapacityHigh) == 2, "_RAID_PORT_MEMBER.CapacityHigh");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT_MEMBER, CapacityLow) == 6, "_RAID_PORT_MEMBER.CapacityLow");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT_MEMBER, MemberByte4) == 8, "_RAID_PORT_MEMBER.MemberByte4");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT_MEMBER, MemberByte6) == 9, "_RAID_PORT_MEMBER.MemberByte6");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT_MEMBER, MemberValue) == 10, "_RAID_PORT_MEMBER.MemberValue");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT_MEMBER, MemberCapacity32MiB) == 14, "_RAID_PORT_MEMBER.MemberCapacity32MiB");

XQ_STATIC_ASSERT(sizeof(_RAID_PORT) == 186, "_RAID_PORT size");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT, SerialNumber) == 40, "_RAID_PORT.SerialNumber");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT, RAIDMode) == 60, "_RAID_PORT.RAIDMode");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT, CapacityHigh) == 61, "_RAID_PORT.CapacityHigh");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT, CapacityLow) == 65, "_RAID_PORT.CapacityLow");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT, RAIDPortState) == 67, "_RAID_PORT.RAIDPortState");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT, RAIDLevel) == 69, "_RAID_PORT.RAIDLevel");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT, VolumeAttributeA) == 70, "_RAID_PORT.VolumeAttributeA");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT, VolumeValueA) == 71, "_RAID_PORT.VolumeValueA");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT, VolumeValueB) == 75, "_RAID_PORT.VolumeValueB");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT, VolumeAttributeC) == 79, "_RAID_PORT.VolumeAttributeC");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT, VolumeAttributeD) == 80, "_RAID_PORT.VolumeAttributeD");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT, RebuildProgressHigh) == 81, "_RAID_PORT.RebuildProgressHigh");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT, RebuildProgressLow) == 85, "_RAID_PORT.RebuildProgressLow");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT, RebuildPriority) == 87, "_RAID_PORT.RebuildPriority");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT, StandbyTimer) == 88, "_RAID_PORT.StandbyTimer");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT, VolumeAttributeB) == 92, "_RAID_PORT.VolumeAttributeB");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT, Member) == 93, "_RAID_PORT.Member");
XQ_STATIC_ASSERT(offsetof(_RAID_PORT, Reserved) == 183, "_RAID_PORT.Reserved");

XQ_STATIC_ASSERT(sizeof(_CONTROLLER) == 2361, "_CONTROLLER size");
XQ_STATIC_ASSERT(offsetof(_CONTROLLER, InterfaceType) == 1, "_CONTROLLER.InterfaceType");
XQ_STATIC_ASSERT(offsetof(_CONTROLLER, ParentControllerIndex) == 5, "_CONTROLLER.ParentControllerIndex");
XQ_STATIC_ASSERT(offsetof(_CONTROLLER, DriveName) == 6, "_CONTROLLER.DriveName");
XQ_STATIC_ASSERT(offsetof(_CONTROLLER, SuperUserPassword) == 262, "_CONTROLLER.SuperUserPassword");
XQ_STATIC_ASSERT(offsetof(_CONTROLLER, AESPowerOnState) == 270, "_CONTROLLER.AESPowerOnState");
XQ_STATIC_ASSERT(offsetof(_CONTROLLER, ChipID) == 271, "_CONTROLLER.ChipID");
XQ_STATIC_ASSERT(offsetof(_CONTROLLER, ControllerNumber) == 273, "_CONTROLLER.ControllerNumber");
XQ_STATIC_ASSERT(offsetof(_CONTROLLER, SectorSize) == 277, "_CONTROLLER.SectorSize");
XQ_STATIC_ASSERT(offsetof(_CONTROLLER, DiskPort) == 281, "_CONTROLLER.DiskPort");
XQ_STATIC_ASSERT(offsetof(_CONTROLLER, RAIDPort) == 1431, "_CONTROLLER.RAIDPort");

XQ_STATIC_ASSERT(sizeof(_FIRMWARE_INFO) == 81, "_FIRMWARE_INFO size");
XQ_STATIC_ASSERT(offsetof(_FIRMWARE_INFO, ChipMode) == 4, "_FIRMWARE_INFO.ChipMode");
XQ_STATIC_ASSERT(offsetof(_FIRMWARE_INFO, FeatureFlags) == 5, "_FIRMWARE_INFO.FeatureFlags");
XQ_STATIC_ASSERT(offsetof(_FIRMWARE_INFO, ChipHeader) == 9, "_FIRMWARE_INFO.ChipHeader");
XQ_STATIC_ASSERT(offsetof(_FIRMWARE_INFO, ChipData) == 13, "_FIRMWARE_INFO.ChipData");
XQ_STATIC_ASSERT(offsetof(_FIRMWARE_INFO, ChipValue) == 77, "_FIRMWARE_INFO.ChipValue");

XQ_STATIC_ASSERT(sizeof(_RAID_VOLUME) == 106, "_RAID_VOLUME size");
XQ_STATIC_ASSERT(offsetof(_RAID_VOLUME, RAIDMode) == 1, "_RAID_VOLUME.RAIDMode");
XQ_STATIC_ASSERT(offsetof(_RAID_VOLUME, CapacityHigh) == 2, "_RAID_VOLUME.CapacityHigh");
XQ_STATIC_ASSERT(offsetof(_RAID_VOLUME, CapacityLow) == 6, "_RAID_VOLUME.CapacityLow");
XQ_STATIC_ASSERT(offsetof(_RAID_VOLUME, PageName) == 10, "_RAID_VOLUME.PageName");
XQ_STATIC_ASSERT(offsetof(_RAID_VOLUME, MemberCount) == 42, "_RAID_VOLUME.MemberCount");
XQ_STATIC_ASSERT(offsetof(_RAID_VOLUME, MemberType) == 43, "_RAID_VOLUME.MemberType");
XQ_STATIC_ASSERT(offsetof(_RAID_VOLUME, MemberPort) == 48, "_RAID_VOLUME.MemberPort");
XQ_STATIC_ASSERT(offsetof(_RAID_VOLUME, MemberCapacityHigh) == 53, "_RAID_VOLUME.MemberCapacityHigh");
XQ_STATIC_ASSERT(offsetof(_RAID_VOLUME, MemberPortAux) == 73, "_RAID_VOLUME.MemberPortAux");
XQ_STATIC_ASSERT(offsetof(_RAID_VOLUME, MemberValue) == 78, "_RAID_VOLUME.MemberValue");
XQ_STATIC_ASSERT(offsetof(_RAID_VOLUME, Param1) == 98, "_RAID_VOLUME.Param1");
XQ_STATIC_ASSERT(offsetof(_RAID_VOLUME, Param2) == 102, "_RAID_VOLUME.Param2");

XQ_STATIC_ASSERT(sizeof(_SPARE_DISK) == 11, "_SPARE_DISK size");
XQ_STATIC_ASSERT(offsetof(_SPARE_DISK, PortAux) == 1, "_SPARE_DISK.PortAux");
XQ_STATIC_ASSERT(offsetof(_SPARE_DISK, Port) == 2, "_SPARE_DISK.Port");
XQ_STATIC_ASSERT(offsetof(_SPARE_DISK, MemberValue) == 3, "_SPARE_DISK.MemberValue");
XQ_STATIC_ASSERT(offsetof(_SPARE_DISK, CapacityHigh) == 7, "_SPARE_DISK.CapacityHigh");

XQ_STATIC_ASSERT(sizeof(_SATA_SMART_ATTRIBUTE) == 12, "_SATA_SMART_ATTRIBUTE size");
XQ_STATIC_ASSERT(offsetof(_SATA_SMART_ATTRIBUTE, StatusFlags) == 1, "_SATA_SMART_ATTRIBUTE.StatusFlags");
XQ_STATIC_ASSERT(offsetof(_SATA_SMART_ATTRIBUTE, Current) == 3, "_SATA_SMART_ATTRIBUTE.Current");
XQ_STATIC_ASSERT(offsetof(_SATA_SMART_ATTRIBUTE, Worst) == 4, "_SATA_SMART_ATTRIBUTE.Worst");
XQ_STATIC_ASSERT(offsetof(_SATA_SMART_ATTRIBUTE, Threshold) == 5, "_SATA_SMART_ATTRIBUTE.Threshold");
XQ_STATIC_ASSERT(offsetof(_SATA_SMART_ATTRIBUTE, RawLow) == 6, "_SATA_SMART_ATTRIBUTE.RawLow");
XQ_STATIC_ASSERT(offsetof(_SATA_SMART_ATTRIBUTE, RawHigh) == 10, "_SATA_SMART_ATTRIBUTE.RawHigh");

XQ_STATIC_ASSERT(sizeof(_NVME_SMART_COUNTER) == 16, "_NVME_SMART_COUNTER size");
XQ_STATIC_ASSERT(offsetof(_NVME_SMART_COUNTER, Low) == 8, "_NVME_SMART_COUNTER.Low");
XQ_STATIC_ASSERT(sizeof(_NVME_SMART_INFO) == 240, "_NVME_SMART_INFO size");
XQ_STATIC_ASSERT(offsetof(_NVME_SMART_INFO, CompositeTemperature) == 16, "_NVME_SMART_INFO.CompositeTemperature");
XQ_STATIC_ASSERT(offsetof(_NVME_SMART_INFO, PercentageUsed) == 64, "_NVME_SMART_INFO.PercentageUsed");
XQ_STATIC_ASSERT(offsetof(_NVME_SMART_INFO, DataUnitsRead) == 80, "_NVME_SMART_INFO.DataUnitsRead");
XQ_STATIC_ASSERT(offsetof(_NVME_SMART_INFO, PowerOnHours) == 176, "_NVME_SMART_INFO.PowerOnHours");
XQ_STATIC_ASSERT(offsetof(_NVME_SMART_INFO, ErrorLogEntries) == 224, "_NVME_SMART_INFO.ErrorLogEntries");

/* ---- Exported data ---------------------------------------------------------------------------- */

/* A diagnostic buffer of 100 characters, all zero; the library never reads or writes it. */
XQRAIDAPI extern char DbgString[100];

/* ---- Set-up and records ----------------------------------------------------------------------- */

/* Writes the library version, "v0.0.0.32" and a terminating zero byte (10 bytes), to version. A null
 * version writes nothing. */
XQRAIDAPI void XQGetSDKVersion(char *version);

/* Selects the chip family for every later call. Any value is stored; one the library does not know
 * makes discovery find nothing. Call it before XQGetControllerList. */
XQRAIDAPI void XQSetChipType(_XQChipType type);

/* Initialises the library: page size, CRC table, chip table, and the controller table. Call it once
 * before the first discovery; calling it again forgets every discovered controller. */
XQRAIDAPI void XQInitAPISettings(void);

/* Narrows discovery to the given drives: it probes exactly these names, as drive numbers 0 to
 * count - 1. A name is anything the platform opens as a drive: a block device or a regular file (a
 * disk image, a file served by FUSE). The names are copied. count 0 restores the platform's own
 * candidate drives. A null list with a nonzero count, a count above 120, or a name that is null,
 * empty or longer than 255 bytes is refused with 0 and changes nothing; otherwise the result is 1.
 * XQInitAPISettings leaves the list as it is.
 *
 * Discovery writes to every drive on the list that is not a controller (see XQGetControllerList for
 * what and where), so list only the drives you mean to manage. Names that reach one device or file
 * (the same name twice, a link, a second device node) are probed once, under the first of them. */
XQRAIDAPI uint8_t XQSetCandidateDriveList(const char *const *names, uint8_t count);

/* Copies count controller records from source to destination (not overlapping); returns destination.
 * With a null destination or source and a nonzero count nothing is copied (destination is still
 * returned, null if it was null). */
XQRAIDAPI _CONTROLLER *XQCopyController(_CONTROLLER *destination, const _CONTROLLER *source, uint8_t count);

/* Compare count records byte by byte like memcmp: negative, zero or positive. A count of 0 gives 0.
 * With a nonzero count a null pointer reads nothing and stands for "no records", which sorts before
 * any records: null against a record gives a negative result, a record against null a positive one,
 * two nulls 0. */
XQRAIDAPI int XQCompareController(const _CONTROLLER *first, const _CONTROLLER *second, uint8_t count);
XQRAIDAPI int XQCompareDisk(const _DISK_PORT *first, const _DISK_PORT *second, uint8_t count);
XQRAIDAPI int XQCompareRaid(const _RAID_PORT *first, const _RAID_PORT *second, uint8_t count);

/* ---- Discovery and information ------------------------------------------------------------------ */

/* Finds the controllers of the selected chip family behind the candidate drives and fills controllers,
 * an array of eight records indexed by controller index. Returns how many records were filled with
 * UsedFlag 1; a null controllers gives 0 and touches no drive. Records of slots without a controller
 * are not written, so clear the array first; a controller whose ports could not be read is reported
 * with UsedFlag 0. A controller keeps its index across discoveries. The candidate drives are those of
 * XQSetCandidateDriveList, else every physical drive of the host, taken once at the start.
 * XQSetLogCallback receives the reason for every drive skipped and every controller left out.
 *
 * What discovery writes. On every candidate drive that is not a controller of the selected family,
 * discovery writes protocol sectors (handshake and command sectors) to one free sector and then writes
 * back what it read there before, for about 120 ms per drive. That sector is the last sector of a gap
 * of the drive's GPT, or LBA 33 (LBA 62 on a drive whose first sector carries the controller's reserved
 * area mark) on every other drive: on a drive without a partition table, where a whole-disk file
 * system, an LVM physical volume or an md member keeps live data there, a write of the drive's owner to
 * that sector within the window is lost when the old content is put back. Narrow discovery with
 * XQSetCandidateDriveList to the drives you mean. A controller keeps protocol bytes in its free sector.
 *
 * Interruption. On POSIX systems, from the first write to a drive until its sector is back (on a
 * controller, until the end of its probe), the library blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT on
 * the calling thread (pthread_sigmask) and then puts back the caller's mask, so that such a signal
 * arriving meanwhile is delivered when the window closes, with the action the application chose. It
 * installs no handler and discards no signal. A signal sent to the process goes to a thread that does
 * not block it, so a multi-threaded application must block these signals in its other threads too (or
 * handle them there) to get the same protection.
 * On Windows a console Ctrl-C or Ctrl-Break runs the console control handlers on a new thread, and the
 * default handler ends the process at once, also within a drive's window. An application that may be
 * interrupted so installs a handler (SetConsoleCtrlHandler) that records the request and returns TRUE,
 * and ends itself once XQGetControllerList has returned; closing the console window ends the process a
 * few seconds later whatever the handler does. */
XQRAIDAPI int32_t XQGetControllerList(_CONTROLLER *controllers);

/* Reads the chip information and easy-mode status of controller index into info. 1 on success; 0
 * without writing info when index is above 7, the slot has no controller, info is null or a command
 * fails. */
XQRAIDAPI uint8_t XQGetFirmwareInfo(uint8_t index, _FIRMWARE_INFO *info);

/* Reads disk port port (0 to 4) of controller index into record. Fields that do not apply to the
 * controller's interface keep their content; a failure part-way may leave some fields written. 1 on
 * success; 0 when index is above 7, the slot has no controller, port is above 4, record is null (no
 * drive is touched in these cases) or a command fails. */
XQRAIDAPI uint8_t XQGetDiskPortInfo(uint8_t index, uint8_t port, _DISK_PORT *record);

/* Reads RAID port raidPort of controller index into record. The port number goes to the controller
 * unchecked; it refuses ports it does not have. 1 on success; 0 when index is above 7, the slot has no
 * controller, record is null (no drive is touched in these cases) or the command fails. */
XQRAIDAPI uint8_t XQGetRAIDPortInfo(uint8_t index, uint8_t raidPort, _RAID_PORT *record);

/* ---- Rebuild priority levels -------------------------------------------------------------------- */

/* Convert a rebuild priority level (1 to 5) to the controller's rebuild count and back. An unknown
 * level gives count 0; a count that matches no level gives level 0. */
XQRAIDAPI uint16_t Level2CountSATA(uint8_t level);
XQRAIDAPI uint8_t Count2LevelSATA(uint16_t count);
XQRAIDAPI uint32_t Level2CountNVMe(uint8_t level);
XQRAIDAPI uint8_t Count2LevelNVMe(uint32_t count);

/* ---- RAID volumes, spare disks, rebuild and standby ----------------------------------------------- */

/* Creates count volumes (at most 5) on controller index, one per record of volumes, as one
 * configuration request. controller is the controller's record from XQGetControllerList, which is only
 * read: its AES power-on state and its port states decide parts of the request. On a SATA controller
 * each volume whose PageName begins with a nonzero byte is first named through its first member; if
 * one of these names fails, no volume is created. Level 6 is sent as level 1. Returns 1 when the
 * controller carried the request out. Returns 0, with no I/O at all, for an index above 7, a slot not
 * in use, a null controller, null volumes with a nonzero count, and a request the configuration record
 * cannot carry: more than 5 volumes, more than 5 members in a volume, more than 16 member action
 * entries, or, on an NVMe controller, more than 2 entries or more than 2 volumes (an NVMe controller
 * receives no more). The controller's refusal of a port, level or member count is 0 as well. Marks the
 * slot so that the next discovery gives the controller its index back. Nothing of the caller's is
 * written: read the new volumes with XQGetRAIDPortInfo or XQGetControllerList. */
XQRAIDAPI uint8_t XQCreateRAID(uint8_t index, uint8_t count, const _RAID_VOLUME *volumes,
                               const _CONTROLLER *controller);

/* Deletes the volumes that the records of volumes describe (level, mode, members), with the same
 * arguments, result and refusals as XQCreateRAID. */
XQRAIDAPI uint8_t XQDeleteRAID(uint8_t index, uint8_t count, const _RAID_VOLUME *volumes,
                               const _CONTROLLER *controller);

/* Sets the rebuild priority of RAID port raidPort to level 1 to 5 (5 rebuilds fastest). A level
 * outside 1 to 5 is sent as rebuild count 0, which the controller may refuse; the RAID port number goes
 * to the controller unchecked. Returns 1 when the controller took the setting. */
XQRAIDAPI uint8_t XQSetRebuildPriority(uint8_t index, uint8_t raidPort, uint8_t level);

/* Writes to *percentage how far the rebuild of RAID port raidPort has come, 0 to 100, and returns 1.
 * Returns 0 and leaves *percentage unwritten when percentage is null, the port cannot be read, or the
 * port reports no capacity to measure the progress against. */
XQRAIDAPI uint8_t XQGetRebuildPercentage(uint8_t index, uint8_t raidPort, uint8_t *percentage);

/* Adds the count spare disks of spares (at most 16) to volume volumeNumber, as one configuration
 * request; SpareType 1 selects the controller's spare type 1. A spare joins a degraded volume at once
 * and starts its rebuild. Returns 1 when the controller carried the request out; 0 with no I/O for an
 * index above 7, a slot not in use, null spares with a nonzero count or more than 16 spares. */
XQRAIDAPI uint8_t XQAddSpareDisk(uint8_t index, uint8_t count, uint8_t volumeNumber, const _SPARE_DISK *spares);

/* Removes the spare disks of spares from volume volumeNumber; arguments, result and refusals as
 * XQAddSpareDisk. */
XQRAIDAPI uint8_t XQDeleteSpareDisk(uint8_t index, uint8_t count, uint8_t volumeNumber, const _SPARE_DISK *spares);

/* Sets the standby timer of RAID port raidPort (0 to 4) in the controller's unit. A SATA controller
 * takes the low 16 bits of timer; an NVMe controller takes timer * 10 modulo 2^32, and StandbyTimer of
 * _RAID_PORT reports its value divided by 10 again. Returns 1 when the controller took the setting;
 * 0 with no I/O for an index above 7, a RAID port above 4 or a slot not in use. */
XQRAIDAPI uint8_t XQSetStandbyTimer(uint8_t index, uint8_t raidPort, uint32_t timer);

/* ---- Disk health, identification and alarm --------------------------------------------------------- */

/* Reads the SMART attributes of the SATA disk on disk port port of controller index, with their
 * thresholds, into attributes, an array of exactly 30 records, one per attribute slot of the disk in slot
 * order (AttributeId 0 for an empty slot). Each record takes the threshold at its own position in the
 * disk's threshold data. The port and the controller's interface are not checked; the controller
 * refuses what it cannot answer. Returns 1 on success; on failure (also for an index above 7 or a null
 * attributes) returns 0 and leaves the array as it was. */
XQRAIDAPI uint8_t XQGetSataSMARTInfo(uint8_t index, uint8_t port, _SATA_SMART_ATTRIBUTE *attributes);

/* Reads the SMART / health information log of the NVMe disk on disk port port of controller index into
 * info: fifteen of its values as 128-bit counters, upper half first, without conversion (the composite
 * temperature in kelvin, data units in thousands of 512-byte units). Returns 1 on success; on failure
 * (also for an index above 7 or a null info) returns 0 and leaves the record as it was. */
XQRAIDAPI uint8_t XQGetNVMeSMARTInfo(uint8_t index, uint8_t port, _NVME_SMART_INFO *info);

/* on: saves the current LED values of ports 0 to 5 of controller index and puts the first portCount ports
 * of the list into the identify state, until a call with on false. A null list with a nonzero count, or
 * a port above 5, is refused with 0 before anything is sent. A failure after the saving has still
 * replaced the saved values.
 * on false: waits 3 seconds, then writes the values that the last identify on this same controller saved
 * back to ports 0 to 5 (0 for every port when this controller had no identify since the library was
 * loaded); ports and portCount are not used. Returns 1 on success, 0 on failure. */
XQRAIDAPI uint8_t XQIdentifyDisk(uint8_t index, const uint8_t *ports, uint8_t portCount, bool on);

/* Silences the alarm of controller index. The mute command is sent even when the vendor channel did not
 * answer its opening; there is no command to sound the alarm again. Returns the mute command's result:
 * 1 on success, 0 on failure, and 0 without anything sent for an index above 7, an unused slot or a
 * drive that does not open. */
XQRAIDAPI uint8_t XQSetAlarmMute(uint8_t index);

/* ---- Firmware upgrade ------------------------------------------------------------------------------ */

/* ---- Diagnostics ----------------------------------------------------------------------------------- */

/* Log levels of XQSetLogCallback. */
#define XQ_LOG_ERROR 1       /* a call refused for bad input; a drive's sector that could not be restored */
#define XQ_LOG_WARNING 2     /* a drive or controller left out, an exchange with a controller that failed */
#define XQ_LOG_INFORMATION 3 /* what discovery found; drives that are no controller of the chip family */
#define XQ_LOG_DEBUG 4       /* exchanges that went unanswered and other details of the transport */
#define XQ_LOG_ALL 255

/* Every result of the library is 1 or 0 (or a count); the reason for a 0 travels through this
 * callback, one line per event, without a line break:
 *   - every candidate drive that discovery skips, and why (cannot be opened, sector size not probed,
 *     no free sector, backup failed, the chip type has no signature, no answer to the handshake, chip
 *     ID 1 not taken), and a sector that could not be restored;
 *   - every controller that discovery leaves out or drops, and why (chip ID 2 to 9 or above 17, its
 *     chip ID held by another drive, no free slot, its slot's chip ID not taken, ports unreadable, a
 *     CHIP_SATA_C variant the library does not drive), and every controller it finds;
 *   - every command exchange that ran out of attempts: drive, command code and sub-code, and the
 *     result (unanswered, refused with the controller's status byte, no usable answer within 6
 *     seconds, no transfer);
 *   - every call refused for bad input (controller index above 7, a slot without a controller, a port
 *     out of range, a null pointer), naming the function.
 * Drives are named as the caller (XQSetCandidateDriveList) or the platform named them. No message
 * carries the super-user password in any form.
 *
 * callback receives the level (XQ_LOG_ERROR to XQ_LOG_DEBUG), the message (NUL-terminated, valid only
 * during the call) and context unchanged. It runs on the thread of the library call that reports, in
 * the middle of that call: it must not call into the library, and should return quickly. Every message
 * whose level is at most maxLevel is delivered (XQ_LOG_ALL, 255, delivers all; 0 none). A null callback
 * turns the log off, which is the state when the library is loaded; with the log off no message is
 * formatted. A new call replaces the previous callback, context and level. No result. */
XQRAIDAPI void XQSetLogCallback(void (*callback)(uint8_t level, const char *message, void *context), void *context,
                                uint8_t maxLevel);

#ifdef __cplusplus
}
#endif

#endif /* XQRAIDAPI_H */
