/*
 * Splits milliseconds into whole seconds and nanoseconds: 1500 becomes 1 and 500000000.
 */
#include "codehelp.h"
#include "platform.h"

void SleepInMilliSecond(uint32_t milliseconds) {
    if (milliseconds == 0) return;
    const XQ_PLATFORM *platform = CurrentPlatform();
    platform->Sleep(platform->Context, milliseconds / 1000, (milliseconds % 1000) * 1000000u);
}
