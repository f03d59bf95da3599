#include "drive_access.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "chip_table.h"
#include "codehelp.h"
#include "controller_table.h"
#include "library_lock.h"
#include "log.h"

namespace {

// The caller's narrowing of discovery (XQSetCandidateDriveList). Kept as fixed copies so that setting
// it cannot fail half-way and a caller's strings need not outlive the call.
char g_CandidateDriveName[kTotalDriveNum][kMaxDriveNameLength + 1];
uint8_t g_CandidateDriveCount = 0;

// The drive handle and byte offset of a one-sector transfer; false when the transfer cannot be made:
// bad arguments, no handle to go through, or an offset that does not fit in 64 bits.
bool PrepareTransfer(const _CHANNEL *channel, uint64_t lba, uint32_t size, const void *buffer,
                     XQDriveHandle **handle, uint64_t *offset) {
    if (channel == nullptr || buffer == nullptr || size == 0 || lba > UINT64_MAX / size) return false;
    if (channel->Setting.DeviceHandle == nullptr) return false;
    *handle = channel->Setting.DeviceHandle;
    *offset = lba * size;
    return true;
}

// One read whose outcome is told in full: false when the transfer could not be made or the host
// refused it; otherwise *moved says how much came, and the buffer receives it only when all of it did.
bool ReadSectorMoved(const _CHANNEL *channel, uint64_t lba, uint32_t size, uint8_t *buffer, uint32_t *moved) {
    *moved = 0;
    XQDriveHandle *handle = nullptr;
    uint64_t offset = 0;
    if (!PrepareTransfer(channel, lba, size, buffer, &handle, &offset)) return false;
    // Read aside first: a failed or short read must leave the caller's buffer as it was.
    uint8_t *transfer = new (std::nothrow) uint8_t[size];
    if (transfer == nullptr) return false;
    const XQ_PLATFORM *platform = CurrentPlatform();
    const bool answered = platform->Read(platform->Context, *handle, offset, transfer, size, moved);
    if (answered && *moved == size) std::memcpy(buffer, transfer, size);
    delete[] transfer;
    return answered;
}

}  // namespace

bool GetTransportSetting(const char *name, bool probe, _TRANSPORT_SETTING *setting) {
    if (setting == nullptr) return false;
    if (probe) {
        const _USER_DEFINE_SETTING &user = g_UserDefineSetting;
        *setting = {user.DeviceHandle, user.VendorID, user.SectorSize, user.FreeSector, user.DiskAccessRetryCount,
                    user.DiskAccessRetryWaitTime};
        return true;
    }
    uint8_t index = GetControllerIndexByDriveName(name);
    if (index >= kControllerSlots) return false;
    const _CONTROLLER_INFO &slot = g_ControllerInfo[index];
    *setting = {slot.DeviceHandle, slot.VendorID, slot.SectorSize, slot.FreeSector, slot.DiskAccessRetryCount,
                slot.DiskAccessRetryWaitTime};
    return true;
}

bool GetTotalDriveNum(int *count) {
    if (count == nullptr) return false;
    *count = kTotalDriveNum;
    return true;
}

bool CandidateDrivesNarrowed() { return g_CandidateDriveCount != 0; }

bool GetCandidateDriveList(_CANDIDATE_DRIVE_LIST *list) {
    if (list == nullptr) return false;
    list->Count = 0;
    if (g_CandidateDriveCount != 0) {
        for (uint8_t i = 0; i < g_CandidateDriveCount; ++i)
            std::memcpy(list->Name[i], g_CandidateDriveName[i], std::strlen(g_CandidateDriveName[i]) + 1);
        list->Count = g_CandidateDriveCount;
        return true;
    }
    const XQ_PLATFORM *platform = CurrentPlatform();
    uint32_t count = platform->CandidateDriveNames(platform->Context, &list->Name[0][0], sizeof(list->Name[0]),
                                                   kTotalDriveNum);
    list->Count = count < static_cast<uint32_t>(kTotalDriveNum) ? count : kTotalDriveNum;
    for (uint32_t i = 0; i < list->Count; ++i) list->Name[i][kMaxDriveNameLength] = '\0';
    return true;
}

bool GetDriveNameFromOS(char *name, int driveNumber) {
    if (name == nullptr) return false;
    name[0] = '\0';
    if (driveNumber < 0 || driveNumber >= kTotalDriveNum) return false;
    _CANDIDATE_DRIVE_LIST *list = new (std::nothrow) _CANDIDATE_DRIVE_LIST;
    if (list == nullptr) return false;
    bool named = GetCandidateDriveList(list) && static_cast<uint32_t>(driveNumber) < list->Count &&
                 list->Name[driveNumber][0] != '\0';
    if (named) std::memcpy(name, list->Name[driveNumber], std::strlen(list->Name[driveNumber]) + 1);
    delete list;
    return named;
}

uint8_t XQSetCandidateDriveList(const char *const *names, uint8_t count) {
    const LibraryLock libraryLock;
    if (count == 0) {
        g_CandidateDriveCount = 0;
        return 1;
    }
    if (RefuseNullArgument(names, "XQSetCandidateDriveList", "names")) return 0;
    if (count > kTotalDriveNum) {
        XQReport({.code = XQ_REASON_BAD_ARGUMENT}, kLogError, "XQSetCandidateDriveList: refused: %u names, at most %d are probed", count, kTotalDriveNum);
        return 0;
    }
    // Every name is checked before anything is stored: a refused list leaves the previous one intact.
    for (uint8_t i = 0; i < count; ++i) {
        if (names[i] == nullptr || names[i][0] == '\0') {
            XQReport({.code = XQ_REASON_BAD_ARGUMENT}, kLogError, "XQSetCandidateDriveList: refused: name %u is %s", i,
                  names[i] == nullptr ? "a null pointer" : "empty");
            return 0;
        }
        if (strnlen(names[i], kMaxDriveNameLength + 1) > kMaxDriveNameLength) {
            XQReport({.code = XQ_REASON_BAD_ARGUMENT}, kLogError, "XQSetCandidateDriveList: refused: name %u is longer than %u bytes", i,
                  kMaxDriveNameLength);
            return 0;
        }
    }
    for (uint8_t i = 0; i < count; ++i)
        std::memcpy(g_CandidateDriveName[i], names[i], std::strlen(names[i]) + 1);
    g_CandidateDriveCount = count;
    return 1;
}

