#include "api_frame.h"

#include "chip_commands.h"
#include "controller_table.h"
#include "drive_access.h"

ApiFrame::ApiFrame(uint8_t index, FrameInterface interfaceCheck) : m_Index(index) {
    if (index >= kControllerSlots) return;
    if (!GetUsedFlagFromControllerInfoTable(index) || !GetDriveNameFromControllerInfoTable(index, m_DriveName)) return;
    m_InterfaceType = GetInterfaceTypeFromControllerInfoTable(index);
    if (interfaceCheck == FrameInterface::Required && m_InterfaceType == INTERFACE_NONE) return;
    if (!CreateDeviceHandle(m_DriveName, &m_Handle)) return;
    SetDeviceHandleToControllerInfoTable(index, &m_Handle);
    m_Opened = true;
    m_Locked = LockHandshake(m_DriveName, false) != 0;
}

ApiFrame::~ApiFrame() {
    if (!m_Opened) return;
    CloseHandshake(m_DriveName, false);
    // The slot must never refer to a handle variable that no longer exists.
    SetDeviceHandleToControllerInfoTable(m_Index, nullptr);
    CloseDeviceHandle(&m_Handle);
}
