// Physical drive access: the candidate drives, opening and closing a drive, and single-sector
// transfers. Everything the transport sends to a controller is built from these transfers; there is no
// other channel to the controller.
#pragma once

#include <cstdint>

#include "controller_table.h"
#include "platform.h"
#include <xqraidapi.h>

// Drive numbers that discovery probes.
inline constexpr int kTotalDriveNum = 120;
// Longest drive name, without its terminator.
inline constexpr uint32_t kMaxDriveNameLength = 255;
// No sector for the controller is ever written below this LBA: the first ten sectors of a drive hold
// its boot code and partition tables.
inline constexpr uint64_t kLowestWritableLBA = 10;

// The facts one transport operation works with, taken from the user-defined setting in probe mode or
// from the slot that holds the drive name.
struct _TRANSPORT_SETTING {
    XQDriveHandle *DeviceHandle;
    uint32_t VendorID;
    uint32_t SectorSize;
    uint64_t FreeSector;
    uint32_t DiskAccessRetryCount;
    uint32_t DiskAccessRetryWaitTime;
};

// Fills setting from the user-defined setting when probe is true (the name is not looked at), else
// from the used slot whose drive name equals name. False when no used slot holds the name.
XQRAIDAPI bool GetTransportSetting(const char *name, bool probe, _TRANSPORT_SETTING *setting);

// One drive's channel to its controller: everything the sector path needs, built once where an
// operation starts (by the API frame from the drive's slot, by discovery from its probe of the drive)
// and handed down by pointer to the command functions, the exchange and the sector transfers, so that
// no sector looks the drive up by name. Each drive probed at once has a channel of its own.
struct _CHANNEL {
    const char *DriveName;  // for the log
    _TRANSPORT_SETTING Setting;
    // The chip family whose handshake form the channel speaks and whose closing rule it follows.
    _XQChipType ChipType;
    // Open the vendor channel before every attempt of an exchange (and close it after the exchange on
    // the chips that need that), as the commands sent outside an opened channel do.
    bool Handshake;
    // The controller slot the channel belongs to, for what the library keeps per controller (the LED
    // values an identify saved); kControllerSlots while discovery probes, kNoController for none.
    uint8_t Slot;
    // The page-aligned buffer of SectorWindow::kSize bytes that every transfer of the channel goes
    // through, owned by whoever built the channel (discovery's probe of the drive, the API frame) and
    // shared by its copies; null when the channel has none, and each transfer then takes its own.
    uint8_t *Window;
};

// The channel of the named drive: through the user-defined setting when probe is true, else through the
// used slot that holds the name; the selected chip type, and no handshake around each exchange. False
// when there is none (no such slot, or a null name).
XQRAIDAPI bool ChannelOf(const char *name, bool probe, _CHANNEL *channel);
// The same with the handshake flag of the named command functions.
XQRAIDAPI bool ChannelOf(const char *name, bool probe, bool handshake, _CHANNEL *channel);
// The channel of the controller in slot index, from the slot itself (its drive name is not looked up
// again), with the given handshake flag and the selected chip type. False when the slot is unused.
XQRAIDAPI bool ChannelOfSlot(uint8_t index, bool handshake, _CHANNEL *channel);
// The channel a command function called by drive name works through: the drive's channel or, when no
// slot holds the name, one that reaches no drive, so that the command fails as it always has, after
// using up its sequence ID.
XQRAIDAPI _CHANNEL NamedChannel(const char *name, bool probe, bool handshake);

// Move exactly one sector of size bytes at lba through the channel's drive handle, as the two functions
// below do; false without I/O when the channel has no handle.
XQRAIDAPI bool ReadSectorOn(const _CHANNEL *channel, uint64_t lba, uint32_t size, uint8_t *buffer);
XQRAIDAPI bool WriteSectorOn(const _CHANNEL *channel, uint64_t lba, uint32_t size, const uint8_t *buffer);

