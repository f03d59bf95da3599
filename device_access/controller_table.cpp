#include "controller_table.h"

#include <cstring>

#include "chip_table.h"
#include "codehelp.h"

_CONTROLLER_INFO g_ControllerInfo[kControllerSlots];
_USER_DEFINE_SETTING g_UserDefineSetting;
// Starts at 1 and is only cleared here, so IsFirstInit stays true until ClearFirstInitFlag is
// called.
uint8_t g_FirstInit = 1;

namespace {
// What a slot holds when nothing is known of it: discovery's working slots start from it, and the
// accessors read it for an index past the table, so that no caller mistakes such an index for slot 0's
// parent or a controller numbered 0.
constexpr _CONTROLLER_INFO kEmptySlot = {
    0, 0, {}, kNoController, {}, 0, 0, 0, 0xFFFFFFFFu, 512, kLowestFreeSector, 1, 1, INTERFACE_NONE, nullptr,
};
}  // namespace

// Leaves ChipID at the empty slot's value, unlike InitControllerInfoRecord, which numbers it by
// slot.
void InitEmptyControllerInfoRecord(_CONTROLLER_INFO *record) { *record = kEmptySlot; }

void InitControllerInfoRecord(_CONTROLLER_INFO *record, uint8_t slot) {
    *record = kEmptySlot;
    // Gives each slot a distinct starting value: slot 0 gets 10 and slot 3 gets 13.
    record->ChipID = static_cast<uint16_t>(slot + 10);
}

void InitControllerInfoTable() {
    // The counter is a uint8_t, so kControllerSlots must not exceed 255; at 256 it would wrap to 0
    // and the loop would not end.
    for (uint8_t slot = 0; slot < kControllerSlots; ++slot) InitControllerInfoRecord(&g_ControllerInfo[slot], slot);
}

void InitUserDefinedSetting() {
    // Only the pointer is dropped; the handle it pointed to is neither closed nor freed.
    g_UserDefineSetting.DeviceHandle = nullptr;
    g_UserDefineSetting.VendorID = 0;
    g_UserDefineSetting.SectorSize = 512;
    g_UserDefineSetting.FreeSector = kLowestFreeSector;
    g_UserDefineSetting.DiskAccessRetryCount = 1;
    g_UserDefineSetting.DiskAccessRetryWaitTime = 1;
}

bool IsFirstInit() { return g_FirstInit != 0; }
void ClearFirstInitFlag() { g_FirstInit = 0; }

uint8_t GetControllerIndexByDriveName(const char *name) {
    if (name == nullptr) return kNoController;
    for (uint8_t slot = 0; slot < kControllerSlots; ++slot) {
        // Unused slots are skipped even if an old name remains in them. The comparison is
        // case-sensitive and includes the terminator, so "sda" does not match "sda1". If two slots
        // carry the same name, the lower one wins.
        if (g_ControllerInfo[slot].UsedFlag != 0 && std::strncmp(g_ControllerInfo[slot].DriveName, name, 256) == 0)
            return slot;
    }
    return kNoController;
}

namespace {
inline bool InRange(uint8_t index) { return index < kControllerSlots; }
// The slot a getter reads: the table's, or the empty slot for an index past the table.
inline const _CONTROLLER_INFO &SlotToRead(uint8_t index) {
    return InRange(index) ? g_ControllerInfo[index] : kEmptySlot;
}
}  // namespace

#define XQ_SLOT_FIELD(Field, Type, Member)                                                                          \
    Type Get##Field##FromControllerInfoTable(uint8_t index) { return static_cast<Type>(SlotToRead(index).Member); } \
    void Set##Field##ToControllerInfoTable(uint8_t index, Type value) {                                             \
        if (InRange(index)) g_ControllerInfo[index].Member = value;                                                 \
    }

// Expands to GetParentControllerIndexFromControllerInfoTable and
// SetParentControllerIndexToControllerInfoTable; the lines after it follow the same naming, so a
// text search for a full name will not find its definition.
XQ_SLOT_FIELD(ParentControllerIndex, uint8_t, ParentControllerIndex)
XQ_SLOT_FIELD(AESPowerOnState, uint8_t, AESPowerOnState)
XQ_SLOT_FIELD(ChipID, uint16_t, ChipID)
XQ_SLOT_FIELD(VendorID, uint32_t, VendorID)
XQ_SLOT_FIELD(ControllerNumber, uint32_t, ControllerNumber)
XQ_SLOT_FIELD(DiskAccessRetryCount, uint32_t, DiskAccessRetryCount)
XQ_SLOT_FIELD(DiskAccessRetryWaitTime, uint32_t, DiskAccessRetryWaitTime)
XQ_SLOT_FIELD(InterfaceType, _XQInterfaceType, InterfaceType)
#undef XQ_SLOT_FIELD

bool GetUsedFlagFromControllerInfoTable(uint8_t index) {
    // An index past the table reads as unused, so callers can pass the result of a failed search.
    return InRange(index) && g_ControllerInfo[index].UsedFlag != 0;
}
void SetUsedFlagToControllerInfoTable(uint8_t index, bool used) {
    if (InRange(index)) g_ControllerInfo[index].UsedFlag = used ? 1 : 0;
}

bool GetConfigRAIDFlagFromControllerInfoTable(uint8_t index) {
    return InRange(index) && g_ControllerInfo[index].ConfigRAIDFlag != 0;
}
void SetConfigRAIDFlagToControllerInfoTable(uint8_t index, bool flag) {
    if (InRange(index)) g_ControllerInfo[index].ConfigRAIDFlag = flag ? 1 : 0;
}

