// The controller information table (one slot per discovered controller, indexed by controller index),
// the user-defined setting that stands in for a slot while discovery probes a drive, and the library's
// initialisation.
#pragma once

#include <cstdint>

#include "platform.h"
#include <xqraidapi.h>

inline constexpr uint8_t kControllerSlots = 8;
inline constexpr uint8_t kNoController = 255;
// Every controller has five disk ports and five RAID ports.
inline constexpr uint8_t kDiskPortCount = 5;
inline constexpr uint8_t kRAIDPortCount = 5;
inline constexpr uint32_t kMaxSectorSize = 4096;
inline constexpr uint64_t kLowestFreeSector = 33;

struct _CONTROLLER_INFO {
    uint8_t UsedFlag;
    uint8_t ConfigRAIDFlag;
    char DriveName[256];
    uint8_t ParentControllerIndex;
    uint8_t SuperUserPassword[8];
    uint8_t AESPowerOnState;
    uint16_t ChipID;
    uint32_t VendorID;
    uint32_t ControllerNumber;
    uint32_t SectorSize;
    uint64_t FreeSector;
    uint32_t DiskAccessRetryCount;
    uint32_t DiskAccessRetryWaitTime;
    _XQInterfaceType InterfaceType;
    // Points to the drive handle variable of the API call working with the controller; a slot never
    // owns an open drive.
    XQDriveHandle *DeviceHandle;
};

struct _USER_DEFINE_SETTING {
    XQDriveHandle *DeviceHandle;
    uint32_t VendorID;
    uint32_t SectorSize;
    uint64_t FreeSector;
    uint32_t DiskAccessRetryCount;
    uint32_t DiskAccessRetryWaitTime;
};

XQRAIDAPI extern _CONTROLLER_INFO g_ControllerInfo[kControllerSlots];
XQRAIDAPI extern _USER_DEFINE_SETTING g_UserDefineSetting;
XQRAIDAPI extern uint8_t g_FirstInit;

// Sets a record to what a slot holds when nothing is known of it (discovery's working slots): used flag,
// config-RAID flag, chip ID, vendor ID, password and AES state 0, no drive name, parent index 255,
// controller number 0xFFFFFFFF, sector size 512, free sector 33, retry count and wait 1,
// INTERFACE_NONE, no device handle reference.
XQRAIDAPI void InitEmptyControllerInfoRecord(_CONTROLLER_INFO *record);
// The same with the slot's own chip ID, slot + 10: the defaults of the table's initialisation.
XQRAIDAPI void InitControllerInfoRecord(_CONTROLLER_INFO *record, uint8_t slot);
XQRAIDAPI void InitControllerInfoTable();
XQRAIDAPI void InitUserDefinedSetting();
XQRAIDAPI bool IsFirstInit();
XQRAIDAPI void ClearFirstInitFlag();

// First used slot whose drive name equals name (over at most 256 bytes); 255 when there is none.
XQRAIDAPI uint8_t GetControllerIndexByDriveName(const char *name);

