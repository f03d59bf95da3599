// Documentation style (Doxygen, C programmers read it here): a /** ... */ block before every declaration with a brief first sentence, then @param for every argument, @return for the result, and what the call writes and when; a /**< ... */ comment after every record field and enumerator. Doxygen builds the reference from this header and fails on any undocumented declaration.
/**
 * @file xqraidapi.h
 * @brief Public interface of the XQ RAID management library (`libxqraidapi.so`, on Windows
 * `XQRAIDAPI.dll`).
 *
 * The library manages the SATA and NVMe RAID controllers of the XQ family. It needs no driver: a
 * controller presents itself to the host as an ordinary drive, and the library reaches its firmware
 * only by writing and reading whole sectors at one free sector of that drive (a sector that no
 * partition uses). This header compiles as C (C99 and later) and as C++.
 *
 * @par Calling order
 * -# XQSetChipType() selects the chip family to work with.
 * -# XQInitAPISettings() sets up the library's tables, once, before the first discovery.
 * -# XQSetCandidateDriveList() names the drives that discovery may probe (optional, but see below).
 * -# XQGetControllerList() discovers the controllers of the selected family and gives each a
 *    controller index from 0 to 7.
 * -# Every operation on a controller names it by that index: XQGetFirmwareInfo(),
 *    XQGetDiskPortInfo(), XQGetRAIDPortInfo() and the operations of the later sections.
 * .
 * Discovery handles one chip family at a time, and each discovery replaces what the one before
 * found: to work with controllers of several families, select a family and discover it, work with its
 * controllers, then go on with the next family. A controller keeps its index across discoveries,
 * because discovery stores it in the controller itself. The set-up and record functions and the
 * rebuild level conversions touch no drive and may be called at any time.
 *
 * @par Discovery writes to drives
 * Discovery writes a few sectors to every candidate drive and writes their saved content back on
 * drives that turn out not to be controllers. Without XQSetCandidateDriveList() the candidates are all
 * of the host's drives (Linux: every whole-disk block device; Windows: `\\.\PhysicalDrive0` to
 * `\\.\PhysicalDrive119`); opening them needs administrator rights. Name the drives you mean.
 *
 * @par Results
 * Functions with a result return 1 on success and 0 on failure; there are no error codes, and the
 * reason for a 0 goes to the callback of XQSetLogCallback(), when one is set. The exceptions are said
 * at each function (XQGetControllerList() returns a count, the compare functions compare, the level
 * conversions convert). An operation writes its output record only after its
 * commands succeeded, unless its description says that a failure may leave a record partly written.
 * The library never clears a record before filling it: a field that an operation does not write keeps
 * what the caller's record held.
 *
 * @par Operations on a controller
 * An index above 7 fails at once; an index whose controller was not discovered fails without
 * touching any drive. Otherwise the operation opens the controller's drive, opens the firmware's
 * channel, sends its commands, and closes the channel and the drive again before it returns, also when
 * it fails. Nothing is cached: every call asks the controller anew. A command costs a few milliseconds;
 * a controller that does not answer makes a command retry for up to 6 seconds before it fails.
 *
 * @par Concurrency
 * Every function of this header may be called from any thread. The calls that read or change the
 * library's state (everything except XQGetSDKVersion(), the record functions, the rebuild level
 * conversions and XQGetUpgradeFirmwarePercentage()) run one at a time: a call made while another thread
 * is inside the library waits until that call has returned, also when it is a firmware upgrade that
 * runs for minutes. The log callback runs inside that lock, on the thread of the call that reports.
 * The upgrade progress is the exception: XQGetUpgradeFirmwarePercentage() takes no lock and may be
 * called at any time, also while an upgrade runs on another thread.
 *
 * Every call runs on the thread that makes it; the library starts no threads. On Linux a thread that
 * discovers controllers keeps one io_uring of its own (made at its first discovery over several drives,
 * closed when the thread ends), through which the sectors of many drives go to the kernel together.
 * During a call, its thread's timer slack is 1 microsecond from the first wait to the end of the call,
 * and the slack the thread had is put back before the call returns.
 *
 * Between processes, a drive has one user at a time: from the first sector that the library writes to
 * a drive (a discovery's probe, an operation, a whole firmware upgrade) until that drive's sector is
 * restored or its channel closed, the library holds a lock on the drive that every process using the
 * library honours, whatever name it opened the drive by (on Linux an flock lock file in
 * `/run/lock/xqraidapi`, or in the folder that the environment variable `XQRAIDAPI_LOCK_DIR` names; on
 * Windows a named mutex). The system drops the lock when the process ends, so a crash leaves none
 * behind. A drive that another process holds is waited for, up to the time set by
 * XQSetDriveWaitTime(); then discovery skips the drive and an operation returns 0, each with a reason
 * that says the drive is in use. A lock that cannot be taken at all (a lock folder that is missing or
 * not writable) is a failure too: nothing is written to a drive without its lock.
 *
 * A process that dies while a drive's free sector holds protocol bytes leaves them there; the next
 * discovery, or XQRecoverProbedSectors(), puts the sector back from the recovery journal. A drive
 * whose journal entry cannot be written is not probed. A journal entry that is not a plain file of root or
 * the calling user is not believed (see XQRecoverProbedSectors()), and a lock file that is no plain file
 * (a link, a pipe) is refused, so its drive is not written.
 *
 * @par Firmware upgrade progress
 * A firmware upgrade runs for a long time on the caller's thread. Its progress is a percentage from
 * 0 to 100 in one byte, read with XQGetUpgradeFirmwarePercentage() or straight from the exported
 * variable `g_UpgradePercentage`. An upgrade call sets it to 0 when it starts; it rises while the
 * image is programmed and then read back for verification (with one flash bank it reaches 50 when the
 * whole image is programmed and 100 when it is verified; with two banks 25, 50, 75 and 100), and it
 * keeps its last value after the call returns, on success or failure, until the next upgrade call.
 * Each read sees one whole stored value. An upgrade holds the library's lock and its drive's lock for
 * its whole run, so no other call runs meanwhile, in this process, or for that controller in another.
 *
 * @par Records
 * All records are packed: their fields follow one another without gaps (the static assertions below
 * give every size and field offset), so that they are the same in every language and compiler.
 * Multi-byte integers are in host order. Texts are 8-bit characters and fill their field; a text is
 * zero-terminated only where its field says so. Capacities are sector counts split in two:
 * sectors = `CapacityHigh` * 65536 + `CapacityLow`.
 */
#ifndef XQRAIDAPI_H
#define XQRAIDAPI_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#if defined(XQRAIDAPI_BUILDING)
#define XQRAIDAPI __declspec(dllexport)
#else
#define XQRAIDAPI __declspec(dllimport)
#endif
#else
#define XQRAIDAPI __attribute__((visibility("default")))
#endif

