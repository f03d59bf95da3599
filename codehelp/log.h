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
#define XQ_PRINTF_FORMAT(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#else
#define XQ_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

// Formats one line (printf-style; text past 639 bytes is cut) and hands it to the callback,
// when a callback is set and the level passes its threshold; otherwise it returns at once.
XQRAIDAPI void XQLog(uint8_t level, const char *format, ...) XQ_PRINTF_FORMAT(2, 3);

// Where a reason comes from and what kind it is, for the record of XQSetReasonCallback: the drive,
// the controller slot and port, the controller's status byte (-1 for none), the system's error number
// and the process holding a drive, where there are such.
struct XQReasonSite {
    int32_t code = XQ_REASON_OTHER;
    const char *drive = nullptr;
    uint8_t slot = XQ_REASON_NONE;
    uint8_t port = XQ_REASON_NONE;
    int status = -1;
    int32_t systemError = 0;
    uint32_t processId = 0;
};

// Formats one line as XQLog does and hands it to the log callback (when its level passes) and, as a
// record with the site's fields, to the reason callback (when one is set). Every skip and refusal goes
// through here; other lines go through XQLog.
XQRAIDAPI void XQReport(const XQReasonSite &site, uint8_t level, const char *format, ...) XQ_PRINTF_FORMAT(3, 4);

// The system's error number of the platform call that failed last on this thread (errno; GetLastError
// on Windows), and clearing it before a call, so that a failure that sets none is reported as 0.
XQRAIDAPI int32_t LastSystemError();
XQRAIDAPI void ClearSystemError();

// Reports, as an error of the exported function named, that one of its pointer arguments is null, and
// tells whether it is: `if (RefuseNullArgument(record, "XQGetDiskPortInfo", "record")) return 0;`.
XQRAIDAPI bool RefuseNullArgument(const void *pointer, const char *function, const char *argument);

// The name of a chip type as the public header spells it, for messages; "unknown" for any other value.
XQRAIDAPI const char *ChipTypeName(_XQChipType type);
