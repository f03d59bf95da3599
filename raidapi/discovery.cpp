#include "discovery.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "chip_commands.h"
#include "chip_table.h"
#include "codehelp.h"
#include "cmd_common.h"
#include "command_exchange.h"
#include "controller_table.h"
#include "disk_service_commands.h"
#include "drive_access.h"
#include "drive_lock.h"
#include "free_sector.h"
#include "library_lock.h"
#include "log.h"
#include "port_info.h"
#include "recovery_journal.h"
#include "wire.h"

namespace {

constexpr int kProbeDrives = 120;

// What discovery learns about one candidate drive.
struct _DRIVE_PROBE_RECORD {
    XQDriveHandle Handle;
    bool Opened;
    bool ControllerFound;
    char DriveName[260];
    uint32_t ChipSignature;
    uint32_t SectorSize;
    uint64_t FreeSector;
    bool IdentityKnown;
    XQ_DRIVE_IDENTITY Identity;
    // Held from before the backup of the free sector until the sector is back or, on a controller,
    // until the end of discovery, when its channel has been closed.
    _DRIVE_LOCK Lock;
    // The drive's channel while it is probed, and what its free sector held before.
    _CHANNEL Channel;
    // The page-aligned buffer the channel's transfers go through.
    uint8_t *Window;
    bool ReadyForHandshake;
    uint8_t Backup[4096];
    // The recovery journal's entry for the probe, kept from before its first protocol write until the
    // sector is back (or the drive is found to be a controller).
    _JOURNAL_ENTRY Journal;
};

// Whether candidate k names a drive that an earlier candidate reached already: by the same name or,
// once it is open, by the same device or file. Such a name gets no turn of its own, since a second
// turn would give one controller a second slot and move it to that slot at the next discovery.
bool NamedEarlier(const _DRIVE_PROBE_RECORD *drives, int k) {
    for (int j = 0; j < k; ++j)
        if (std::strcmp(drives[j].DriveName, drives[k].DriveName) == 0) return true;
    return false;
}
bool ReachedEarlier(const _DRIVE_PROBE_RECORD *drives, int k) {
    if (!drives[k].IdentityKnown) return false;
    const XQ_DRIVE_IDENTITY &mine = drives[k].Identity;
    for (int j = 0; j < k; ++j) {
        const XQ_DRIVE_IDENTITY &other = drives[j].Identity;
        if (drives[j].IdentityKnown && other.Kind == mine.Kind && other.Volume == mine.Volume &&
            other.Object == mine.Object)
            return true;
    }
    return false;
}

// Whether candidate k opens a partition, which is never a controller's drive: its first sector is a
// file system's, and a free sector found from it would lie inside that file system. Such a name gets
// no turn, and does not stand for its disk, which keeps a turn of its own.
bool SkippedAsPartition(_DRIVE_PROBE_RECORD &drive) {
    if (!drive.IdentityKnown || drive.Identity.Partition == 0) return false;
    XQReport({.code = XQ_REASON_NOT_A_WHOLE_DRIVE, .drive = drive.DriveName}, kLogInformation,
             "drive \"%s\" skipped: it is a partition, not a whole drive", drive.DriveName);
    drive.IdentityKnown = false;
    CloseDeviceHandle(&drive.Handle);
    return true;
}

// What a found controller reported in the assignment pass.
struct _CHIP_REPORT {
    bool Usable;
    uint16_t ChipID;
    uint32_t ControllerNumber;
    uint8_t SuperUserPassword[8];
    uint8_t AESPowerOnState;
    _XQInterfaceType InterfaceType;
};

// Writes a skipped drive's sector back and lets go of the drive; a sector that cannot be restored still
// holds protocol bytes.
void LetGoOfProbedDrive(_DRIVE_PROBE_RECORD &drive, bool restored) {
    if (restored)
        DropJournalEntry(drive.DriveName, &drive.Journal);
    else
        XQReport({.code = XQ_REASON_SECTOR_NOT_RESTORED, .drive = drive.DriveName}, kLogError,
                 "drive \"%s\": sector %" PRIu64 " could not be restored and still holds protocol bytes%s",
                 drive.DriveName, drive.FreeSector,
                 drive.Journal.Kept ? " (its journal entry stays, for the next discovery to put it back)" : "");
    UnlockDriveOf(&drive.Lock);
}

void RestoreProbedSector(_DRIVE_PROBE_RECORD &drive) {
    LetGoOfProbedDrive(drive, RestoreSectorOn(&drive.Channel, drive.Backup));
}

// The first half of the probe pass, which writes nothing, for candidates first to first + count - 1:
// each drive is opened, its sector size and free sector found, its lock taken and its free sector
// backed up, and drive.ReadyForHandshake says whether it is ready for the handshake; a drive passed
// over keeps nothing that needs undoing but its open handle. The steps that are one transfer of every
// drive (the sector size, the backup) go to all the drives side by side; the others go drive by drive,
// in drive order, as do the reasons each drive is passed over.
void PrepareProbes(_DRIVE_PROBE_RECORD *drives, int first, int count, _XQChipType chipType) {
    const _CHANNEL *channels[kProbeDrives] = {};
    for (int k = first; k < first + count; ++k) {
        _DRIVE_PROBE_RECORD &drive = drives[k];
        drive.ReadyForHandshake = false;
        // A drive number past the candidates names no drive; there is nothing to report about it.
        if (drive.DriveName[0] == '\0') continue;
        if (NamedEarlier(drives, k)) {
            XQReport({.code = XQ_REASON_SAME_DRIVE, .drive = drive.DriveName}, kLogInformation,
                     "drive \"%s\" skipped: named again (drive %d)", drive.DriveName, k);
            continue;
        }
        ClearSystemError();
        if (!CreateDeviceHandle(drive.DriveName, &drive.Handle)) {
            XQReport({.code = XQ_REASON_CANNOT_OPEN, .drive = drive.DriveName, .systemError = LastSystemError()},
                     kLogWarning, "drive \"%s\" skipped: cannot be opened", drive.DriveName);
            continue;
        }
        drive.IdentityKnown = GetDriveIdentity(drive.Handle, &drive.Identity);
        if (SkippedAsPartition(drive)) continue;
        if (ReachedEarlier(drives, k)) {
            XQReport({.code = XQ_REASON_SAME_DRIVE, .drive = drive.DriveName}, kLogInformation,
                     "drive \"%s\" skipped: it reaches the same drive as an earlier name", drive.DriveName);
            CloseDeviceHandle(&drive.Handle);
            continue;
        }
        drive.Opened = true;
        // The probe's own channel: the drive's handle, and the sector size, free sector and chip
        // signature as the probe finds them, with the retry settings of the user-defined setting.
        drive.Channel = _CHANNEL{drive.DriveName,
                                 {&drive.Handle, 0, 0, 0, GetDiskAccessRetryCountFromUserDefinedSetting(),
                                  GetDiskAccessRetryWaitTimeFromUserDefinedSetting()},
                                 chipType,
                                 false,
                                 kControllerSlots,
                                 drive.Window};
        channels[k - first] = &drive.Channel;
    }

    uint32_t sizes[kProbeDrives] = {};
    const char *sizeReasons[kProbeDrives] = {};
    bool done[kProbeDrives] = {};
    ProbeSectorSizeOnEach(channels, static_cast<size_t>(count), sizes, sizeReasons, done);
    // The free sectors of every drive whose sector size is known are searched side by side.
    for (int k = first; k < first + count; ++k) {
        const int i = k - first;
        if (channels[i] == nullptr || !done[i]) continue;
        drives[k].SectorSize = sizes[i];
        drives[k].Channel.Setting.SectorSize = sizes[i];
    }
    const _CHANNEL *searched[kProbeDrives] = {};
    for (int i = 0; i < count; ++i) searched[i] = channels[i] != nullptr && done[i] ? channels[i] : nullptr;
    uint64_t freeSectors[kProbeDrives] = {};
    bool hasFree[kProbeDrives] = {};
    FindFreeSectorOnEach(searched, static_cast<size_t>(count), freeSectors, hasFree);
    char reason[512];
    for (int k = first; k < first + count; ++k) {
        _DRIVE_PROBE_RECORD &drive = drives[k];
        const int i = k - first;
        if (channels[i] == nullptr) continue;
        channels[i] = nullptr;
        if (!done[i]) {
            XQReport({.code = XQ_REASON_SECTOR_SIZE, .drive = drive.DriveName}, kLogWarning,
                     "drive \"%s\" skipped: sector size not probed (%s)", drive.DriveName, sizeReasons[i]);
            continue;
        }
        // A drive whose partition table offers no free sector (or cannot be read) is no place for a
        // command sector; nothing has been written to it yet, so it is simply passed over.
        drive.FreeSector = freeSectors[i];
        if (!hasFree[i]) {
            XQReport({.code = XQ_REASON_NO_FREE_SECTOR, .drive = drive.DriveName}, kLogWarning,
                     "drive \"%s\" skipped: no free sector (its partition table leaves none, or cannot be read or "
                     "trusted)",
                     drive.DriveName);
            continue;
        }
        drive.Channel.Setting.FreeSector = drive.FreeSector;
        // The backup is taken under the lock as well: taken while another process's probe bytes are in
        // the sector, it would put them back over the owner's data afterwards.
        const int locked = LockDriveOf(drive.DriveName, drive.Handle, &drive.Lock, reason, sizeof(reason));
        if (locked != kDriveLockTaken) {
            XQReport({.code = locked == kDriveLockBusy ? XQ_REASON_HELD_BY_PROCESS : XQ_REASON_OTHER,
                      .drive = drive.DriveName,
                      .processId = drive.Lock.Holder},
                     locked == kDriveLockBusy ? kLogWarning : kLogError, "drive \"%s\" skipped: %s%s", drive.DriveName,
                     locked == kDriveLockBusy ? "" : "not locked, so not probed: ", reason);
            if (locked != kDriveLockBusy) NoteJournalFailure(drive.DriveName, "was not locked", reason);
            continue;
        }
        // What a probe that died left in the sector is put back before the backup, which would take it
        // for the owner's data.
        _JOURNAL_REPLAY replay;
        if (!ReplayJournalOf(drive.DriveName, drive.Handle, drive.IdentityKnown, &drive.Identity, drive.SectorSize,
                             drive.FreeSector, nullptr, &replay, reason, sizeof(reason))) {
            XQReport({.code = XQ_REASON_JOURNAL, .drive = drive.DriveName}, kLogError,
                     "drive \"%s\" skipped: its recovery journal cannot be replayed: %s", drive.DriveName, reason);
            UnlockDriveOf(&drive.Lock);
            continue;
        }
        channels[i] = &drive.Channel;
    }

    uint8_t *backups[kProbeDrives] = {};
    for (int k = first; k < first + count; ++k) backups[k - first] = drives[k].Backup;
    BackupSectorOnEach(channels, backups, static_cast<size_t>(count), done);
    // The journal entries of every drive backed up are made durable together, before any drive gets a
    // protocol write; what became of each drive is said afterwards, in drive order.
    uint32_t signature = 0;
    const bool hasSignature = GetVendorIDFromChipGeneralInfoTable(chipType, &signature);
    _JOURNAL_BACKUP *journalled = hasSignature ? new (std::nothrow) _JOURNAL_BACKUP[kProbeDrives] : nullptr;
    int entryOf[kProbeDrives];
    size_t entries = 0;
    for (int k = first; k < first + count; ++k) {
        _DRIVE_PROBE_RECORD &drive = drives[k];
        const int i = k - first;
        entryOf[i] = -1;
        if (channels[i] == nullptr || !done[i] || !hasSignature) continue;
        drive.ChipSignature = signature;
        drive.Channel.Setting.VendorID = signature;
        if (journalled == nullptr) continue;
        journalled[entries] = {drive.DriveName,
                               drive.IdentityKnown,
                               &drive.Identity,
                               drive.FreeSector,
                               drive.SectorSize,
                               drive.ChipSignature,
                               drive.Backup,
                               &drive.Journal,
                               false,
                               {}};
        entryOf[i] = static_cast<int>(entries++);
    }
    if (journalled != nullptr) KeepJournalEntries(journalled, entries);
    for (int k = first; k < first + count; ++k) {
        _DRIVE_PROBE_RECORD &drive = drives[k];
        const int i = k - first;
        if (channels[i] == nullptr) continue;
        if (!done[i]) {
            XQReport({.code = XQ_REASON_BACKUP_FAILED, .drive = drive.DriveName}, kLogWarning,
                     "drive \"%s\" skipped: backup of sector %" PRIu64 " failed", drive.DriveName, drive.FreeSector);
            UnlockDriveOf(&drive.Lock);
            continue;
        }
        if (!hasSignature) {
            XQReport({.code = XQ_REASON_UNSUPPORTED, .drive = drive.DriveName}, kLogWarning,
                     "drive \"%s\" skipped: the selected chip type %s (%d) has no chip signature row", drive.DriveName,
                     ChipTypeName(chipType), static_cast<int>(chipType));
            RestoreProbedSector(drive);
            continue;
        }
        if (entryOf[i] < 0 || !journalled[entryOf[i]].Kept) {
            XQReport({.code = XQ_REASON_JOURNAL, .drive = drive.DriveName}, kLogError,
                     "drive \"%s\" skipped: not journalled, so not probed: %s", drive.DriveName,
                     entryOf[i] < 0 ? "out of memory" : journalled[entryOf[i]].Reason);
            UnlockDriveOf(&drive.Lock);
            continue;
        }
        drive.ReadyForHandshake = true;
    }
    delete[] journalled;
}

// Second half of the probe pass, for the prepared drives first to first + count side by side: a drive
// that answers the handshake and takes chip ID 1 keeps its channel open; any other drive gets its free
// sector back. Each drive sees the sectors and waits that it would see if it were probed alone.
void HandshakePrepared(_DRIVE_PROBE_RECORD *drives, int first, int count, _XQChipType chipType) {
    const _CHANNEL *channels[kProbeDrives] = {};
    uint8_t opened[kProbeDrives] = {};
    bool any = false;
    for (int k = first; k < first + count; ++k) {
        if (!drives[k].ReadyForHandshake) continue;
        channels[k - first] = &drives[k].Channel;
        any = true;
    }
    if (!any) return;
    // From the first protocol write until the sectors are back (on a controller, until its turn ends) a
    // signal that would end the process waits: ending it in between would leave protocol bytes in a
    // sector of an ordinary disk. The caller's mask comes back at the end, and with it the signal.
    XQ_SIGNAL_MASK callerMask;
    HoldTerminationSignals(&callerMask);
    LockHandshakeOnEach(channels, static_cast<size_t>(count), opened);
    // The drives that did not answer get their sectors back side by side.
    const _CHANNEL *silent[kProbeDrives] = {};
    uint8_t *backups[kProbeDrives] = {};
    bool restored[kProbeDrives] = {};
    for (int k = first; k < first + count; ++k) {
        if (!drives[k].ReadyForHandshake) continue;
        if (opened[k - first] != 0) {
            drives[k].ControllerFound = true;
            continue;
        }
        silent[k - first] = &drives[k].Channel;
        backups[k - first] = drives[k].Backup;
    }
    RestoreSectorOnEach(silent, backups, static_cast<size_t>(count), restored);
    // The entries of the sectors back go together, their removal made durable once.
    const char *names[kProbeDrives] = {};
    _JOURNAL_ENTRY *back[kProbeDrives] = {};
    size_t dropped = 0;
    for (int k = first; k < first + count; ++k) {
        if (silent[k - first] == nullptr || !restored[k - first]) continue;
        names[dropped] = drives[k].DriveName;
        back[dropped++] = &drives[k].Journal;
    }
    DropJournalEntries(names, back, dropped);
    for (int k = first; k < first + count; ++k) {
        _DRIVE_PROBE_RECORD &drive = drives[k];
        if (silent[k - first] == nullptr) continue;
        LetGoOfProbedDrive(drive, restored[k - first]);
        XQReport({.code = XQ_REASON_NOT_A_CONTROLLER, .drive = drive.DriveName}, kLogInformation,
                 "drive \"%s\" skipped: no handshake answer (no controller of chip type %s (%d))", drive.DriveName,
                 ChipTypeName(chipType), static_cast<int>(chipType));
    }
    // Every drive that answered is sent chip ID 1, side by side.
    for (int k = first; k < first + count; ++k)
        if (!drives[k].ControllerFound) channels[k - first] = nullptr;
    RunCommandRounds(
        channels, static_cast<size_t>(count), false,
        [&](size_t i, uint32_t step, _COMMAND_BUFFERS *buffers, SentFirst *) {
            if (channels[i] == nullptr || step > 0) return false;
            PrepareSetChipID(buffers, 1);
            return true;
        },
        [&](size_t i, uint32_t, bool done, _COMMAND_BUFFERS *) {
            _DRIVE_PROBE_RECORD &drive = drives[first + static_cast<int>(i)];
            if (done) {
                // Its free sector is the controller's channel now, not a disk's data.
                DropJournalEntry(drive.DriveName, &drive.Journal);
            } else {
                RestoreProbedSector(drive);
                XQReport({.code = XQ_REASON_CONTROLLER_LEFT_OUT, .drive = drive.DriveName}, kLogWarning,
                         "drive \"%s\" skipped: it answered the handshake, but SetChipID 1 failed", drive.DriveName);
            }
            return false;
        });
    RestoreSignalMask(&callerMask);
}

// Whether discovery probes one drive after another, as it did before drives were probed side by side:
// kept for comparison and for a drive that misbehaves when its neighbours are busy.
bool ProbesOneByOne() {
    const char *value = std::getenv("XQRAIDAPI_SEQUENTIAL_DISCOVERY");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// The probe pass over candidates 0 to driveCount - 1, side by side or one after another.
void ProbeDrives(_DRIVE_PROBE_RECORD *drives, int driveCount, _XQChipType chipType) {
    if (ProbesOneByOne()) {
        for (int k = 0; k < driveCount; ++k) {
            PrepareProbes(drives, k, 1, chipType);
            HandshakePrepared(drives, k, 1, chipType);
        }
        return;
    }
    PrepareProbes(drives, 0, driveCount, chipType);
    HandshakePrepared(drives, 0, driveCount, chipType);
}

// What a controller's chip information says for the assignment. A controller the assignment cannot
// use (an excluded CHIP_SATA_C variant, a chip ID above 17) is not usable.
_CHIP_REPORT JudgeChipInfo(const _DRIVE_PROBE_RECORD &drive, _XQChipType chipType, _XQInterfaceType interfaceType,
                           const _CHIP_INFO &chip) {
    _CHIP_REPORT report{};
    report.InterfaceType = interfaceType;
    if (chipType == CHIP_SATA_C && (chip.ChipFlagWord & 0xE8u) == 0x08u) {
        XQReport({.code = XQ_REASON_UNSUPPORTED, .drive = drive.DriveName}, kLogWarning,
                 "controller on drive \"%s\" left out: chip flag word 0x%04X marks a CHIP_SATA_C variant "
                 "the library does not drive",
                 drive.DriveName, chip.ChipFlagWord);
        return report;
    }
    report.ControllerNumber = chip.ControllerNumber;
    std::memcpy(report.SuperUserPassword, chip.SuperUserPassword, sizeof(chip.SuperUserPassword));
    report.AESPowerOnState = chip.AESPowerOnState == kAESPowerOnStateOn ? 1 : 0;
    report.ChipID = chip.ChipID;
    report.Usable = report.ChipID <= 17;
    if (report.ChipID > 17 || (report.ChipID >= 2 && report.ChipID <= 9))
        XQReport({.code = XQ_REASON_CONTROLLER_LEFT_OUT, .drive = drive.DriveName}, kLogWarning,
                 "controller on drive \"%s\" left out: it reports chip ID %u, which names no slot "
                 "(0 or 1: none yet, 10 to 17: slots 0 to 7)",
                 drive.DriveName, report.ChipID);
    return report;
}

// Reads what every found controller reports about itself, side by side (one by one with oneByOne). A
// controller without an interface type row, or without an answer, is not usable.
void ReadChipReports(_DRIVE_PROBE_RECORD *drives, _CHIP_REPORT *reports, _XQChipType chipType, bool oneByOne) {
    _XQInterfaceType interfaceType = INTERFACE_NONE;
    const bool typed = GetInterfaceTypeFromChipGeneralInfoTable(chipType, &interfaceType);
    const _CHANNEL *channels[kProbeDrives] = {};
    for (int k = 0; k < kProbeDrives; ++k) {
        if (!drives[k].ControllerFound) continue;
        if (!typed) {
            XQReport({.code = XQ_REASON_UNSUPPORTED, .drive = drives[k].DriveName}, kLogWarning,
                     "controller on drive \"%s\" left out: chip type %s (%d) has no interface type row",
                     drives[k].DriveName, ChipTypeName(chipType), static_cast<int>(chipType));
            continue;
        }
        channels[k] = &drives[k].Channel;
    }
    RunCommandRounds(
        channels, kProbeDrives, oneByOne,
        [&](size_t k, uint32_t step, _COMMAND_BUFFERS *buffers, SentFirst *) {
            if (channels[k] == nullptr || step > 0) return false;
            PrepareCommand(buffers, kCmdController, kSubGetChipInfo);
            return true;
        },
        [&](size_t k, uint32_t, bool done, _COMMAND_BUFFERS *buffers) {
            if (!done) {
                XQReport({.code = XQ_REASON_CONTROLLER_LEFT_OUT, .drive = drives[k].DriveName}, kLogWarning,
                         "controller on drive \"%s\" left out: GetChipInfo failed", drives[k].DriveName);
                return false;
            }
            _CHIP_INFO chip;
            DecodeChipInfo(WireAt<_CHIP_INFO_RESPONSE_WIRE>(buffers->Response), &chip);
            reports[k] = JudgeChipInfo(drives[k], chipType, interfaceType, chip);
            return false;
        });
}

void FillWorkingSlot(_CONTROLLER_INFO &slot, _DRIVE_PROBE_RECORD &drive, const _CHIP_REPORT &report,
                     _XQChipType chipType) {
    std::memcpy(slot.DriveName, drive.DriveName, sizeof(slot.DriveName) - 1);
    slot.DriveName[sizeof(slot.DriveName) - 1] = '\0';
    slot.VendorID = drive.ChipSignature;
    slot.FreeSector = drive.FreeSector;
    slot.SectorSize = drive.SectorSize;
    slot.DeviceHandle = &drive.Handle;
    slot.InterfaceType = report.InterfaceType;
    slot.ControllerNumber = report.ControllerNumber;
    std::memcpy(slot.SuperUserPassword, report.SuperUserPassword, sizeof(slot.SuperUserPassword));
    slot.AESPowerOnState = report.AESPowerOnState;
    if (chipType == CHIP_SATA_B) {
        slot.DiskAccessRetryCount = 3;
        slot.DiskAccessRetryWaitTime = 100;
    }
}

// Gives slots to the found controllers. Controllers that already hold a slot's chip ID claim their slots
// first, whatever their drive order, so that a new controller on a lower drive number cannot take a
// slot that a known controller still holds; then the new controllers take the first slot that is
// flagged by a RAID change or neither claimed nor taken. A flagged slot that a claimer holds is not
// taken from it (two controllers would then keep one chip ID, and one of them would drop out of every
// later discovery): its flag is cleared and the scan goes on.
void AssignSlots(_DRIVE_PROBE_RECORD *drives, _CHIP_REPORT *reports, _CONTROLLER_INFO *working, _XQChipType chipType,
                 bool oneByOne) {
    for (int k = 0; k < kProbeDrives; ++k) {
        if (!reports[k].Usable || reports[k].ChipID < 10) continue;
        const uint32_t s = reports[k].ChipID - 10u;
        if (s >= kControllerSlots) continue;
        if (working[s].UsedFlag != 0) {
            XQReport({.code = XQ_REASON_CONTROLLER_LEFT_OUT, .drive = drives[k].DriveName}, kLogWarning,
                     "controller on drive \"%s\" left out: chip ID %u (slot %u) is held by the controller "
                     "on drive \"%s\"",
                     drives[k].DriveName, reports[k].ChipID, s, working[s].DriveName);
            continue;
        }
        working[s].UsedFlag = 1;
        working[s].ChipID = reports[k].ChipID;
        FillWorkingSlot(working[s], drives[k], reports[k], chipType);
    }
    // The new controllers' slots are chosen first, in drive order, and then each is sent its chip ID,
    // side by side: a refused chip ID leaves its slot taken all the same, so no choice waits on an answer.
    uint8_t chosen[kProbeDrives];
    const _CHANNEL *channels[kProbeDrives] = {};
    for (int k = 0; k < kProbeDrives; ++k) {
        chosen[k] = kNoController;
        if (!reports[k].Usable || reports[k].ChipID > 1) continue;
        uint8_t taken = kNoController;
        for (uint8_t m = 0; m < kControllerSlots && taken == kNoController; ++m) {
            if (GetConfigRAIDFlagFromControllerInfoTable(m)) {
                SetConfigRAIDFlagToControllerInfoTable(m, false);
                if (working[m].UsedFlag == 0) taken = m;
            } else if (working[m].UsedFlag == 0) {
                taken = m;
            }
        }
        if (taken == kNoController) {
            XQReport({.code = XQ_REASON_CONTROLLER_LEFT_OUT, .drive = drives[k].DriveName}, kLogWarning,
                     "controller on drive \"%s\" left out: no free slot (all %u are taken)", drives[k].DriveName,
                     kControllerSlots);
            continue;
        }
        working[taken].UsedFlag = 1;
        working[taken].ChipID = static_cast<uint16_t>(taken + 10);
        chosen[k] = taken;
        channels[k] = &drives[k].Channel;
    }
    RunCommandRounds(
        channels, kProbeDrives, oneByOne,
        [&](size_t k, uint32_t step, _COMMAND_BUFFERS *buffers, SentFirst *) {
            if (channels[k] == nullptr || step > 0) return false;
            PrepareSetChipID(buffers, static_cast<uint16_t>(chosen[k] + 10));
            return true;
        },
        [&](size_t k, uint32_t, bool done, _COMMAND_BUFFERS *) {
            const uint8_t taken = chosen[k];
            if (done)
                FillWorkingSlot(working[taken], drives[k], reports[k], chipType);
            else
                XQReport({.code = XQ_REASON_CONTROLLER_LEFT_OUT, .drive = drives[k].DriveName}, kLogWarning,
                         "controller on drive \"%s\" left out: SetChipID %u for slot %u failed", drives[k].DriveName,
                         taken + 10, taken);
            return false;
        });
}

// The LED values an identify saved belong to the controller that held the slot then. A slot that this
// discovery leaves empty, or gives to another drive or another controller (a chip family of its own,
// another controller number), forgets them, so that a restore never writes one controller's LED values
// onto another's ports.
void ForgetLightsOfReassignedSlots(const _CONTROLLER_INFO *working) {
    for (uint8_t j = 0; j < kControllerSlots; ++j) {
        const _CONTROLLER_INFO &slot = working[j];
        char previousName[256] = {};
        const bool same = slot.UsedFlag != 0 && GetUsedFlagFromControllerInfoTable(j) &&
                          GetDriveNameFromControllerInfoTable(j, previousName) &&
                          std::strcmp(previousName, slot.DriveName) == 0 &&
                          GetVendorIDFromControllerInfoTable(j) == slot.VendorID &&
                          GetControllerNumberFromControllerInfoTable(j) == slot.ControllerNumber;
        if (!same) ForgetSavedLights(j);
    }
}

void CopyWorkingTable(const _CONTROLLER_INFO *working) {
    for (uint8_t j = 0; j < kControllerSlots; ++j) {
        const _CONTROLLER_INFO &slot = working[j];
        SetDeviceHandleToControllerInfoTable(j, nullptr);
        SetUsedFlagToControllerInfoTable(j, slot.UsedFlag != 0);
        SetConfigRAIDFlagToControllerInfoTable(j, false);
        SetDriveNameToControllerInfoTable(j, slot.DriveName);
        SetSuperUserPasswordToControllerInfoTable(j, slot.SuperUserPassword);
        SetAESPowerOnStateToControllerInfoTable(j, slot.AESPowerOnState);
        SetChipIDToControllerInfoTable(j, slot.ChipID);
        SetVendorIDToControllerInfoTable(j, slot.VendorID);
        SetControllerNumberToControllerInfoTable(j, slot.ControllerNumber);
        SetSectorSizeToControllerInfoTable(j, slot.SectorSize);
        SetFreeSectorToControllerInfoTable(j, slot.FreeSector);
        SetDiskAccessRetryWaitTimeToControllerInfoTable(j, slot.DiskAccessRetryWaitTime);
        SetDiskAccessRetryCountToControllerInfoTable(j, slot.DiskAccessRetryCount);
        SetInterfaceTypeToControllerInfoTable(j, slot.InterfaceType);
        SetDeviceHandleToControllerInfoTable(j, slot.DeviceHandle);
    }
}

void WriteControllerHeader(const _CONTROLLER_INFO &slot, _CONTROLLER *record) {
    record->UsedFlag = 1;
    record->InterfaceType = slot.InterfaceType;
    record->ParentControllerIndex = slot.ParentControllerIndex;
    std::memcpy(record->DriveName, slot.DriveName, sizeof(record->DriveName));
    std::memcpy(record->SuperUserPassword, slot.SuperUserPassword, sizeof(record->SuperUserPassword));
    record->AESPowerOnState = slot.AESPowerOnState;
    record->ChipID = slot.ChipID;
    record->ControllerNumber = slot.ControllerNumber;
    record->SectorSize = slot.SectorSize;
}

}  // namespace

namespace {

// Fills the disk ports and RAID ports of records[i] over channels[i] (interface types[i]) for every
// channel given, side by side (one by one with oneByOne); filled[i] says whether every port read of
// controller i was answered. A controller stops at its first port read that fails.
void ReadControllerPorts(const _CHANNEL *const *channels, const _XQInterfaceType *types, _CONTROLLER *const *records,
                         size_t count, bool oneByOne, uint8_t *filled) {
    for (size_t i = 0; i < count; ++i) filled[i] = channels[i] != nullptr ? 1 : 0;
    RunCommandRounds(
        channels, count, oneByOne,
        [&](size_t i, uint32_t step, _COMMAND_BUFFERS *buffers, SentFirst *) {
            return channels[i] != nullptr && PrepareControllerPortRead(types[i], step, buffers);
        },
        [&](size_t i, uint32_t step, bool done, _COMMAND_BUFFERS *buffers) {
            if (!done) {
                filled[i] = 0;
                return false;
            }
            TakeControllerPortRead(types[i], step, buffers->Response, records[i]);
            return true;
        });
}

}  // namespace

uint8_t InternalGetDiskRaidInfo(uint8_t index, _CONTROLLER *record, bool handshake) {
    if (record == nullptr) return 0;
    char driveName[256];
    std::memcpy(driveName, record->DriveName, sizeof(driveName));
    driveName[sizeof(driveName) - 1] = '\0';
    const _XQInterfaceType interfaceType = GetInterfaceTypeFromControllerInfoTable(index);
    if (interfaceType == INTERFACE_NONE) return 0;
    const _CHANNEL channel = NamedChannel(driveName, false, handshake);
    const _CHANNEL *channels[1] = {&channel};
    uint8_t filled = 0;
    ReadControllerPorts(channels, &interfaceType, &record, 1, true, &filled);
    return filled;
}

int32_t XQGetControllerList(_CONTROLLER *list) {
    const LibraryLock libraryLock;
    if (RefuseNullArgument(list, "XQGetControllerList", "controllers")) return 0;
    const _XQChipType chipType = GetChipType();
    _CONTROLLER_INFO working[kControllerSlots];
    for (_CONTROLLER_INFO &slot : working) InitEmptyControllerInfoRecord(&slot);
    const bool firstInit = IsFirstInit();
    _DRIVE_PROBE_RECORD *drives = new (std::nothrow) _DRIVE_PROBE_RECORD[kProbeDrives]();
    _CHIP_REPORT *reports = new (std::nothrow) _CHIP_REPORT[kProbeDrives]();
    _CANDIDATE_DRIVE_LIST *candidates = new (std::nothrow) _CANDIDATE_DRIVE_LIST();
    const uint32_t pageSize = GetSystemPageSize();
    uint8_t *windows = MemoryAllocationAlignment(kProbeDrives * SectorWindow::kSize, pageSize);
    if (drives == nullptr || reports == nullptr || candidates == nullptr || windows == nullptr) {
        delete[] drives;
        delete[] reports;
        delete candidates;
        MemoryFree(windows);
        XQReport({.code = XQ_REASON_OUT_OF_MEMORY}, kLogError, "XQGetControllerList: out of memory");
        return 0;
    }
    XQLog(kLogInformation, "XQGetControllerList: looking for controllers of chip type %s (%d)", ChipTypeName(chipType),
          static_cast<int>(chipType));
    ForgetJournalFailure();
    if (firstInit) InitUserDefinedSetting();

    // The candidates are taken once, so that a disk appearing or going meanwhile cannot shift the
    // drive numbers under the probe pass.
    int driveCount = kProbeDrives;
    GetTotalDriveNum(&driveCount);
    if (driveCount > kProbeDrives) driveCount = kProbeDrives;
    GetCandidateDriveList(candidates);
    if (candidates->Count < static_cast<uint32_t>(driveCount)) driveCount = static_cast<int>(candidates->Count);
    for (int k = 0; k < driveCount; ++k)
        std::memcpy(drives[k].DriveName, candidates->Name[k], sizeof(candidates->Name[k]));
    uint8_t *window = MemoryAddressAlignment(windows, pageSize);
    for (int k = 0; k < kProbeDrives; ++k) drives[k].Window = window + k * SectorWindow::kSize;
    delete candidates;
    ProbeDrives(drives, driveCount, chipType);
    if (firstInit) ClearFirstInitFlag();

    const bool oneByOne = ProbesOneByOne();
    ReadChipReports(drives, reports, chipType, oneByOne);
    AssignSlots(drives, reports, working, chipType, oneByOne);
    ForgetLightsOfReassignedSlots(working);
    CopyWorkingTable(working);

    // The ports of every controller with a slot are read side by side, through the channel its probe
    // opened (a slot whose new controller refused its chip ID has no interface type and is read not at
    // all); then the channels of those read completely are closed, side by side as well.
    _CHANNEL slotChannels[kControllerSlots];
    const _CHANNEL *channels[kControllerSlots] = {};
    _XQInterfaceType types[kControllerSlots] = {};
    _CONTROLLER *records[kControllerSlots] = {};
    for (uint8_t i = 0; i < kControllerSlots; ++i) {
        if (working[i].UsedFlag == 0) continue;
        WriteControllerHeader(working[i], &list[i]);
        records[i] = &list[i];
        types[i] = GetInterfaceTypeFromControllerInfoTable(i);
        if (types[i] != INTERFACE_NONE && ChannelOfSlot(i, false, &slotChannels[i])) {
            for (int k = 0; k < kProbeDrives; ++k)
                if (working[i].DeviceHandle == &drives[k].Handle) slotChannels[i].Window = drives[k].Window;
            channels[i] = &slotChannels[i];
        }
    }
    uint8_t filled[kControllerSlots] = {};
    ReadControllerPorts(channels, types, records, kControllerSlots, oneByOne, filled);
    int count = 0;
    for (uint8_t i = 0; i < kControllerSlots; ++i) {
        if (working[i].UsedFlag == 0) continue;
        if (filled[i] != 0) {
            ++count;
            XQLog(kLogInformation, "controller on drive \"%s\" is controller %u (chip ID %u)", working[i].DriveName, i,
                  working[i].ChipID);
            continue;
        }
        // A slot without a drive name is one whose new controller refused its chip ID, reported above.
        if (working[i].DriveName[0] != '\0')
            XQReport({.code = XQ_REASON_CONTROLLER_LEFT_OUT, .drive = working[i].DriveName, .slot = i}, kLogWarning,
                     "controller on drive \"%s\" dropped from slot %u: its disk and RAID ports could "
                     "not be read completely",
                     working[i].DriveName, i);
        working[i].UsedFlag = 0;
        list[i].UsedFlag = 0;
        SetUsedFlagToControllerInfoTable(i, false);
        channels[i] = nullptr;
    }
    uint8_t closed[kControllerSlots] = {};
    if (oneByOne) {
        for (uint8_t i = 0; i < kControllerSlots; ++i) CloseHandshakeOnEach(&channels[i], 1, &closed[i]);
    } else {
        CloseHandshakeOnEach(channels, kControllerSlots, closed);
    }

    for (int k = 0; k < kProbeDrives; ++k) {
        UnlockDriveOf(&drives[k].Lock);
        if (drives[k].Opened) CloseDeviceHandle(&drives[k].Handle);
    }
    SetDeviceHandleToUserDefinedSetting(nullptr);
    for (uint8_t j = 0; j < kControllerSlots; ++j) SetDeviceHandleToControllerInfoTable(j, nullptr);
    delete[] drives;
    delete[] reports;
    MemoryFree(windows);
    XQLog(kLogInformation, "XQGetControllerList: %d controller%s of chip type %s (%d)", count, count == 1 ? "" : "s",
          ChipTypeName(chipType), static_cast<int>(chipType));
    return count;
}
