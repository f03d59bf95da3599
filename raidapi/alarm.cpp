// The controller's alarm.
#include "api_frame.h"
#include "controller_table.h"
#include "disk_service_commands.h"
#include "library_lock.h"
#include <xqraidapi.h>

uint8_t XQSetAlarmMute(uint8_t index) {
    const LibraryLock libraryLock;
    ApiFrame frame(index, FrameInterface::NotRequired, "XQSetAlarmMute");
    if (!frame.Opened()) return 0;
    // The mute goes out whether or not the channel answered its opening; its own result is the
    // operation's.
    _STATUS_SECTOR status;
    return SetAlarmMuteOn(frame.Channel(), &status);
}