#if defined(__cplusplus)
#define XQ_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#include <cstddef>
/* A C caller may pass any 32-bit value as a chip or interface type; in C++ the enumerations get a
 * fixed 32-bit base so that such a value is representable rather than out of range. */
#define XQ_ENUM_BASE : int32_t
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define XQ_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#include <stddef.h>
#define XQ_ENUM_BASE
#else
/* C99 has no static assertion: an array type of negative size stops the compilation instead. */
#define XQ_STATIC_ASSERT_NAME2(prefix, line) prefix##line
#define XQ_STATIC_ASSERT_NAME(prefix, line) XQ_STATIC_ASSERT_NAME2(prefix, line)
#define XQ_STATIC_ASSERT(cond, msg) typedef char XQ_STATIC_ASSERT_NAME(XQStaticAssert, __LINE__)[(cond) ? 1 : -1]
#include <stddef.h>
#define XQ_ENUM_BASE
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** The chip family that the library works with, selected with XQSetChipType(). A 32-bit value. */
typedef enum _XQChipType XQ_ENUM_BASE {
    CHIP_SATA_A = 0, /**< SATA chip family A */
    CHIP_SATA_B = 1, /**< SATA chip family B */
    CHIP_SATA_C = 2, /**< SATA chip family C */
    CHIP_NVME_A = 3, /**< NVMe chip family A */
    CHIP_UNSET = 4   /**< no family selected: the library's state when it is loaded */
} _XQChipType;

/** The host interface of a controller's chip; it decides which records' fields apply. A 32-bit value. */
typedef enum _XQInterfaceType XQ_ENUM_BASE {
    INTERFACE_NONE = 0, /**< unknown: no controller */
    INTERFACE_SATA = 1, /**< a SATA controller (CHIP_SATA_A, CHIP_SATA_B, CHIP_SATA_C) */
    INTERFACE_NVME = 2  /**< an NVMe controller (CHIP_NVME_A) */
} _XQInterfaceType;

/** The disk ports of a controller: the elements of _CONTROLLER.DiskPort, numbered 0 to 4. */
#define XQ_DISK_PORTS 5
/** The RAID ports (volume slots) of a controller: the elements of _CONTROLLER.RAIDPort, numbered 0 to 4. */
#define XQ_RAID_PORTS 5
/** The member entries of a RAID port: the elements of _RAID_PORT.Member. */
#define XQ_VOLUME_MEMBERS 5

/** The state of a disk port as the controller reports it in _DISK_PORT.PortState (a byte there). */
typedef enum _XQDiskState XQ_ENUM_BASE {
    XQ_DISK_EMPTY = 0,  /**< no disk on the port, whatever text or capacity its entry still carries */
    XQ_DISK_FREE = 1,   /**< a disk in no volume: RAID creation and spares take it */
    XQ_DISK_MEMBER = 2, /**< a member of a volume */
    XQ_DISK_SPARE = 3,  /**< a spare of a volume */
    XQ_DISK_FAILED = 4  /**< a disk the controller took out of its volume as failed */
} _XQDiskState;

/** The bits of _RAID_PORT.RAIDPortState that hold the volume's state (an _XQVolumeState); bit 7 and the
 * high byte are the controller's own. */
#define XQ_VOLUME_STATE_MASK 0x7Fu
/** The bits of _RAID_PORT.RAIDPortState that are 0 when the RAID port holds no volume. */
#define XQ_VOLUME_PRESENT_MASK 0xFFu

/** The state of a volume: RAIDPortState & XQ_VOLUME_STATE_MASK. */
typedef enum _XQVolumeState XQ_ENUM_BASE {
    XQ_VOLUME_NONE = 0,       /**< no volume */
    XQ_VOLUME_NORMAL = 1,     /**< every member online */
    XQ_VOLUME_DEGRADED = 2,   /**< a member failed; the volume serves without its redundancy */
    XQ_VOLUME_REBUILDING = 3, /**< a member is being rebuilt */
    XQ_VOLUME_FAILED = 4      /**< more members failed than the level survives */
} _XQVolumeState;

/** The state of a volume's member disk, as its report gives it in _RAID_PORT_MEMBER.MemberByte7. */
typedef enum _XQMemberState XQ_ENUM_BASE {
    XQ_MEMBER_ONLINE = 0,    /**< the member serves */
    XQ_MEMBER_FAILED = 1,    /**< the member failed */
    XQ_MEMBER_REBUILDING = 2 /**< the member is being rebuilt */
} _XQMemberState;

#pragma pack(push, 1)

/** One disk port of a controller (230 bytes), filled by XQGetControllerList() and XQGetDiskPortInfo().
 * Fields marked SATA only or NVMe only are not written for the other interface and keep what the
 * caller's record held. */
typedef struct _DISK_PORT {
    char ModelNumber[40];             /**< model text of the disk (NVMe: 20 characters, then 20 zero bytes) */
    char SerialNumber[20];            /**< serial number text of the disk */
    char FirmwareRevision[9];         /**< SATA only: 8 characters of firmware revision and a zero byte */
    uint32_t SectorSize;              /**< bytes per sector of the disk: 512 or 4096 */
    uint32_t CapacityHigh;            /**< capacity in sectors / 65536 */
    uint16_t CapacityLow;             /**< capacity in sectors % 65536 */
    uint8_t PortState;                /**< the port's state code as the controller reports it, an _XQDiskState;
                                           RAID creation and deletion act on disks XQ_DISK_FREE and XQ_DISK_MEMBER */
    uint8_t PortStateIndex;           /**< the index value the controller reports with the state */
    uint8_t NVMePortByte;             /**< NVMe only: one byte of the controller's port report */
    uint8_t SATAPortBit;              /**< SATA: 0 or 1, one bit of the port report; NVMe: 0 */
    uint16_t PortFlags;               /**< flag word composed from two bytes of the port report */
    uint8_t PortAttribute[3][2];      /**< six bytes of the port report */
    char IdentityModelNumber[2][40];  /**< SATA only: model text of the port's two identity blocks */
    char IdentitySerialNumber[2][20]; /**< SATA only: serial number text of the two identity blocks */
    uint32_t IdentityValueA[2];       /**< SATA only: first value of each identity block */
    uint32_t IdentityValueB[2];       /**< SATA only: second value of each identity block */
    uint8_t IdentityFlag[2];          /**< SATA only: set to 1 when the identity block's flag is set; the library
                                           never writes 0 here, so clear the record first */
    uint8_t SATAPortByte;             /**< SATA only: one byte of the port report */
} _DISK_PORT;

