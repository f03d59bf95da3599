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
bool PrepareTransfer(const _CHANNEL *channel, uint64_t lba, uint32_t size, const void *buffer, XQDriveHandle **handle,
                     uint64_t *offset) {
    if (channel == nullptr || buffer == nullptr || size == 0 || lba > UINT64_MAX / size) return false;
    if (channel->Setting.DeviceHandle == nullptr) return false;
    *handle = channel->Setting.DeviceHandle;
    *offset = lba * size;
    return true;
}

// The page-aligned buffer a transfer of the channel goes through: the channel's own window or, for a
// channel without one (or a transfer larger than a window), one taken for the transfer alone.
class TransferBuffer {
public:
    TransferBuffer(const _CHANNEL *channel, uint32_t size) {
        if (channel->Window != nullptr && size <= SectorWindow::kSize) {
            m_Data = channel->Window;
            return;
        }
        const uint32_t page = GetSystemPageSize();
        m_Own = MemoryAllocationAlignment(size, page);
        m_Data = MemoryAddressAlignment(m_Own, page);
    }
    ~TransferBuffer() { MemoryFree(m_Own); }
    TransferBuffer(const TransferBuffer &) = delete;
    TransferBuffer &operator=(const TransferBuffer &) = delete;
    uint8_t *Data() const { return m_Data; }

private:
    uint8_t *m_Own = nullptr;
    uint8_t *m_Data = nullptr;
};

// One read whose outcome is told in full: false when the transfer could not be made or the host
// refused it; otherwise *moved says how much came, and the buffer receives it only when all of it did.
bool ReadSectorMoved(const _CHANNEL *channel, uint64_t lba, uint32_t size, uint8_t *buffer, uint32_t *moved) {
    *moved = 0;
    XQDriveHandle *handle = nullptr;
    uint64_t offset = 0;
    if (!PrepareTransfer(channel, lba, size, buffer, &handle, &offset)) return false;
    // Read aside first: a failed or short read must leave the caller's buffer as it was.
    const TransferBuffer transfer(channel, size);
    if (transfer.Data() == nullptr) return false;
    const XQ_PLATFORM *platform = CurrentPlatform();
    const bool answered = platform->Read(platform->Context, *handle, offset, transfer.Data(), size, moved);
    if (answered && *moved == size && buffer != transfer.Data()) std::memcpy(buffer, transfer.Data(), size);
    return answered;
}

}  // namespace

bool GetTransportSetting(const char *name, bool probe, _TRANSPORT_SETTING *setting) {
    if (setting == nullptr) return false;
    if (probe) {
        const _USER_DEFINE_SETTING &user = g_UserDefineSetting;
        *setting = {user.DeviceHandle,         user.VendorID,
                    user.SectorSize,           user.FreeSector,
                    user.DiskAccessRetryCount, user.DiskAccessRetryWaitTime};
        return true;
    }
    uint8_t index = GetControllerIndexByDriveName(name);
    if (index >= kControllerSlots) return false;
    const _CONTROLLER_INFO &slot = g_ControllerInfo[index];
    *setting = {slot.DeviceHandle,           slot.VendorID, slot.SectorSize, slot.FreeSector, slot.DiskAccessRetryCount,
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
    uint32_t count =
        platform->CandidateDriveNames(platform->Context, &list->Name[0][0], sizeof(list->Name[0]), kTotalDriveNum);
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
        XQReport({.code = XQ_REASON_BAD_ARGUMENT}, kLogError,
                 "XQSetCandidateDriveList: refused: %u names, at most %d are probed", count, kTotalDriveNum);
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
            XQReport({.code = XQ_REASON_BAD_ARGUMENT}, kLogError,
                     "XQSetCandidateDriveList: refused: name %u is longer than %u bytes", i, kMaxDriveNameLength);
            return 0;
        }
    }
    for (uint8_t i = 0; i < count; ++i) std::memcpy(g_CandidateDriveName[i], names[i], std::strlen(names[i]) + 1);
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

bool ChannelOf(const char *name, bool probe, _CHANNEL *channel) { return ChannelOf(name, probe, false, channel); }

bool ChannelOf(const char *name, bool probe, bool handshake, _CHANNEL *channel) {
    if (name == nullptr || channel == nullptr || !GetTransportSetting(name, probe, &channel->Setting)) return false;
    channel->DriveName = name;
    channel->ChipType = g_ChipType;
    channel->Handshake = handshake;
    channel->Slot = probe ? kControllerSlots : GetControllerIndexByDriveName(name);
    channel->Window = nullptr;
    return true;
}

bool ChannelOfSlot(uint8_t index, bool handshake, _CHANNEL *channel) {
    if (channel == nullptr || index >= kControllerSlots || g_ControllerInfo[index].UsedFlag == 0) return false;
    const _CONTROLLER_INFO &slot = g_ControllerInfo[index];
    *channel = _CHANNEL{slot.DriveName,
                        {slot.DeviceHandle, slot.VendorID, slot.SectorSize, slot.FreeSector, slot.DiskAccessRetryCount,
                         slot.DiskAccessRetryWaitTime},
                        g_ChipType,
                        handshake,
                        index,
                        nullptr};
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
    const TransferBuffer transfer(channel, size);
    if (transfer.Data() == nullptr) return false;
    if (buffer != transfer.Data()) std::memcpy(transfer.Data(), buffer, size);
    const XQ_PLATFORM *platform = CurrentPlatform();
    uint32_t moved = 0;
    return platform->Write(platform->Context, *handle, offset, transfer.Data(), size, &moved) && moved == size;
}

