#include "api_frame.h"

#include "chip_commands.h"
#include "controller_table.h"
#include "drive_access.h"
#include "log.h"

bool RefuseControllerIndex(uint8_t index, const char *operation) {
    if (index < kControllerSlots) return false;
    XQReport({.code = XQ_REASON_BAD_ARGUMENT}, kLogError, "%s: refused: controller index %u is above 7", operation,
             index);
    return true;
}

ApiFrame::ApiFrame(uint8_t index, FrameInterface interfaceCheck, const char *operation) : m_Index(index) {
    if (RefuseControllerIndex(index, operation)) return;
    if (!GetUsedFlagFromControllerInfoTable(index) || !GetDriveNameFromControllerInfoTable(index, m_DriveName)) {
        XQReport({.code = XQ_REASON_NOT_DISCOVERED, .slot = index}, kLogError,
                 "%s: refused: controller index %u names no discovered controller", operation, index);
        return;
    }
    m_InterfaceType = GetInterfaceTypeFromControllerInfoTable(index);
    if (interfaceCheck == FrameInterface::Required && m_InterfaceType == INTERFACE_NONE) {
        XQReport({.code = XQ_REASON_UNSUPPORTED, .drive = m_DriveName, .slot = index}, kLogError,
                 "%s: refused: controller %u (drive \"%s\") has no known interface type", operation, index,
                 m_DriveName);
        return;
    }
    ClearSystemError();
    if (!CreateDeviceHandle(m_DriveName, &m_Handle)) {
        XQReport({.code = XQ_REASON_CANNOT_OPEN, .drive = m_DriveName, .slot = index, .systemError = LastSystemError()},
                 kLogWarning, "%s: controller %u: drive \"%s\" cannot be opened", operation, index, m_DriveName);
        return;
    }
    char reason[512];
    const int locked = LockDriveOf(m_DriveName, m_Handle, &m_DriveLock, reason, sizeof(reason));
    if (locked != kDriveLockTaken) {
        XQReport({.code = locked == kDriveLockBusy ? XQ_REASON_HELD_BY_PROCESS : XQ_REASON_OTHER,
                  .drive = m_DriveName,
                  .slot = index,
                  .processId = m_DriveLock.Holder},
                 locked == kDriveLockBusy ? kLogWarning : kLogError, "%s: controller %u: drive \"%s\" is %s: %s",
                 operation, index, m_DriveName, locked == kDriveLockBusy ? "busy" : "not locked, so not used", reason);
        CloseDeviceHandle(&m_Handle);
        return;
    }
    SetDeviceHandleToControllerInfoTable(index, &m_Handle);
    ChannelOfSlot(index, false, &m_Channel);
    m_Channel.Window = m_Window.Data();
    m_Opened = true;
    m_Locked = LockHandshakeOn(&m_Channel) != 0;
    if (!m_Locked)
        XQReport({.code = XQ_REASON_NOT_A_CONTROLLER, .drive = m_DriveName, .slot = index}, kLogWarning,
                 "%s: controller %u (drive \"%s\"): the vendor channel did not open", operation, index, m_DriveName);
}

ApiFrame::~ApiFrame() {
    if (!m_Opened) return;
    CloseHandshakeOn(&m_Channel);
    // The slot must never refer to a handle variable that no longer exists.
    SetDeviceHandleToControllerInfoTable(m_Index, nullptr);
    UnlockDriveOf(&m_DriveLock);
    CloseDeviceHandle(&m_Handle);
}