// One sector transfer of a set that runs side by side (TransferSectorsOn): the channel, LBA, size and
// buffer as ReadSectorOn or WriteSectorOn take them, and on return whether it succeeded as those
// would have, whether the host took it at all, how many bytes it moved, and the system's error of a
// transfer that failed (errno, on Windows the last error; 0 when the host gave none).
struct _SECTOR_TRANSFER {
    const _CHANNEL *Channel;
    uint64_t LBA;
    uint32_t Size;
    uint8_t *Buffer;
    bool Write;
    bool Done;
    bool Answered;
    uint32_t Moved;
    int32_t SystemError;
};
// Makes the transfers, each on a channel of a drive of its own, with the outcome ReadSectorOn and
// WriteSectorOn give one by one (a failed or short read leaves its buffer as it was). Where the
// platform makes several transfers at once and every channel has its own window, they go to it in
// one set, so that their waits for the drives overlap; otherwise one after another.
XQRAIDAPI void TransferSectorsOn(_SECTOR_TRANSFER *transfers, size_t count);

// Sector sizes that fit the transport's 4096-byte sector buffers and that a drive can have.
inline bool IsSupportedSectorSize(uint32_t sectorSize) { return sectorSize >= 512 && sectorSize <= 4096; }

// Sets count to the number of drive numbers discovery probes (120).
XQRAIDAPI bool GetTotalDriveNum(int *count);

// Writes the name of candidate drive driveNumber (of the candidate list as it is now) into name (at
// least 256 bytes). Returns false, with name empty, when that number names no drive.
XQRAIDAPI bool GetDriveNameFromOS(char *name, int driveNumber);

// The candidate drives of one discovery, taken at once: the names given to XQSetCandidateDriveList
// when there are any, else the platform's own candidates, at most 120.
struct _CANDIDATE_DRIVE_LIST {
    uint32_t Count;
    char Name[kTotalDriveNum][kMaxDriveNameLength + 1];
};
XQRAIDAPI bool GetCandidateDriveList(_CANDIDATE_DRIVE_LIST *list);
// Whether XQSetCandidateDriveList named the candidates (rather than leaving them to the platform).
XQRAIDAPI bool CandidateDrivesNarrowed();

// Opens the named drive for shared, uncached reading and writing. On failure *handle is unchanged.
XQRAIDAPI bool CreateDeviceHandle(const char *name, XQDriveHandle *handle);
// Closes the handle; the variable itself keeps its value.
XQRAIDAPI void CloseDeviceHandle(XQDriveHandle *handle);

// Move exactly one sector of size bytes at lba through the drive handle that the user-defined setting
// (probe) or the drive's slot refers to. A short or failed transfer is a failure; a failed read leaves
// buffer unchanged. No I/O happens when no handle can be chosen.
XQRAIDAPI bool PhyDiskReadSector_win(const char *name, uint64_t lba, uint32_t size, uint8_t *buffer, bool probe);
XQRAIDAPI bool PhyDiskWriteSector_win(const char *name, uint64_t lba, uint32_t size, const uint8_t *buffer, bool probe);

// Probes the sector size of the drive behind the user-defined setting: 512 when a 512-byte read of
// LBA 0 succeeds, else 4096 when a 4096-byte read does. On failure sectorSize is unchanged.
XQRAIDAPI bool GetSectorSizeByReadSector(const char *name, uint32_t *sectorSize);
// The same probe, saying why it failed in *reason (a fixed text). 4096 is tried only when the 512-byte
// read was refused outright, as a drive of 4096-byte sectors refuses it; a 512-byte read that moves
// fewer bytes is a failing drive, not a drive of larger sectors, and fails the probe at once.
XQRAIDAPI bool ProbeSectorSize(const char *name, uint32_t *sectorSize, const char **reason);
// The same probe through a channel whose handle is the drive's.
XQRAIDAPI bool ProbeSectorSizeOn(const _CHANNEL *channel, uint32_t *sectorSize, const char **reason);
// The same probe of distinct drives side by side, each read as one set of transfers: probed[i] says
// whether channels[i] (null: passed over) gave sectorSizes[i], else reasons[i] says why not.
XQRAIDAPI void ProbeSectorSizeOnEach(const _CHANNEL *const *channels, size_t count, uint32_t *sectorSizes,
                                     const char **reasons, bool *probed);
