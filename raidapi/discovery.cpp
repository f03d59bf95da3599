#include "discovery.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "chip_commands.h"
#include "chip_table.h"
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
    XQReport({.code = XQ_REASON_NOT_A_WHOLE_DRIVE, .drive = drive.DriveName}, kLogInformation, "drive \"%s\" skipped: it is a partition, not a whole drive", drive.DriveName);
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
void RestoreProbedSector(_DRIVE_PROBE_RECORD &drive) {
    if (RestoreSectorOn(&drive.Channel, drive.Backup))
        DropJournalEntry(drive.DriveName, &drive.Journal);
    else
        XQReport({.code = XQ_REASON_SECTOR_NOT_RESTORED, .drive = drive.DriveName}, kLogError, "drive \"%s\": sector %" PRIu64 " could not be restored and still holds protocol bytes%s",
              drive.DriveName, drive.FreeSector,
              drive.Journal.Kept ? " (its journal entry stays, for the next discovery to put it back)" : "");
    UnlockDriveOf(&drive.Lock);
}

// First half of the probe pass for candidate k, which writes nothing: the drive is opened, its sector
// size and free sector found, its lock taken and its free sector backed up. True when the drive is
// ready for the handshake; a drive passed over keeps nothing that needs undoing but its open handle.
bool PrepareProbe(_DRIVE_PROBE_RECORD *drives, int k, _XQChipType chipType) {
    _DRIVE_PROBE_RECORD &drive = drives[k];
    // A drive number past the candidates names no drive; there is nothing to report about it.
    if (drive.DriveName[0] == '\0') return false;
    if (NamedEarlier(drives, k)) {
        XQReport({.code = XQ_REASON_SAME_DRIVE, .drive = drive.DriveName}, kLogInformation, "drive \"%s\" skipped: named again (drive %d)", drive.DriveName, k);
        return false;
    }
    ClearSystemError();
    if (!CreateDeviceHandle(drive.DriveName, &drive.Handle)) {
        XQReport({.code = XQ_REASON_CANNOT_OPEN, .drive = drive.DriveName, .systemError = LastSystemError()},
                 kLogWarning, "drive \"%s\" skipped: cannot be opened", drive.DriveName);
        return false;
    }
    drive.IdentityKnown = GetDriveIdentity(drive.Handle, &drive.Identity);
    if (SkippedAsPartition(drive)) return false;
    if (ReachedEarlier(drives, k)) {
        XQReport({.code = XQ_REASON_SAME_DRIVE, .drive = drive.DriveName}, kLogInformation, "drive \"%s\" skipped: it reaches the same drive as an earlier name",
              drive.DriveName);
        CloseDeviceHandle(&drive.Handle);
        return false;
    }
    drive.Opened = true;
    // The probe's own channel: the drive's handle, and the sector size, free sector and chip signature
    // as the probe finds them, with the retry settings of the user-defined setting.
    drive.Channel = _CHANNEL{drive.DriveName,
                             {&drive.Handle, 0, 0, 0, GetDiskAccessRetryCountFromUserDefinedSetting(),
                              GetDiskAccessRetryWaitTimeFromUserDefinedSetting()},
                             chipType,
                             false,
                             kControllerSlots};
    const char *sizeReason = nullptr;
    if (!ProbeSectorSizeOn(&drive.Channel, &drive.SectorSize, &sizeReason)) {
        XQReport({.code = XQ_REASON_SECTOR_SIZE, .drive = drive.DriveName}, kLogWarning, "drive \"%s\" skipped: sector size not probed (%s)", drive.DriveName, sizeReason);
        return false;
    }
    drive.Channel.Setting.SectorSize = drive.SectorSize;
    // A drive whose partition table offers no free sector (or cannot be read) is no place for a command
    // sector; nothing has been written to it yet, so it is simply passed over.
    if (!FindFreeSectorOn(&drive.Channel, &drive.FreeSector, drive.SectorSize)) {
        XQReport({.code = XQ_REASON_NO_FREE_SECTOR, .drive = drive.DriveName}, kLogWarning, "drive \"%s\" skipped: no free sector (its partition table leaves none, or cannot be "
              "read or trusted)", drive.DriveName);
        return false;
    }
    drive.Channel.Setting.FreeSector = drive.FreeSector;
    // The backup is taken under the lock as well: taken while another process's probe bytes are in the
    // sector, it would put them back over the owner's data afterwards.
    char reason[512];
    const int locked = LockDriveOf(drive.DriveName, drive.Handle, &drive.Lock, reason, sizeof(reason));
    if (locked != kDriveLockTaken) {
        XQReport({.code = locked == kDriveLockBusy ? XQ_REASON_HELD_BY_PROCESS : XQ_REASON_OTHER,
                  .drive = drive.DriveName,
                  .processId = drive.Lock.Holder},
                 locked == kDriveLockBusy ? kLogWarning : kLogError, "drive \"%s\" skipped: %s%s", drive.DriveName,
              locked == kDriveLockBusy ? "" : "not locked, so not probed: ", reason);
        if (locked != kDriveLockBusy) NoteJournalFailure(drive.DriveName, "was not locked", reason);
        return false;
    }
    // What a probe that died left in the sector is put back before the backup, which would take it for
    // the owner's data.
    _JOURNAL_REPLAY replay;
    if (!ReplayJournalOf(drive.DriveName, drive.Handle, drive.IdentityKnown, &drive.Identity, drive.SectorSize,
                         drive.FreeSector, nullptr, &replay, reason, sizeof(reason))) {
        XQReport({.code = XQ_REASON_JOURNAL, .drive = drive.DriveName}, kLogError, "drive \"%s\" skipped: its recovery journal cannot be replayed: %s", drive.DriveName, reason);
        UnlockDriveOf(&drive.Lock);
        return false;
    }
    if (!BackupSectorOn(&drive.Channel, drive.Backup)) {
        XQReport({.code = XQ_REASON_BACKUP_FAILED, .drive = drive.DriveName}, kLogWarning, "drive \"%s\" skipped: backup of sector %" PRIu64 " failed", drive.DriveName,
              drive.FreeSector);
        UnlockDriveOf(&drive.Lock);
        return false;
    }
    if (!GetVendorIDFromChipGeneralInfoTable(chipType, &drive.ChipSignature)) {
        XQReport({.code = XQ_REASON_UNSUPPORTED, .drive = drive.DriveName}, kLogWarning, "drive \"%s\" skipped: the selected chip type %s (%d) has no chip signature row",
              drive.DriveName, ChipTypeName(chipType), static_cast<int>(chipType));
        RestoreProbedSector(drive);
        return false;
    }
    drive.Channel.Setting.VendorID = drive.ChipSignature;
    if (!KeepJournalEntry(drive.DriveName, drive.IdentityKnown, &drive.Identity, drive.FreeSector, drive.SectorSize,
                          drive.ChipSignature, drive.Backup, &drive.Journal, reason, sizeof(reason))) {
        XQReport({.code = XQ_REASON_JOURNAL, .drive = drive.DriveName}, kLogError, "drive \"%s\" skipped: not journalled, so not probed: %s", drive.DriveName, reason);
        UnlockDriveOf(&drive.Lock);
        return false;
    }
    return true;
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
    for (int k = first; k < first + count; ++k) {
        _DRIVE_PROBE_RECORD &drive = drives[k];
        if (!drive.ReadyForHandshake) continue;
        if (opened[k - first] == 0) {
            RestoreProbedSector(drive);
            XQReport({.code = XQ_REASON_NOT_A_CONTROLLER, .drive = drive.DriveName}, kLogInformation, "drive \"%s\" skipped: no handshake answer (no controller of chip type %s (%d))",
                  drive.DriveName, ChipTypeName(chipType), static_cast<int>(chipType));
            continue;
        }
        drive.ControllerFound = true;
        _STATUS_SECTOR status;
        if (SetChipIDOn(&drive.Channel, 1, &status) != 0) {
            // Its free sector is the controller's channel now, not a disk's data.
            DropJournalEntry(drive.DriveName, &drive.Journal);
        } else {
            RestoreProbedSector(drive);
            XQReport({.code = XQ_REASON_CONTROLLER_LEFT_OUT, .drive = drive.DriveName}, kLogWarning, "drive \"%s\" skipped: it answered the handshake, but SetChipID 1 failed",
                  drive.DriveName);
        }
    }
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
            drives[k].ReadyForHandshake = PrepareProbe(drives, k, chipType);
            HandshakePrepared(drives, k, 1, chipType);
        }
        return;
    }
    for (int k = 0; k < driveCount; ++k) drives[k].ReadyForHandshake = PrepareProbe(drives, k, chipType);
    HandshakePrepared(drives, 0, driveCount, chipType);
}

