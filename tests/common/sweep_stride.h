// How densely a sweep tries its fault or crash points. The native suite tries every one; under a
// sanitizer each run costs several times as much (ten times and more under ThreadSanitizer, and a fork
// far more), and what the sanitizer looks for (a bad access, a race) does not need every point, so there
// a sweep takes every few, always with the first and the last.
#pragma once

#include <cstdint>

#if defined(__SANITIZE_THREAD__)
inline constexpr uint64_t kSweepStride = 10;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr uint64_t kSweepStride = 5;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr uint64_t kSweepStride = 10;
#elif __has_feature(address_sanitizer)
inline constexpr uint64_t kSweepStride = 5;
#else
inline constexpr uint64_t kSweepStride = 1;
#endif
#else
inline constexpr uint64_t kSweepStride = 1;
#endif

// The point after n of 1 to count: n + stride, but never past the last, which is always tried.
inline uint64_t NextSweepPoint(uint64_t n, uint64_t count) {
    if (n >= count) return count + 1;
    return n + kSweepStride < count ? n + kSweepStride : count;
}
