// The library's reasons: one line for every drive skipped, controller left out, exchange that ran out
// of attempts and call refused, handed to the application's log callback (XQSetLogCallback). Results
// stay 1 or 0; these lines say why.
//
// With no callback set nothing is formatted: XQLog compares the level with the threshold and returns.
// Messages name drives as the caller or the platform named them and never carry the controller's
// super-user password in any form.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>  // on mingw-w64 it says which printf the library's formatting uses

#include <xqraidapi.h>

inline constexpr uint8_t kLogError = 1;        // a call refused, a sector left unrestored
inline constexpr uint8_t kLogWarning = 2;      // a drive or controller left out, an exchange that failed
inline constexpr uint8_t kLogInformation = 3;  // what discovery found, drives that are no controller
inline constexpr uint8_t kLogDebug = 4;        // exchanges that went unanswered, details of the transport

// The most detailed level delivered: 0 while no callback is set, so that a level test is all that a
// silent log costs.
XQRAIDAPI extern uint8_t g_LogMaxLevel;

// Whether a message of this level would reach the callback.
inline bool XQLogEnabled(uint8_t level) { return level != 0 && level <= g_LogMaxLevel; }

#if defined(__MINGW32__)
#  define XQ_PRINTF_FORMAT(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#else
#  define XQ_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

// Formats one line (printf-style; text past 639 bytes is cut) and hands it to the callback,
// when a callback is set and the level passes its threshold; otherwise it returns at once.
XQRAIDAPI void XQLog(uint8_t level, const char *format, ...) XQ_PRINTF_FORMAT(2, 3);

// Reports, as an error of the exported function named, that one of its pointer arguments is null, and
// tells whether it is: `if (RefuseNullArgument(record, "XQGetDiskPortInfo", "record")) return 0;`.
XQRAIDAPI bool RefuseNullArgument(const void *pointer, const char *function, const char *argument);

// The name of a chip type as the public header spells it, for messages; "unknown" for any other value.
XQRAIDAPI const char *ChipTypeName(_XQChipType type);