// Slot accessors. An index of 8 or above reads as the empty slot of InitEmptyControllerInfoRecord (no
// name, no password, no handle) and changes nothing.
XQRAIDAPI bool GetUsedFlagFromControllerInfoTable(uint8_t index);
XQRAIDAPI void SetUsedFlagToControllerInfoTable(uint8_t index, bool used);
XQRAIDAPI bool GetConfigRAIDFlagFromControllerInfoTable(uint8_t index);
XQRAIDAPI void SetConfigRAIDFlagToControllerInfoTable(uint8_t index, bool flag);
XQRAIDAPI bool GetDriveNameFromControllerInfoTable(uint8_t index, char *name);
XQRAIDAPI bool SetDriveNameToControllerInfoTable(uint8_t index, const char *name);
XQRAIDAPI bool GetSuperUserPasswordFromControllerInfoTable(uint8_t index, uint8_t *password);
XQRAIDAPI bool SetSuperUserPasswordToControllerInfoTable(uint8_t index, const uint8_t *password);
XQRAIDAPI uint8_t GetParentControllerIndexFromControllerInfoTable(uint8_t index);
XQRAIDAPI void SetParentControllerIndexToControllerInfoTable(uint8_t index, uint8_t parent);
XQRAIDAPI uint8_t GetAESPowerOnStateFromControllerInfoTable(uint8_t index);
XQRAIDAPI void SetAESPowerOnStateToControllerInfoTable(uint8_t index, uint8_t state);
XQRAIDAPI uint16_t GetChipIDFromControllerInfoTable(uint8_t index);
XQRAIDAPI void SetChipIDToControllerInfoTable(uint8_t index, uint16_t chipID);
XQRAIDAPI uint32_t GetVendorIDFromControllerInfoTable(uint8_t index);
XQRAIDAPI void SetVendorIDToControllerInfoTable(uint8_t index, uint32_t vendorID);
XQRAIDAPI uint32_t GetControllerNumberFromControllerInfoTable(uint8_t index);
XQRAIDAPI void SetControllerNumberToControllerInfoTable(uint8_t index, uint32_t number);
XQRAIDAPI uint32_t GetSectorSizeFromControllerInfoTable(uint8_t index);
XQRAIDAPI void SetSectorSizeToControllerInfoTable(uint8_t index, uint32_t sectorSize);
XQRAIDAPI uint64_t GetFreeSectorFromControllerInfoTable(uint8_t index);
XQRAIDAPI void SetFreeSectorToControllerInfoTable(uint8_t index, uint64_t freeSector);
XQRAIDAPI uint32_t GetDiskAccessRetryCountFromControllerInfoTable(uint8_t index);
XQRAIDAPI void SetDiskAccessRetryCountToControllerInfoTable(uint8_t index, uint32_t count);
XQRAIDAPI uint32_t GetDiskAccessRetryWaitTimeFromControllerInfoTable(uint8_t index);
XQRAIDAPI void SetDiskAccessRetryWaitTimeToControllerInfoTable(uint8_t index, uint32_t milliseconds);
XQRAIDAPI _XQInterfaceType GetInterfaceTypeFromControllerInfoTable(uint8_t index);
XQRAIDAPI void SetInterfaceTypeToControllerInfoTable(uint8_t index, _XQInterfaceType interfaceType);
XQRAIDAPI void GetDeviceHandleFromControllerInfoTable(uint8_t index, XQDriveHandle *handle);
XQRAIDAPI void SetDeviceHandleToControllerInfoTable(uint8_t index, XQDriveHandle *handle);

// User-defined setting accessors.
XQRAIDAPI uint32_t GetVendorIDFromUserDefinedSetting();
XQRAIDAPI void SetVendorIDToUserDefinedSetting(uint32_t vendorID);
XQRAIDAPI uint32_t GetSectorSizeFromUserDefinedSetting();
XQRAIDAPI void SetSectorSizeToUserDefinedSetting(uint32_t sectorSize);
XQRAIDAPI uint64_t GetFreeSectorFromUserDefinedSetting();
XQRAIDAPI void SetFreeSectorToUserDefinedSetting(uint64_t freeSector);
XQRAIDAPI uint32_t GetDiskAccessRetryCountFromUserDefinedSetting();
XQRAIDAPI void SetDiskAccessRetryCountToUserDefinedSetting(uint32_t count);
XQRAIDAPI uint32_t GetDiskAccessRetryWaitTimeFromUserDefinedSetting();
XQRAIDAPI void SetDiskAccessRetryWaitTimeToUserDefinedSetting(uint32_t milliseconds);
XQRAIDAPI void GetDeviceHandleFromUserDefinedSetting(XQDriveHandle *handle);
XQRAIDAPI void SetDeviceHandleToUserDefinedSetting(XQDriveHandle *handle);