/** One member disk of a RAID port (18 bytes), as the controller reports it. */
typedef struct _RAID_PORT_MEMBER {
    uint8_t MemberByte0;          /**< byte 0 of the member's report */
    uint8_t MemberByte7;          /**< byte 7 of the member's report: its state, an _XQMemberState */
    uint32_t CapacityHigh;        /**< member capacity in sectors / 65536 */
    uint16_t CapacityLow;         /**< member capacity in sectors % 65536 */
    uint8_t MemberByte4;          /**< SATA only: byte 4 of the member's report */
    uint8_t MemberByte6;          /**< SATA only: byte 6 of the member's report */
    uint32_t MemberValue;         /**< SATA only: the member's 32-bit value */
    uint32_t MemberCapacity32MiB; /**< SATA only: the member capacity as reported, in units of 32 MiB */
} _RAID_PORT_MEMBER;

/** One RAID port (a volume slot) of a controller (186 bytes), filled by XQGetControllerList() and
 * XQGetRAIDPortInfo(). Fields marked SATA only are not written for NVMe controllers. */
typedef struct _RAID_PORT {
    char ModelNumber[40];         /**< model text under which the controller presents the volume (NVMe: 16
                                           characters, then 24 zero bytes) */
    char SerialNumber[20];        /**< serial number text of the volume */
    uint8_t RAIDMode;             /**< 1 for a volume created in mode 1, else 0 */
    uint32_t CapacityHigh;        /**< volume capacity in sectors / 65536 */
    uint16_t CapacityLow;         /**< volume capacity in sectors % 65536 */
    uint16_t RAIDPortState;       /**< the RAID port's state word as reported: XQ_VOLUME_PRESENT_MASK bits 0
                                           for no volume, an _XQVolumeState in XQ_VOLUME_STATE_MASK */
    uint8_t RAIDLevel;            /**< RAID level code of the volume as the controller reports it */
    uint8_t VolumeAttributeA;     /**< one byte of the RAID port report */
    uint32_t VolumeValueA;        /**< one 32-bit value of the RAID port report */
    uint32_t VolumeValueB;        /**< another 32-bit value of the RAID port report */
    uint8_t VolumeAttributeC;     /**< SATA only: one byte of the RAID port report */
    uint8_t VolumeAttributeD;     /**< one byte of the RAID port report */
    uint32_t RebuildProgressHigh; /**< rebuilt part of the volume in sectors / 65536 */
    uint16_t RebuildProgressLow;  /**< rebuilt part of the volume in sectors % 65536 */
    uint8_t RebuildPriority;      /**< rebuild priority level 1 to 5; 0 when the controller's rebuild count
                                           matches no level (see Level2CountSATA()) */
    uint32_t StandbyTimer;        /**< standby timer of the volume */
    uint8_t VolumeAttributeB;     /**< one byte of the RAID port report */
    _RAID_PORT_MEMBER Member[XQ_VOLUME_MEMBERS]; /**< member disks 0 to 4 */
    uint8_t Reserved[3];                         /**< never written */
} _RAID_PORT;

/** One discovered controller (2361 bytes), as XQGetControllerList() reports it in the element of its
 * controller index. */
typedef struct _CONTROLLER {
    uint8_t UsedFlag;                   /**< 1: a controller whose ports were read completely; 0: a controller that
                                           discovery found but dropped */
    _XQInterfaceType InterfaceType;     /**< host interface of the controller's chip */
    uint8_t ParentControllerIndex;      /**< always 255 (no parent controller) */
    char DriveName[256];                /**< zero-terminated name of the drive the controller presents */
    uint8_t SuperUserPassword[8];       /**< the controller's super-user password as reported at discovery */
    uint8_t AESPowerOnState;            /**< 1 or 0 as reported at discovery; RAID creation reads it */
    uint16_t ChipID;                    /**< chip ID given to the controller: controller index + 10 */
    uint32_t ControllerNumber;          /**< as the controller reports it */
    uint32_t SectorSize;                /**< bytes per sector of the presented drive: 512 or 4096 */
    _DISK_PORT DiskPort[XQ_DISK_PORTS]; /**< disk ports 0 to 4 */
    _RAID_PORT RAIDPort[XQ_RAID_PORTS]; /**< RAID ports 0 to 4 */
} _CONTROLLER;

/** Firmware information of a controller (81 bytes), filled by XQGetFirmwareInfo(). */
typedef struct _FIRMWARE_INFO {
    uint32_t ChipInfo;     /**< the chip information word the controller reports */
    uint8_t ChipMode;      /**< chip mode 0, 1 or 2, from the chip information */
    uint32_t FeatureFlags; /**< feature bits: bit 0 always set; bits 1 to 8 from the chip's flag word;
                                           bit 12 (0x1000) set when the controller is in easy mode */
    uint32_t ChipHeader;   /**< the chip header word the controller reports */
    uint8_t ChipData[64];  /**< 64 bytes of chip data, unchanged */
    uint32_t ChipValue;    /**< the chip value word the controller reports */
} _FIRMWARE_INFO;

/** Description of one RAID volume to create or delete (106 bytes). Member k of the volume is element k
 * of each member array; elements at and beyond MemberCount are ignored. */
typedef struct _RAID_VOLUME {
    uint8_t RAIDLevel;              /**< RAID level code of the volume */
    uint8_t RAIDMode;               /**< 1 creates a volume in mode 1; any other value an ordinary volume */
    uint32_t CapacityHigh;          /**< volume capacity in sectors / 65536 */
    uint32_t CapacityLow;           /**< volume capacity in sectors % 65536 (32 bits here, unlike the ports) */
    uint8_t PageName[32];           /**< disk page name of the volume, SATA creation only; first byte 0: none */
    uint8_t MemberCount;            /**< number of member disks, 0 to 5 */
    uint8_t MemberType[5];          /**< per member: 2 enters the disk like a spare; else an ordinary member */
    uint8_t MemberPort[5];          /**< per member: disk port number, 0 to 4 */
    uint32_t MemberCapacityHigh[5]; /**< per member: capacity of the disk in sectors / 65536 */
    uint8_t MemberPortAux[5];       /**< per member: second address byte of the disk (SATA only) */
    uint32_t MemberValue[5];        /**< per member: a 32-bit value sent beside the capacity (SATA only) */
    uint32_t Param1;                /**< first volume parameter, passed to the controller unchanged */
    uint32_t Param2;                /**< second volume parameter, passed to the controller unchanged */
} _RAID_VOLUME;

/** One spare disk to add or remove (11 bytes). */
typedef struct _SPARE_DISK {
    uint8_t SpareType;     /**< 1 selects spare type 1; any other value an ordinary spare */
    uint8_t PortAux;       /**< second address byte of the disk */
    uint8_t Port;          /**< disk port number, 0 to 4 */
    uint32_t MemberValue;  /**< the disk's member value (as in _RAID_VOLUME) */
    uint32_t CapacityHigh; /**< capacity of the disk in sectors / 65536 */
} _SPARE_DISK;

