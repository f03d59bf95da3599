// The controller's alarm.
#include "api_frame.h"
#include "controller_table.h"
#include "disk_service_commands.h"
#include <xqraidapi.h>

uint8_t XQSetAlarmMute(uint8_t index) {
    if (index >= kControllerSlots) return 0;
    ApiFrame frame(index, FrameInterface::NotRequired);
    if (!frame.Opened()) return 0;
    // Sent even when the channel did not answer its opening: the one thing an administrator standing
    // next to a beeping controller wants should not hinge on the handshake.
    _STATUS_SECTOR status;
    return SetAlarmMute(frame.DriveName(), &status, false, false);
}