void TransferSectorsOn(_SECTOR_TRANSFER *transfers, size_t count) {
    if (transfers == nullptr || count == 0) return;
    const XQ_PLATFORM *platform = CurrentPlatform();
    bool together = count > 1 && platform->Transfers != nullptr;
    for (size_t i = 0; i < count && together; ++i) {
        const _SECTOR_TRANSFER &transfer = transfers[i];
        XQDriveHandle *handle = nullptr;
        uint64_t offset = 0;
        together = transfer.Channel != nullptr && transfer.Channel->Window != nullptr &&
                   transfer.Size <= SectorWindow::kSize &&
                   PrepareTransfer(transfer.Channel, transfer.LBA, transfer.Size, transfer.Buffer, &handle, &offset);
    }
    XQ_TRANSFER *set = together ? new (std::nothrow) XQ_TRANSFER[count] : nullptr;
    if (set == nullptr) {
        for (size_t i = 0; i < count; ++i) {
            _SECTOR_TRANSFER &transfer = transfers[i];
            transfer.Moved = 0;
            ClearSystemError();
            if (transfer.Write) {
                transfer.Done = WriteSectorOn(transfer.Channel, transfer.LBA, transfer.Size, transfer.Buffer);
                transfer.Answered = transfer.Done;
                if (transfer.Done) transfer.Moved = transfer.Size;
            } else {
                transfer.Answered =
                    ReadSectorMoved(transfer.Channel, transfer.LBA, transfer.Size, transfer.Buffer, &transfer.Moved);
                transfer.Done = transfer.Answered && transfer.Moved == transfer.Size;
            }
            transfer.SystemError = transfer.Done ? 0 : LastSystemError();
        }
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const _SECTOR_TRANSFER &transfer = transfers[i];
        uint8_t *window = transfer.Channel->Window;
        if (transfer.Write && transfer.Buffer != window) std::memcpy(window, transfer.Buffer, transfer.Size);
        set[i] = {*transfer.Channel->Setting.DeviceHandle,
                  transfer.LBA * transfer.Size,
                  window,
                  transfer.Size,
                  transfer.Write,
                  false,
                  0,
                  0};
    }
    platform->Transfers(platform->Context, set, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        _SECTOR_TRANSFER &transfer = transfers[i];
        transfer.Answered = set[i].Answered;
        transfer.Moved = set[i].Moved;
        transfer.SystemError = set[i].Answered ? 0 : set[i].Error;
        transfer.Done = set[i].Answered && set[i].Moved == transfer.Size;
        if (transfer.Done && !transfer.Write && transfer.Buffer != set[i].Buffer)
            std::memcpy(transfer.Buffer, set[i].Buffer, transfer.Size);
    }
    delete[] set;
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
    bool probed = false;
    ProbeSectorSizeOnEach(&channel, 1, sectorSize, reason, &probed);
    return probed;
}

void ProbeSectorSizeOnEach(const _CHANNEL *const *channels, size_t count, uint32_t *sectorSizes, const char **reasons,
                           bool *probed) {
    if (channels == nullptr || count == 0) return;
    for (size_t i = 0; i < count; ++i) {
        probed[i] = false;
        reasons[i] = "out of memory";
    }
    const uint32_t page = GetSystemPageSize();
    uint8_t *memory = count <= UINT32_MAX / SectorWindow::kSize
                          ? MemoryAllocationAlignment(static_cast<uint32_t>(count * SectorWindow::kSize), page)
                          : nullptr;
    _SECTOR_TRANSFER *transfers = memory != nullptr ? new (std::nothrow) _SECTOR_TRANSFER[count] : nullptr;
    size_t *who = transfers != nullptr ? new (std::nothrow) size_t[count] : nullptr;
    if (who == nullptr) {
        delete[] transfers;
        MemoryFree(memory);
        return;
    }
    uint8_t *sectors = MemoryAddressAlignment(memory, page);
    // 512 first: a drive with 4096-byte sectors refuses a 512-byte uncached read, one with 512-byte
    // sectors accepts both. A read that is taken but moves less than asked is neither: a drive that
    // cannot give its first sector whole is not one to write protocol sectors to. Only the drives that
    // refused the 512-byte read outright are asked for 4096 bytes.
    bool failed = false;
    size_t asked = 0;
    for (size_t i = 0; i < count; ++i) {
        if (channels[i] == nullptr) continue;
        transfers[asked] = {channels[i], 0, 512, sectors + asked * SectorWindow::kSize, false, false, false, 0, 0};
        who[asked++] = i;
    }
    TransferSectorsOn(transfers, asked);
    size_t refused = 0;
    for (size_t t = 0; t < asked; ++t) {
        const size_t i = who[t];
        if (transfers[t].Done) {
            sectorSizes[i] = 512;
            probed[i] = true;
        } else if (transfers[t].Answered) {
            reasons[i] = "a 512-byte read of sector 0 came back short";
            failed = true;
        } else {
            std::memset(transfers[t].Buffer, 0, SectorWindow::kSize);
            transfers[refused] = {channels[i], 0, 4096, transfers[t].Buffer, false, false, false, 0, 0};
            who[refused++] = i;
        }
    }
    TransferSectorsOn(transfers, refused);
    for (size_t t = 0; t < refused; ++t) {
        const size_t i = who[t];
        if (transfers[t].Done) {
            sectorSizes[i] = 4096;
            probed[i] = true;
        } else {
            reasons[i] = "sector 0 reads neither as 512 nor as 4096 bytes";
            failed = true;
        }
    }
    // A drive whose probe failed is given a pause before it is passed over.
    if (failed) SleepInMilliSecond(1);
    delete[] who;
    delete[] transfers;
    MemoryFree(memory);
}