/** One SATA SMART attribute with its threshold (12 bytes): the ATA SMART attribute entry with the
 * threshold placed between the worst value and the raw value. */
typedef struct _SATA_SMART_ATTRIBUTE {
    uint8_t AttributeId;  /**< attribute identifier; 0 for an empty slot */
    uint16_t StatusFlags; /**< the attribute's status flags */
    uint8_t Current;      /**< current normalised value */
    uint8_t Worst;        /**< worst normalised value */
    uint8_t Threshold;    /**< threshold of the attribute slot at the same position */
    uint32_t RawLow;      /**< raw value, bits 0 to 31 */
    uint16_t RawHigh;     /**< raw value, bits 32 to 47 */
} _SATA_SMART_ATTRIBUTE;

/** An unsigned 128-bit counter of the NVMe health log (16 bytes), the upper half first. A value that is
 * narrower in the log has it in Low, and High is 0. */
typedef struct _NVME_SMART_COUNTER {
    uint64_t High; /**< bits 64 to 127 */
    uint64_t Low;  /**< bits 0 to 63 */
} _NVME_SMART_COUNTER;

/** Fifteen values of the NVMe SMART / Health Information log page (240 bytes), copied without
 * conversion. */
typedef struct _NVME_SMART_INFO {
    _NVME_SMART_COUNTER CriticalWarning;         /**< critical warning bits */
    _NVME_SMART_COUNTER CompositeTemperature;    /**< composite temperature in kelvin */
    _NVME_SMART_COUNTER AvailableSpare;          /**< available spare, percent */
    _NVME_SMART_COUNTER AvailableSpareThreshold; /**< available spare threshold, percent */
    _NVME_SMART_COUNTER PercentageUsed;          /**< percentage of the rated life used */
    _NVME_SMART_COUNTER DataUnitsRead;           /**< data read, in thousands of 512-byte units */
    _NVME_SMART_COUNTER DataUnitsWritten;        /**< data written, in thousands of 512-byte units */
    _NVME_SMART_COUNTER HostReadCommands;        /**< read commands completed */
    _NVME_SMART_COUNTER HostWriteCommands;       /**< write commands completed */
    _NVME_SMART_COUNTER ControllerBusyTime;      /**< time busy with I/O, minutes */
    _NVME_SMART_COUNTER PowerCycles;             /**< power cycles */
    _NVME_SMART_COUNTER PowerOnHours;            /**< power-on hours */
    _NVME_SMART_COUNTER UnsafeShutdowns;         /**< unsafe shutdowns */
    _NVME_SMART_COUNTER MediaErrors;             /**< media and data integrity errors */
    _NVME_SMART_COUNTER ErrorLogEntries;         /**< error information log entries */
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

/** A diagnostic buffer of 100 characters, all zero when the library is loaded. The library never reads
 * or writes it; it is exported for applications that look for it. */
XQRAIDAPI extern char DbgString[100];

/* ---- Set-up and records ----------------------------------------------------------------------- */

/** Writes the library's version text. Touches no drive; may be called at any time.
 * @param version buffer of at least 10 bytes; receives the 9 characters "v0.0.0.32" and a terminating
 *        zero byte, and nothing beyond them. A null version writes nothing. */
XQRAIDAPI void XQGetSDKVersion(char *version);

/** Selects the chip family that the next discoveries look for. Touches no drive.
 * Call it before XQGetControllerList(); call it again to discover another family (a discovery replaces
 * the controllers found before, see the calling order above).
 * @param type the chip family. Any value is stored unchecked; one that the library does not know makes
 *        discovery find no controller. */
XQRAIDAPI void XQSetChipType(_XQChipType type);

/** Initialises the library's process-wide state: the page size, the CRC table, the table of chip
 * families and the controller table. Call it once before the first XQGetControllerList(), before or after
 * XQSetChipType(). A later call forgets every discovered controller, so controllers must be discovered
 * again. It leaves the candidate drive list of XQSetCandidateDriveList() as it is and touches no drive. */
XQRAIDAPI void XQInitAPISettings(void);

/** Narrows discovery to the given drives: it probes exactly these names, as drive numbers 0 to
 * count - 1, and no other drive of the host. A name is anything the platform opens as a drive: a block
 * device (`/dev/sdb`, `\\.\PhysicalDrive2`) or a regular file (a disk image, a file served by FUSE).
 * The names are copied; the list stays in force until the next call, also across XQInitAPISettings().
 *
 * Discovery writes to every drive on the list that is not a controller (see XQGetControllerList() for
 * what and where), so list only the drives you mean to manage. Names that reach one device or file
 * (the same name twice, a link, a second device node) are probed once, under the first of them.
 * @param names array of count zero-terminated drive names; may be null when count is 0.
 * @param count number of names, at most 120; 0 restores the platform's own candidates (all the host's
 *        drives).
 * @return 1 when the list was taken; 0, with the list in force unchanged, for a null list with a nonzero
 *         count, a count above 120, or a name that is null, empty or longer than 255 bytes. */
XQRAIDAPI uint8_t XQSetCandidateDriveList(const char *const *names, uint8_t count);

/** Copies controller records, as memcpy does. Touches no drive.
 * @param destination where the records go; must not overlap source.
 * @param source the records to copy.
 * @param count number of records; 0 copies nothing. With a null destination or source and a nonzero
 *        count nothing is copied.
 * @return destination (null if it was null). */
XQRAIDAPI _CONTROLLER *XQCopyController(_CONTROLLER *destination, const _CONTROLLER *source, uint8_t count);

/** Compares controller records byte by byte as unsigned bytes, as memcmp does: the first byte that
 * differs decides. Touches no drive. With a nonzero count a null pointer reads nothing and stands for
 * "no records", which sorts before any records.
 * @param first the first records.
 * @param second the records to compare them with.
 * @param count number of records; 0 compares nothing.
 * @return negative when the first differing byte is smaller in first, positive when it is larger, 0 when
 *         no byte differs or count is 0. A null first against records gives a negative result, records
 *         against a null second a positive one, two nulls 0. */
XQRAIDAPI int XQCompareController(const _CONTROLLER *first, const _CONTROLLER *second, uint8_t count);

/** Compares disk port records byte by byte as unsigned bytes, as memcmp does. Touches no drive.
 * @param first the first records.
 * @param second the records to compare them with.
 * @param count number of records; 0 compares nothing.
 * @return negative, zero or positive, as XQCompareController() does. */
XQRAIDAPI int XQCompareDisk(const _DISK_PORT *first, const _DISK_PORT *second, uint8_t count);

/** Compares RAID port records byte by byte as unsigned bytes, as memcmp does. Touches no drive.
 * @param first the first records.
 * @param second the records to compare them with.
 * @param count number of records; 0 compares nothing.
 * @return negative, zero or positive, as XQCompareController() does. */
XQRAIDAPI int XQCompareRaid(const _RAID_PORT *first, const _RAID_PORT *second, uint8_t count);

/* ---- Discovery and information ------------------------------------------------------------------ */

/** Discovers the controllers of the selected chip family (XQSetChipType()) behind the candidate drives
 * and reads all their disk ports and RAID ports. Requires XQInitAPISettings() first. The candidate
 * drives are those of XQSetCandidateDriveList(), else every physical drive of the host, taken once at
 * the start. Each controller found gets a controller index from 0 to 7 (a free one, or the one it had
 * before: discovery stores the index in the controller), and every later operation names it by that
 * index. The controllers found by an earlier discovery are forgotten. XQSetLogCallback() receives the
 * reason for every drive skipped and every controller left out.
 *
 * What discovery writes. On every candidate drive that is not a controller of the selected family,
 * discovery writes protocol sectors (handshake and command sectors) to one free sector and then writes
 * back what it read there before, for about 120 ms per drive. That sector is the last sector of a gap
 * of the drive's GPT, or LBA 33 (LBA 62 on a drive whose first sector carries the controller's reserved
 * area mark) on every other drive: on a drive without a partition table, where a whole-disk file
 * system, an LVM physical volume or an md member keeps live data there, a write of the drive's owner to
 * that sector within the window is lost when the old content is put back. Narrow discovery with
 * XQSetCandidateDriveList() to the drives you mean. A controller keeps protocol bytes in its free sector.
 * A partition named as a candidate is never probed (a controller presents a whole drive), and names
 * that reach one drive (links, a loop device and the file attached to it) give it one probe.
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
 * and ends itself once XQGetControllerList() has returned; closing the console window ends the process a
 * few seconds later whatever the handler does.
 * @param controllers array of eight records, one per controller index. The element of each controller
 *        found is written in full: with UsedFlag 1 and its ports when they were all read, with UsedFlag 0
 *        when a port could not be read (that controller is dropped and has no index). The elements of the
 *        other indexes are not written, so clear the array first. Null gives 0 and touches no drive.
 * @return the number of records written with UsedFlag 1 (0 to 8). 0 also when discovery could not run
 *         to its end: when memory ran out, or when a candidate drive that opens has no free sector (a
 *         partition table that leaves none); the controllers found before the call then stay as they
 *         were. */
XQRAIDAPI int32_t XQGetControllerList(_CONTROLLER *controllers);

/** Reads the chip information and the easy-mode state of a controller.
 * @param index controller index from XQGetControllerList().
 * @param info receives the information; written only on success.
 * @return 1 on success; 0 when the index is above 7 or names no discovered controller, info is null (no
 *         drive is touched in these cases) or a command failed. */
XQRAIDAPI uint8_t XQGetFirmwareInfo(uint8_t index, _FIRMWARE_INFO *info);

/** Reads one disk port of a controller.
 * @param index controller index from XQGetControllerList().
 * @param port disk port number, 0 to 4.
 * @param record receives the port. Fields that do not apply to the controller's interface keep what they
 *        held. On a SATA controller the port is read with two commands: when the second fails, the
 *        fields of the first (all but FirmwareRevision and the identity fields) are already written.
 * @return 1 on success; 0 when the index is above 7 or names no discovered controller, the port is above
 *         4, record is null (no drive is touched in these cases) or a command failed. */
XQRAIDAPI uint8_t XQGetDiskPortInfo(uint8_t index, uint8_t port, _DISK_PORT *record);

/** Reads one RAID port (volume slot) of a controller, with its rebuild progress and priority.
 * @param index controller index from XQGetControllerList().
 * @param raidPort RAID port number, 0 to 4. It goes to the controller unchecked; the controller refuses a
 *        port it does not have.
 * @param record receives the RAID port; written only on success. Fields that do not apply to the
 *        controller's interface keep what they held.
 * @return 1 on success; 0 when the index is above 7 or names no discovered controller, record is null
 *         (no drive is touched in these cases) or the controller refused or did not answer. */
XQRAIDAPI uint8_t XQGetRAIDPortInfo(uint8_t index, uint8_t raidPort, _RAID_PORT *record);

/* ---- Rebuild priority levels -------------------------------------------------------------------- */

/** Converts a rebuild priority level to the rebuild count of a SATA controller. The counts fall as the
 * level rises: levels 1 to 5 give 16384, 8192, 4096, 2048 and 1024. Touches no drive.
 * @param level rebuild priority level, 1 (lowest) to 5.
 * @return the SATA rebuild count; 0 for any other level. */
XQRAIDAPI uint16_t Level2CountSATA(uint8_t level);

/** Converts a SATA controller's rebuild count to its rebuild priority level, the inverse of
 * Level2CountSATA(). Touches no drive.
 * @param count SATA rebuild count.
 * @return the level 1 to 5 whose count matches exactly; 0 when none does. */
XQRAIDAPI uint8_t Count2LevelSATA(uint16_t count);

/** Converts a rebuild priority level to the rebuild count of an NVMe controller. The counts rise with
 * the level: levels 1 to 5 give 4096, 16384, 32768, 49152 and 65536. Touches no drive.
 * @param level rebuild priority level, 1 (lowest) to 5.
 * @return the NVMe rebuild count; 0 for any other level. */
XQRAIDAPI uint32_t Level2CountNVMe(uint8_t level);

/** Converts an NVMe controller's rebuild count to its rebuild priority level, the inverse of
 * Level2CountNVMe(). Touches no drive.
 * @param count NVMe rebuild count.
 * @return the level 1 to 5 whose count matches exactly; 0 when none does. */
XQRAIDAPI uint8_t Count2LevelNVMe(uint32_t count);

/* ---- RAID volumes, spare disks, rebuild and standby ----------------------------------------------- */

/** Creates volumes on a controller, as one configuration request. On a SATA controller each volume whose
 * PageName begins with a nonzero byte is first named through its first member; if one of these names
 * fails, no volume is created. Level 6 is sent as level 1. Marks the controller's slot so that the next
 * discovery gives the controller its index back. Nothing of the caller's is written: read the new
 * volumes with XQGetRAIDPortInfo() or XQGetControllerList().
 * @param index controller index from XQGetControllerList().
 * @param count number of volumes, at most 5.
 * @param volumes count volume descriptions.
 * @param controller the controller's record from XQGetControllerList(), only read: its AES power-on
 *        state and its port states decide parts of the request.
 * @return 1 when the controller carried the request out. 0, with no I/O at all, for an index above 7, a
 *         slot not in use, a null controller, null volumes with a nonzero count, and a request the
 *         configuration record cannot carry: more than 5 volumes, more than 5 members in a volume, more
 *         than 16 member action entries, or, on an NVMe controller, more than 2 entries or more than 2
 *         volumes (an NVMe controller receives no more). The controller's refusal of a port, level or
 *         member count is 0 as well. */
XQRAIDAPI uint8_t XQCreateRAID(uint8_t index, uint8_t count, const _RAID_VOLUME *volumes,
                               const _CONTROLLER *controller);

/** Deletes the volumes that the records describe (level, mode, members), as one configuration request.
 * @param index controller index from XQGetControllerList().
 * @param count number of volumes, at most 5.
 * @param volumes count volume descriptions.
 * @param controller the controller's record from XQGetControllerList(), only read.
 * @return 1 when the controller carried the request out; 0 with the same refusals as XQCreateRAID(). */
XQRAIDAPI uint8_t XQDeleteRAID(uint8_t index, uint8_t count, const _RAID_VOLUME *volumes,
                               const _CONTROLLER *controller);

/** Sets the rebuild priority of a RAID port.
 * @param index controller index from XQGetControllerList().
 * @param raidPort RAID port number; it goes to the controller unchecked.
 * @param level rebuild priority level 1 to 5 (5 rebuilds fastest). A level outside 1 to 5 is sent as
 *        rebuild count 0, which the controller may refuse.
 * @return 1 when the controller took the setting, else 0. */
XQRAIDAPI uint8_t XQSetRebuildPriority(uint8_t index, uint8_t raidPort, uint8_t level);

/** Reads how far the rebuild of a RAID port has come.
 * @param index controller index from XQGetControllerList().
 * @param raidPort RAID port number.
 * @param percentage receives the progress, 0 to 100; written only on success.
 * @return 1 on success; 0 when percentage is null, the port cannot be read, or the port reports no
 *         capacity to measure the progress against. */
XQRAIDAPI uint8_t XQGetRebuildPercentage(uint8_t index, uint8_t raidPort, uint8_t *percentage);

/** Adds spare disks to a volume, as one configuration request. A spare joins a degraded volume at once
 * and starts its rebuild.
 * @param index controller index from XQGetControllerList().
 * @param count number of spare disks, at most 16.
 * @param volumeNumber the volume that gets the spares.
 * @param spares count spare disk records; SpareType 1 selects the controller's spare type 1.
 * @return 1 when the controller carried the request out; 0 with no I/O for an index above 7, a slot not
 *         in use, null spares with a nonzero count or more than 16 spares, and 0 when the controller
 *         refused. */
XQRAIDAPI uint8_t XQAddSpareDisk(uint8_t index, uint8_t count, uint8_t volumeNumber, const _SPARE_DISK *spares);

/** Removes spare disks from a volume, as one configuration request.
 * @param index controller index from XQGetControllerList().
 * @param count number of spare disks, at most 16.
 * @param volumeNumber the volume that loses the spares.
 * @param spares count spare disk records.
 * @return 1 when the controller carried the request out; 0 with the same refusals as XQAddSpareDisk(). */
XQRAIDAPI uint8_t XQDeleteSpareDisk(uint8_t index, uint8_t count, uint8_t volumeNumber, const _SPARE_DISK *spares);

/** Sets the standby timer of a RAID port, in the controller's unit.
 * @param index controller index from XQGetControllerList().
 * @param raidPort RAID port number, 0 to 4.
 * @param timer the standby timer. A SATA controller takes its low 16 bits; an NVMe controller takes
 *        timer * 10 modulo 2^32, and StandbyTimer of _RAID_PORT reports its value divided by 10 again.
 * @return 1 when the controller took the setting; 0 with no I/O for an index above 7, a RAID port above
 *         4 or a slot not in use, and 0 when the controller refused. */
XQRAIDAPI uint8_t XQSetStandbyTimer(uint8_t index, uint8_t raidPort, uint32_t timer);

/* ---- Disk health, identification and alarm --------------------------------------------------------- */

/** Reads the SMART attributes of a SATA disk with their thresholds. Each record takes the threshold at
 * its own position in the disk's threshold data.
 * @param index controller index from XQGetControllerList().
 * @param port disk port number. The port and the controller's interface are not checked; the controller
 *        refuses what it cannot answer.
 * @param attributes an array of exactly 30 records, one per attribute slot of the disk in slot order
 *        (AttributeId 0 for an empty slot); written only on success.
 * @return 1 on success; 0 on failure, also for an index above 7 or a null attributes. */
XQRAIDAPI uint8_t XQGetSataSMARTInfo(uint8_t index, uint8_t port, _SATA_SMART_ATTRIBUTE *attributes);

/** Reads the SMART / health information log of an NVMe disk: fifteen of its values as 128-bit
 * counters, upper half first, without conversion (the composite temperature in kelvin, data units in
 * thousands of 512-byte units).
 * @param index controller index from XQGetControllerList().
 * @param port disk port number.
 * @param info receives the values; written only on success.
 * @return 1 on success; 0 on failure, also for an index above 7 or a null info. */
XQRAIDAPI uint8_t XQGetNVMeSMARTInfo(uint8_t index, uint8_t port, _NVME_SMART_INFO *info);

/** Lights the identify LEDs of disk ports, or puts the LEDs back.
 *
 * With on true it saves the current LED values of ports 0 to 5 of the controller and puts the first
 * portCount ports of the list into the identify state, until a call with on false. A failure after the
 * saving has still replaced the saved values. With on false it waits 3 seconds, then writes the values
 * that the last identify on this same controller saved back to ports 0 to 5 (0 for every port when this
 * controller had no identify since XQInitAPISettings(), or when a discovery has given its index to
 * another drive or controller since).
 * @param index controller index from XQGetControllerList().
 * @param ports the ports to identify, each 0 to 5; not used when on is false.
 * @param portCount number of ports in the list; not used when on is false.
 * @param on true to identify, false to put the saved values back.
 * @return 1 on success, 0 on failure; a null list with a nonzero count, or a port above 5, is refused
 *         with 0 before anything is sent. */
XQRAIDAPI uint8_t XQIdentifyDisk(uint8_t index, const uint8_t *ports, uint8_t portCount, bool on);

/** Silences the alarm of a controller. The mute command is sent even when the vendor channel did not
 * answer its opening; there is no command to sound the alarm again.
 * @param index controller index from XQGetControllerList().
 * @return the mute command's result: 1 on success, 0 on failure, and 0 without anything sent for an index
 *         above 7, an unused slot or a drive that does not open. */
XQRAIDAPI uint8_t XQSetAlarmMute(uint8_t index);

/* ---- Firmware upgrade ------------------------------------------------------------------------------ */

/** Progress of the running or last firmware upgrade in percent, 0 to 100; 0 when the library is loaded.
 * XQUpgradeFirmware() sets it to 0 at its start and raises it after every 256-byte chunk programmed and
 * every chunk verified; it keeps its last value after the call returns. Another thread may read it at
 * any time, also while an upgrade runs: each read sees one whole stored value. Only the library
 * writes it, with atomic stores: read it with XQGetUpgradeFirmwarePercentage(), or with an atomic load
 * (C11 `atomic_load_explicit` on an `_Atomic uint8_t` view, GCC `__atomic_load_n`, C++
 * `std::atomic_ref`), since a plain read on another thread is a data race that ThreadSanitizer reports. */
XQRAIDAPI extern uint8_t g_UpgradePercentage;

/** Writes a firmware image into the serial flash of a controller and reads every byte back to verify
 * it. The image header is checked against the controller before the flash is touched; a mismatch sends
 * no flash command. Each bank gets up to five attempts of erase, program and verify, 2 seconds apart.
 * The call takes a long time: 100 ms per 256 bytes and bank, and more while the flash is busy. After a
 * failed erase or program the bank stays erased or partly programmed. The log callback
 * (XQSetLogCallback()) gets the reason of a 0, and a warning for every failed attempt.
 * @param index controller index from XQGetControllerList().
 * @param bankCount 1 (bank 0) or 2: then the bank the controller did not load its firmware from is
 *        written first and, only when that succeeded, the other bank.
 * @param length bytes of the image, at least its 96-byte header.
 * @param image the image; only read, never past length bytes.
 * @return 1 when every bank was programmed and verified; 0 for an index above 7 (the progress is then
 *         untouched), a null image or one shorter than its header (before any sector is written), a slot
 *         not in use, a drive that does not open, a header that does not fit the controller, a bank count
 *         other than 1 or 2, or a bank that failed all its attempts. */
XQRAIDAPI uint8_t XQUpgradeFirmware(uint8_t index, uint8_t bankCount, uint32_t length, const uint8_t *image);

/** Copies the current upgrade progress (g_UpgradePercentage) out; may be called from any thread at any
 * time.
 * @param percentage receives the progress, 0 to 100.
 * @return 1; 0 for a null percentage. */
XQRAIDAPI uint8_t XQGetUpgradeFirmwarePercentage(uint8_t *percentage);

/* ---- Diagnostics ----------------------------------------------------------------------------------- */

/** Log level of XQSetLogCallback(): a call refused for bad input; a drive's sector that could not be restored. */
#define XQ_LOG_ERROR 1
/** Log level: a drive or controller left out, an exchange with a controller that failed. */
#define XQ_LOG_WARNING 2
/** Log level: what discovery found; drives that are no controller of the chip family. */
#define XQ_LOG_INFORMATION 3
/** Log level: exchanges that went unanswered and other details of the transport. */
#define XQ_LOG_DEBUG 4
/** The maxLevel of XQSetLogCallback() that delivers every message. */
#define XQ_LOG_ALL 255

/** Sets the callback that receives the reason for every 0, one line per event, without a line break:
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
 * .
 * Drives are named as the caller (XQSetCandidateDriveList()) or the platform named them. No message
 * carries the super-user password in any form. The callback runs on the thread of the library call that
 * reports, in the middle of that call: it must not call into the library, and should return quickly.
 * With the log off (a null callback, the state when the library is loaded) no message is formatted. A
 * new call replaces the previous callback, context and level. A program that acts on reasons takes them
 * as records from XQSetReasonCallback() instead of reading these lines.
 * @param callback receives the level (XQ_LOG_ERROR to XQ_LOG_DEBUG), the message (zero-terminated, valid
 *        only during the call) and context unchanged; null turns the log off.
 * @param context handed to every call of callback.
 * @param maxLevel every message whose level is at most maxLevel is delivered (XQ_LOG_ALL delivers all;
 *        0 none). */
XQRAIDAPI void XQSetLogCallback(void (*callback)(uint8_t level, const char *message, void *context), void *context,
                                uint8_t maxLevel);

/** What a reason record says happened: the kinds of XQ_REASON.Code. A code is a closed list, so that
 * a program can act on a reason without reading its text; new kinds are added at the end. */
typedef enum _XQReasonCode XQ_ENUM_BASE {
    XQ_REASON_OTHER = 0,       /**< none of the kinds below; the text says what */
    XQ_REASON_CANNOT_OPEN = 1, /**< the drive cannot be opened; SystemError holds errno (GetLastError on Windows) */
    XQ_REASON_NOT_A_CONTROLLER = 2,  /**< the drive gave no handshake answer: no controller of the chip family */
    XQ_REASON_HELD_BY_PROCESS = 3,   /**< another process holds the drive; ProcessId names it where known */
    XQ_REASON_WAITING_FOR_DRIVE = 4, /**< a wait for a held drive passed one second (the call goes on waiting) */
    XQ_REASON_FIRMWARE_REFUSED = 5,  /**< the controller refused a command; FirmwareStatus holds its status byte */
    XQ_REASON_CHECKSUM_WRONG = 6,    /**< the controller's answers never carried a right checksum and echo */
    XQ_REASON_TIMED_OUT = 7,         /**< the controller gave no usable answer within its 6 seconds */
    XQ_REASON_TRANSFER_FAILED = 8,   /**< a read or write of the drive failed; SystemError holds errno where known */
    XQ_REASON_NOT_A_WHOLE_DRIVE = 9, /**< the name is a partition, never probed */
    XQ_REASON_SAME_DRIVE = 10,       /**< the name reaches a drive already probed under another name */
    XQ_REASON_SECTOR_SIZE = 11,      /**< the drive's sector size could not be probed */
    XQ_REASON_NO_FREE_SECTOR = 12,   /**< the drive's partition table leaves no free sector, or cannot be read */
    XQ_REASON_JOURNAL = 13,          /**< the recovery journal could not be written, read or replayed for the drive */
    XQ_REASON_BACKUP_FAILED = 14,    /**< the free sector's content could not be saved before the probe */
    XQ_REASON_SECTOR_NOT_RESTORED = 15, /**< a probed sector could not be put back and still holds protocol bytes */
    XQ_REASON_CONTROLLER_LEFT_OUT = 16, /**< a controller that answered was left out of the list; the text says why */
    XQ_REASON_BAD_ARGUMENT = 17,      /**< the call was refused for its arguments (index, port, length, null pointer) */
    XQ_REASON_NOT_DISCOVERED = 18,    /**< the controller index names no discovered controller */
    XQ_REASON_IMAGE_MISMATCH = 19,    /**< the firmware image does not fit the controller */
    XQ_REASON_OUT_OF_MEMORY = 20,     /**< the library could not allocate what the call needs */
    XQ_REASON_UNSUPPORTED = 21,       /**< the chip family or controller lacks what the call needs */
    XQ_REASON_SECTOR_PUT_BACK = 22,   /**< a sector that a dead process's probe left was put back from the journal */
    XQ_REASON_JOURNAL_ENTRY_KEPT = 23 /**< a journal entry was kept, not replayed: the text says why */
} _XQReasonCode;

/** XQ_REASON.Slot and XQ_REASON.Port when the reason names none. */
#define XQ_REASON_NONE 0xFFu

/** One skip or refusal, handed to the callback of XQSetReasonCallback(). Strings are zero-terminated;
 * Drive is empty when the reason names no drive. The record is valid only during the callback. */
#pragma pack(push, 1)
typedef struct _XQ_REASON {
    uint32_t Size;             /**< sizeof(_XQ_REASON) of the library that filled it */
    int32_t Code;              /**< an _XQReasonCode */
    uint8_t Level;             /**< the log level of the same event, XQ_LOG_ERROR to XQ_LOG_DEBUG */
    uint8_t Slot;              /**< controller index 0 to 7, or XQ_REASON_NONE */
    uint8_t Port;              /**< disk port or RAID port the reason is about, or XQ_REASON_NONE */
    uint8_t HasFirmwareStatus; /**< 1 when FirmwareStatus holds the controller's status byte */
    uint8_t FirmwareStatus;    /**< the status byte of the controller's answer */
    uint8_t Reserved[3];       /**< 0 */
    int32_t SystemError;       /**< errno (GetLastError on Windows) of the failed system call, or 0 */
    uint32_t ProcessId;        /**< the process that holds the drive, or 0 when not known */
    char Drive[256];           /**< the drive as the caller or the platform named it */
    char Text[640];            /**< the same line the log callback gets */
} _XQ_REASON;
#pragma pack(pop)
XQ_STATIC_ASSERT(sizeof(_XQ_REASON) == 920, "_XQ_REASON size");
XQ_STATIC_ASSERT(offsetof(_XQ_REASON, SystemError) == 16, "_XQ_REASON.SystemError");
XQ_STATIC_ASSERT(offsetof(_XQ_REASON, Drive) == 24, "_XQ_REASON.Drive");
XQ_STATIC_ASSERT(offsetof(_XQ_REASON, Text) == 280, "_XQ_REASON.Text");

/** Sets the callback that receives every skip and refusal as a record (_XQ_REASON): the drive, the
 * controller slot and port where there is one, the kind of reason, the controller's status byte, the
 * system's error number and the same text the log callback gets. It is told of every drive that
 * discovery skips, every controller it leaves out, every exchange that ran out of attempts, every call
 * refused, every drive wait that passes a second and every journal entry it could not deal with, at
 * any log level; the log callback stays as it is and both may be set. The callback runs inside the
 * library's lock, on the thread of the call that reports, in the middle of that call: it must not call
 * into the library. A new call replaces the previous callback and context; once XQSetReasonCallback()
 * has returned, the previous callback gets no further record (also when it is called from another
 * thread while a call runs: it waits for that call).
 * @param callback receives each record (valid only during the call) and context; null turns it off.
 * @param context handed to every call of callback. */
XQRAIDAPI void XQSetReasonCallback(void (*callback)(const _XQ_REASON *reason, void *context), void *context);

/** The wait time of XQSetDriveWaitTime() that never runs out. */
#define XQ_WAIT_FOREVER 0xFFFFFFFFu

/** Sets how long a call waits for a drive that another process holds (see Concurrency above) before it
 * gives up on it. The default is 30000 ms (30 seconds): time enough for another process's discovery or
 * operation to end. A firmware upgrade holds its drive for minutes (about 100 ms per 256 bytes and
 * bank), so with the default a discovery during another process's upgrade skips that controller's
 * drive after 30 seconds (it is missing from that discovery's list and keeps its index for the next
 * one), and an operation on that controller returns 0 after 30 seconds. The time is counted per
 * drive: a discovery may wait this long for each drive that is held. The log callback is told once
 * when a wait passes one second ("waiting for drive ... (in use by another process)") and again when it
 * runs out. The setting stays until it is set again; XQInitAPISettings() leaves it as it is.
 * @param milliseconds the longest wait for one drive; 0 tries once without waiting; XQ_WAIT_FOREVER
 *        waits as long as the drive is held.
 * @return 1. */
XQRAIDAPI uint8_t XQSetDriveWaitTime(uint32_t milliseconds);

/** Puts back the free sectors that a discovery's probe left holding protocol bytes when its process
 * died (SIGKILL, a crash, a power cut) before it restored them, from the recovery journal: on the drives
 * of XQSetCandidateDriveList() when it named some, else on the drives that the journal's believed
 * entries name (no other drive is opened). Before its first protocol write to a drive that may be an
 * ordinary disk, discovery writes what the sector held and the drive's identity to an entry of the
 * journal and makes it durable; the entry goes once the sector is back. The journal is the folder
 * `/var/lib/xqraidapi/journal`, or the folder that the environment variable `XQRAIDAPI_JOURNAL_DIR`
 * names, on Linux, and `%ProgramData%\XQRAIDAPI\Journal` (or the folder `XQRAIDAPI_JOURNAL_DIR` names)
 * on Windows. XQGetControllerList() replays each drive the same way before it probes it; this function
 * is for a program that wants the repair without a discovery, and needs neither XQSetChipType() nor
 * XQInitAPISettings() first.
 *
 * An entry is believed only when it is a plain file of its own (no link, pipe or second name) that
 * root (on Windows the administrators or the system) or the calling user owns and no one else may
 * write, when it names the drive by its identity (whatever name the drive is reached by), and when its
 * sector and sector size are the free sector and sector size that the library finds for the drive now;
 * any other entry is ignored and left as it is. A believed entry is replayed only while its sector
 * still holds one of this library's probe sectors (a handshake sector or a command request, told by
 * their signature, step code or marker, and checksum); an entry whose sector holds neither that nor the
 * saved bytes was overtaken by a write of the drive's owner: the sector is left as it is, and the entry
 * is kept under another name (`.aside` for `.entry`), which is not replayed again. Each repair, each
 * entry kept aside and each entry ignored goes to the log callback as a warning. Each drive is locked
 * as an operation locks it (see XQSetDriveWaitTime()). Nothing is written but the saved sectors.
 * @param repaired receives the number of sectors put back; may be null.
 * @param leftAlone receives the number of entries left alone: kept aside or ignored; may be null.
 * @return 1 when every entry of those drives was dealt with (put back, found back already, kept aside,
 *         or ignored as not believable); 0 when the journal cannot be read, a drive with entries could
 *         not be opened, locked, read or written, its free sector cannot be found now, or an entry of
 *         the caller's own names another sector than that free sector. The counts are written in both
 *         cases. */
XQRAIDAPI uint8_t XQRecoverProbedSectors(uint32_t *repaired, uint32_t *leftAlone);

#ifdef __cplusplus
}
#endif

#endif /* XQRAIDAPI_H */