bool GetDriveNameFromControllerInfoTable(uint8_t index, char *name) {
    // A slot without a name counts as a failure, and name is then left unwritten.
    if (!InRange(index) || name == nullptr || g_ControllerInfo[index].DriveName[0] == '\0') return false;
    const char *stored = g_ControllerInfo[index].DriveName;
    // The length is bounded by the field, so the copy cannot run past it. The caller's buffer must
    // be as large as DriveName to take the longest name.
    std::memcpy(name, stored, strnlen(stored, sizeof(g_ControllerInfo[index].DriveName) - 1) + 1);
    return true;
}

bool SetDriveNameToControllerInfoTable(uint8_t index, const char *name) {
    if (!InRange(index) || name == nullptr || name[0] == '\0') return false;
    // Names that do not fit with their terminator are refused rather than cut: a cut name would
    // address another drive.
    size_t length = strnlen(name, sizeof(g_ControllerInfo[index].DriveName));
    // strnlen returns the full field size when it meets no terminator within it, so the longest
    // name accepted is one byte shorter than the field.
    if (length >= sizeof(g_ControllerInfo[index].DriveName)) return false;
    std::memcpy(g_ControllerInfo[index].DriveName, name, length + 1);
    return true;
}

bool GetSuperUserPasswordFromControllerInfoTable(uint8_t index, uint8_t *password) {
    if (!InRange(index) || password == nullptr) return false;
    // Copies exactly 8 raw bytes and adds no terminator, so the result must not be treated as a
    // string.
    std::memcpy(password, g_ControllerInfo[index].SuperUserPassword, 8);
    return true;
}

bool SetSuperUserPasswordToControllerInfoTable(uint8_t index, const uint8_t *password) {
    if (!InRange(index) || password == nullptr) return false;
    std::memcpy(g_ControllerInfo[index].SuperUserPassword, password, 8);
    return true;
}

uint32_t GetSectorSizeFromControllerInfoTable(uint8_t index) { return SlotToRead(index).SectorSize; }
// An oversized value leaves the previous size in place without telling the caller. Smaller
// unsupported sizes are stored, and the exchange code rejects them later.
void SetSectorSizeToControllerInfoTable(uint8_t index, uint32_t sectorSize) {
    // Every sector buffer of the transport holds 4096 bytes; a larger size is never stored.
    if (InRange(index) && sectorSize <= kMaxSectorSize) g_ControllerInfo[index].SectorSize = sectorSize;
}

uint64_t GetFreeSectorFromControllerInfoTable(uint8_t index) { return SlotToRead(index).FreeSector; }
void SetFreeSectorToControllerInfoTable(uint8_t index, uint64_t freeSector) {
    if (InRange(index))
        g_ControllerInfo[index].FreeSector = freeSector < kLowestFreeSector ? kLowestFreeSector : freeSector;
}

void GetDeviceHandleFromControllerInfoTable(uint8_t index, XQDriveHandle *handle) {
    // The handle is left untouched when the slot has none, so callers should set it to a known
    // value first.
    if (!InRange(index) || handle == nullptr || g_ControllerInfo[index].DeviceHandle == nullptr) return;
    *handle = *g_ControllerInfo[index].DeviceHandle;
}
void SetDeviceHandleToControllerInfoTable(uint8_t index, XQDriveHandle *handle) {
    // Stores the pointer, not a copy, so the handle must outlive its use in the slot. Null
    // detaches it without closing anything.
    if (InRange(index)) g_ControllerInfo[index].DeviceHandle = handle;
}

uint32_t GetVendorIDFromUserDefinedSetting() { return g_UserDefineSetting.VendorID; }
void SetVendorIDToUserDefinedSetting(uint32_t vendorID) { g_UserDefineSetting.VendorID = vendorID; }
uint32_t GetSectorSizeFromUserDefinedSetting() { return g_UserDefineSetting.SectorSize; }
void SetSectorSizeToUserDefinedSetting(uint32_t sectorSize) {
    // Same limit as for the slots: a size above the maximum is ignored and the old one stays.
    if (sectorSize <= kMaxSectorSize) g_UserDefineSetting.SectorSize = sectorSize;
}
uint64_t GetFreeSectorFromUserDefinedSetting() { return g_UserDefineSetting.FreeSector; }
void SetFreeSectorToUserDefinedSetting(uint64_t freeSector) {
    // Raised to the lowest free sector in the same way as a slot's value.
    g_UserDefineSetting.FreeSector = freeSector < kLowestFreeSector ? kLowestFreeSector : freeSector;
}
uint32_t GetDiskAccessRetryCountFromUserDefinedSetting() { return g_UserDefineSetting.DiskAccessRetryCount; }
void SetDiskAccessRetryCountToUserDefinedSetting(uint32_t count) { g_UserDefineSetting.DiskAccessRetryCount = count; }
uint32_t GetDiskAccessRetryWaitTimeFromUserDefinedSetting() { return g_UserDefineSetting.DiskAccessRetryWaitTime; }
void SetDiskAccessRetryWaitTimeToUserDefinedSetting(uint32_t milliseconds) {
    g_UserDefineSetting.DiskAccessRetryWaitTime = milliseconds;
}
void GetDeviceHandleFromUserDefinedSetting(XQDriveHandle *handle) {
    // Copies the handle's value only if one is set; otherwise the caller's variable keeps what it
    // held.
    if (handle != nullptr && g_UserDefineSetting.DeviceHandle != nullptr) *handle = *g_UserDefineSetting.DeviceHandle;
}
// Keeps the caller's pointer, which must stay valid until it is replaced or cleared with null.
void SetDeviceHandleToUserDefinedSetting(XQDriveHandle *handle) { g_UserDefineSetting.DeviceHandle = handle; }