// Reads what the controller reports about itself. A controller the assignment cannot use (no interface
// row, no answer, an excluded CHIP_SATA_C variant, a chip ID above 17) is not usable.
_CHIP_REPORT ReadChipReport(_DRIVE_PROBE_RECORD &drive, _XQChipType chipType) {
    _CHIP_REPORT report{};
    if (!GetInterfaceTypeFromChipGeneralInfoTable(chipType, &report.InterfaceType)) {
        XQReport({.code = XQ_REASON_UNSUPPORTED, .drive = drive.DriveName}, kLogWarning, "controller on drive \"%s\" left out: chip type %s (%d) has no interface type row",
              drive.DriveName, ChipTypeName(chipType), static_cast<int>(chipType));
        return report;
    }
    _CHIP_INFO chip;
    if (ReadChipInfoOn(&drive.Channel, &chip) == 0) {
        XQReport({.code = XQ_REASON_CONTROLLER_LEFT_OUT, .drive = drive.DriveName}, kLogWarning, "controller on drive \"%s\" left out: GetChipInfo failed", drive.DriveName);
        return report;
    }
    if (chipType == CHIP_SATA_C && (chip.ChipFlagWord & 0xE8u) == 0x08u) {
        XQReport({.code = XQ_REASON_UNSUPPORTED, .drive = drive.DriveName}, kLogWarning, "controller on drive \"%s\" left out: chip flag word 0x%04X marks a CHIP_SATA_C variant "
              "the library does not drive", drive.DriveName, chip.ChipFlagWord);
        return report;
    }
    report.ControllerNumber = chip.ControllerNumber;
    std::memcpy(report.SuperUserPassword, chip.SuperUserPassword, sizeof(chip.SuperUserPassword));
    report.AESPowerOnState = chip.AESPowerOnState == kAESPowerOnStateOn ? 1 : 0;
    report.ChipID = chip.ChipID;
    report.Usable = report.ChipID <= 17;
    if (report.ChipID > 17 || (report.ChipID >= 2 && report.ChipID <= 9))
        XQReport({.code = XQ_REASON_CONTROLLER_LEFT_OUT, .drive = drive.DriveName}, kLogWarning, "controller on drive \"%s\" left out: it reports chip ID %u, which names no slot "
              "(0 or 1: none yet, 10 to 17: slots 0 to 7)", drive.DriveName, report.ChipID);
    return report;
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
void AssignSlots(_DRIVE_PROBE_RECORD *drives, _CHIP_REPORT *reports, _CONTROLLER_INFO *working, _XQChipType chipType) {
    for (int k = 0; k < kProbeDrives; ++k) {
        if (!reports[k].Usable || reports[k].ChipID < 10) continue;
        const uint32_t s = reports[k].ChipID - 10u;
        if (s >= kControllerSlots) continue;
        if (working[s].UsedFlag != 0) {
            XQReport({.code = XQ_REASON_CONTROLLER_LEFT_OUT, .drive = drives[k].DriveName}, kLogWarning, "controller on drive \"%s\" left out: chip ID %u (slot %u) is held by the controller "
                  "on drive \"%s\"", drives[k].DriveName, reports[k].ChipID, s, working[s].DriveName);
            continue;
        }
        working[s].UsedFlag = 1;
        working[s].ChipID = reports[k].ChipID;
        FillWorkingSlot(working[s], drives[k], reports[k], chipType);
    }
    for (int k = 0; k < kProbeDrives; ++k) {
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
            XQReport({.code = XQ_REASON_CONTROLLER_LEFT_OUT, .drive = drives[k].DriveName}, kLogWarning, "controller on drive \"%s\" left out: no free slot (all %u are taken)",
                  drives[k].DriveName, kControllerSlots);
            continue;
        }
        working[taken].UsedFlag = 1;
        working[taken].ChipID = static_cast<uint16_t>(taken + 10);
        _STATUS_SECTOR status;
        if (SetChipIDOn(&drives[k].Channel, static_cast<uint16_t>(taken + 10), &status) == 0) {
            XQReport({.code = XQ_REASON_CONTROLLER_LEFT_OUT, .drive = drives[k].DriveName}, kLogWarning, "controller on drive \"%s\" left out: SetChipID %u for slot %u failed",
                  drives[k].DriveName, taken + 10, taken);
            continue;
        }
        FillWorkingSlot(working[taken], drives[k], reports[k], chipType);
    }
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

uint8_t InternalGetDiskRaidInfo(uint8_t index, _CONTROLLER *record, bool handshake) {
    if (record == nullptr) return 0;
    char driveName[256];
    std::memcpy(driveName, record->DriveName, sizeof(driveName));
    driveName[sizeof(driveName) - 1] = '\0';
    const _XQInterfaceType interfaceType = GetInterfaceTypeFromControllerInfoTable(index);
    if (interfaceType == INTERFACE_NONE) return 0;
    for (uint8_t p = 0; p < 5; ++p)
        if (InternalGetDiskInfo(p, &record->DiskPort[p], interfaceType, driveName, handshake) == 0) return 0;
    for (uint8_t r = 0; r < 5; ++r)
        if (InternalGetRaidInfo(r, &record->RAIDPort[r], interfaceType, driveName, handshake) == 0) return 0;
    return 1;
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
    if (drives == nullptr || reports == nullptr || candidates == nullptr) {
        delete[] drives;
        delete[] reports;
        delete candidates;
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
    delete candidates;
    ProbeDrives(drives, driveCount, chipType);
    if (firstInit) ClearFirstInitFlag();

    for (int k = 0; k < kProbeDrives; ++k)
        if (drives[k].ControllerFound) reports[k] = ReadChipReport(drives[k], chipType);
    AssignSlots(drives, reports, working, chipType);
    ForgetLightsOfReassignedSlots(working);
    CopyWorkingTable(working);

    int count = 0;
    for (uint8_t i = 0; i < kControllerSlots; ++i) {
        if (working[i].UsedFlag == 0) continue;
        WriteControllerHeader(working[i], &list[i]);
        if (InternalGetDiskRaidInfo(i, &list[i], false) != 0) {
            ++count;
            XQLog(kLogInformation, "controller on drive \"%s\" is controller %u (chip ID %u)", working[i].DriveName, i,
                  working[i].ChipID);
        } else {
            // A slot without a drive name is one whose new controller refused its chip ID, reported above.
            if (working[i].DriveName[0] != '\0')
                XQReport({.code = XQ_REASON_CONTROLLER_LEFT_OUT, .drive = working[i].DriveName, .slot = i}, kLogWarning, "controller on drive \"%s\" dropped from slot %u: its disk and RAID ports could "
                      "not be read completely", working[i].DriveName, i);
            working[i].UsedFlag = 0;
            list[i].UsedFlag = 0;
            SetUsedFlagToControllerInfoTable(i, false);
        }
        CloseHandshake(working[i].DriveName, false);
    }

    for (int k = 0; k < kProbeDrives; ++k) {
        UnlockDriveOf(&drives[k].Lock);
        if (drives[k].Opened) CloseDeviceHandle(&drives[k].Handle);
    }
    SetDeviceHandleToUserDefinedSetting(nullptr);
    for (uint8_t j = 0; j < kControllerSlots; ++j) SetDeviceHandleToControllerInfoTable(j, nullptr);
    delete[] drives;
    delete[] reports;
    XQLog(kLogInformation, "XQGetControllerList: %d controller%s of chip type %s (%d)", count, count == 1 ? "" : "s",
          ChipTypeName(chipType), static_cast<int>(chipType));
    return count;
}