bool CreateDeviceHandle(const char *name, XQDriveHandle *handle) {
    if (name == nullptr || handle == nullptr) return false;
    const XQ_PLATFORM *platform = CurrentPlatform();
    XQDriveHandle opened = 0;
    if (!platform->Open(platform->Context, name, &opened)) return false;
    *handle = opened;
    return true;
}

void CloseDeviceHandle(XQDriveHandle *handle) {
    if (handle == nullptr) return;
    const XQ_PLATFORM *platform = CurrentPlatform();
    platform->Close(platform->Context, *handle);
}

bool ChannelOf(const char *name, bool probe, _CHANNEL *channel) {
    return ChannelOf(name, probe, false, channel);
}

bool ChannelOf(const char *name, bool probe, bool handshake, _CHANNEL *channel) {
    if (name == nullptr || channel == nullptr || !GetTransportSetting(name, probe, &channel->Setting)) return false;
    channel->DriveName = name;
    channel->ChipType = g_ChipType;
    channel->Handshake = handshake;
    channel->Slot = probe ? kControllerSlots : GetControllerIndexByDriveName(name);
    return true;
}

_CHANNEL NamedChannel(const char *name, bool probe, bool handshake) {
    _CHANNEL channel{};
    if (!ChannelOf(name, probe, handshake, &channel)) {
        channel = _CHANNEL{};
        channel.DriveName = name != nullptr ? name : "";
        channel.ChipType = g_ChipType;
        channel.Handshake = handshake;
        channel.Slot = kNoController;
    }
    return channel;
}

bool ReadSectorOn(const _CHANNEL *channel, uint64_t lba, uint32_t size, uint8_t *buffer) {
    uint32_t moved = 0;
    return ReadSectorMoved(channel, lba, size, buffer, &moved) && moved == size;
}

bool WriteSectorOn(const _CHANNEL *channel, uint64_t lba, uint32_t size, const uint8_t *buffer) {
    XQDriveHandle *handle = nullptr;
    uint64_t offset = 0;
    if (!PrepareTransfer(channel, lba, size, buffer, &handle, &offset)) return false;
    uint8_t *transfer = new (std::nothrow) uint8_t[size];
    if (transfer == nullptr) return false;
    std::memcpy(transfer, buffer, size);
    const XQ_PLATFORM *platform = CurrentPlatform();
    uint32_t moved = 0;
    bool ok = platform->Write(platform->Context, *handle, offset, transfer, size, &moved) && moved == size;
    delete[] transfer;
    return ok;
}

bool PhyDiskReadSector_win(const char *name, uint64_t lba, uint32_t size, uint8_t *buffer, bool probe) {
    _CHANNEL channel;
    return ChannelOf(name, probe, &channel) && ReadSectorOn(&channel, lba, size, buffer);
}

bool PhyDiskWriteSector_win(const char *name, uint64_t lba, uint32_t size, const uint8_t *buffer, bool probe) {
    _CHANNEL channel;
    return ChannelOf(name, probe, &channel) && WriteSectorOn(&channel, lba, size, buffer);
}

bool GetSectorSizeByReadSector(const char *name, uint32_t *sectorSize) {
    const char *reason = nullptr;
    return ProbeSectorSize(name, sectorSize, &reason);
}

bool ProbeSectorSize(const char *name, uint32_t *sectorSize, const char **reason) {
    if (reason == nullptr) return false;
    *reason = "no drive name or no place for the size";
    _CHANNEL channel;
    if (name == nullptr || !ChannelOf(name, true, &channel)) return false;
    return ProbeSectorSizeOn(&channel, sectorSize, reason);
}

bool ProbeSectorSizeOn(const _CHANNEL *channel, uint32_t *sectorSize, const char **reason) {
    if (reason == nullptr) return false;
    *reason = "no drive name or no place for the size";
    if (channel == nullptr || sectorSize == nullptr) return false;
    SectorWindow window(g_SystemPageSize);
    *reason = "out of memory";
    if (window.Data() == nullptr) return false;
    // 512 first: a drive with 4096-byte sectors refuses a 512-byte uncached read, one with 512-byte
    // sectors accepts both. A read that is taken but moves less than asked is neither: a drive that
    // cannot give its first sector whole is not one to write protocol sectors to.
    uint32_t moved = 0;
    if (ReadSectorMoved(channel, 0, 512, window.Data(), &moved)) {
        if (moved == 512) {
            *sectorSize = 512;
            return true;
        }
        *reason = "a 512-byte read of sector 0 came back short";
        SleepInMilliSecond(1);
        return false;
    }
    std::memset(window.Data(), 0, SectorWindow::kSize);
    if (ReadSectorOn(channel, 0, 4096, window.Data())) {
        *sectorSize = 4096;
        return true;
    }
    *reason = "sector 0 reads neither as 512 nor as 4096 bytes";
    SleepInMilliSecond(1);
    return false;
}
