// The frame that every exported operation on one discovered controller runs in: check the index and the
// slot, open the controller's drive and register the handle in its slot, open the vendor channel; and,
// whatever happened in between, close the channel, clear the registration and close the drive.
#pragma once

#include <cstdint>

#include "codehelp.h"
#include "drive_access.h"
#include "drive_lock.h"
#include "platform.h"
#include <xqraidapi.h>

enum class FrameInterface { NotRequired, Required };

// Reports, as an error of the exported operation named, a controller index above 7, and tells whether
// the index is refused.
XQRAIDAPI bool RefuseControllerIndex(uint8_t index, const char *operation);

class ApiFrame {
public:
    // Runs the opening steps for controller index. Nothing is opened or sent when the index is above 7,
    // the slot is unused or has no drive name, the interface type is required but unset, the drive
    // does not open, or its lock is not had (another process holds the drive past the wait time, or
    // the lock cannot be taken at all). The drive's lock is held from here to the closing steps. Each of these, and a channel that does not open, is reported to the log under the
    // name of the exported operation.
    ApiFrame(uint8_t index, FrameInterface interfaceCheck, const char *operation = "controller operation");
    // Runs the closing steps when the drive was opened.
    ~ApiFrame();
    ApiFrame(const ApiFrame &) = delete;
    ApiFrame &operator=(const ApiFrame &) = delete;

    // The drive is open and registered; the channel opening has been tried.
    bool Opened() const { return m_Opened; }
    // The vendor channel answered.
    bool Locked() const { return m_Locked; }

    uint8_t Index() const { return m_Index; }
    // The channel of the controller's drive, found once from its slot when the drive was opened; the
    // operation's commands go through it.
    const _CHANNEL *Channel() const { return &m_Channel; }
    const char *DriveName() const { return m_DriveName; }
    _XQInterfaceType InterfaceType() const { return m_InterfaceType; }

private:
    uint8_t m_Index;
    bool m_Opened = false;
    bool m_Locked = false;
    char m_DriveName[256] = {};
    _XQInterfaceType m_InterfaceType = INTERFACE_NONE;
    XQDriveHandle m_Handle = 0;
    _DRIVE_LOCK m_DriveLock = {};
    _CHANNEL m_Channel = {};
    // The buffer every transfer of the operation goes through.
    SectorWindow m_Window{GetSystemPageSize()};
};
