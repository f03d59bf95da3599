// The win32 backend's sleep: on a high-resolution waitable timer, or Sleep where none can be made, it
// lasts the whole interval, measured on the performance counter it is checked against.
#ifdef _WIN32

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform.h"

namespace {

uint64_t CounterNanoseconds() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart) / static_cast<uint64_t>(frequency.QuadPart) * 1000000000ull +
           static_cast<uint64_t>(now.QuadPart) % static_cast<uint64_t>(frequency.QuadPart) * 1000000000ull /
               static_cast<uint64_t>(frequency.QuadPart);
}

TEST(Win32SleepTest, TheHostSleepLastsTheWholeInterval) {
    const XQ_PLATFORM *host = HostPlatform();
    for (uint32_t microseconds : {50u, 1000u, 5000u, 20000u}) {
        SCOPED_TRACE(microseconds);
        const uint64_t start = CounterNanoseconds();
        host->Sleep(host->Context, 0, microseconds * 1000u);
        EXPECT_GE(CounterNanoseconds() - start, microseconds * 1000ull);
    }
}

}  // namespace

#endif  // _WIN32
