// The log callback and the formatting of its lines.
#include "log.h"
#include "library_lock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

void (*g_LogCallback)(uint8_t level, const char *message, void *context) = nullptr;
void *g_LogContext = nullptr;

// Long enough for a message naming a drive of 255 characters and a second one besides.
constexpr size_t kLogLineBytes = 640;
static_assert(kLogLineBytes == sizeof(_XQ_REASON::Text), "a reason's text holds the whole log line");

// The reason callback is swapped and called under its own lock: a caller that clears it gets no record
// after the clearing call returns, also from a library call that runs on another thread, and no lock
// order is shared with the library's lock (delivery takes this one inside it, the setter only this one).
std::mutex g_ReasonMutex;
void (*g_ReasonCallback)(const _XQ_REASON *reason, void *context) = nullptr;
void *g_ReasonContext = nullptr;
// Whether a reason callback is set, read without the lock so that a library without one pays a load.
std::atomic<bool> g_ReasonSet{false};

void CopyText(char *to, size_t size, const char *from) {
    if (from == nullptr) from = "";
    const size_t length = std::min(std::strlen(from), size - 1);
    std::memcpy(to, from, length);
    std::memset(to + length, 0, size - length);
}

}  // namespace

uint8_t g_LogMaxLevel = 0;

void XQSetLogCallback(void (*callback)(uint8_t level, const char *message, void *context), void *context,
                      uint8_t maxLevel) {
    const LibraryLock libraryLock;
    // The threshold goes to 0 first, so that no line reaches a callback together with another's context.
    g_LogMaxLevel = 0;
    g_LogCallback = callback;
    g_LogContext = callback != nullptr ? context : nullptr;
    g_LogMaxLevel = callback != nullptr ? maxLevel : 0;
}

namespace {

// Formats a line once and hands it to the log callback (when its level passes) and, for a reason,
// to the reason callback as a record.
void Deliver(const XQReasonSite *site, uint8_t level, const char *format, va_list arguments) {
    const bool logged = XQLogEnabled(level) && g_LogCallback != nullptr;
    const bool recorded = site != nullptr && g_ReasonSet.load(std::memory_order_acquire);
    if ((!logged && !recorded) || format == nullptr) return;
    char line[kLogLineBytes];
    if (std::vsnprintf(line, sizeof(line), format, arguments) < 0) return;
    if (logged) g_LogCallback(level, line, g_LogContext);
    if (!recorded) return;
    const std::lock_guard<std::mutex> hold(g_ReasonMutex);
    if (g_ReasonCallback == nullptr) return;
    _XQ_REASON record;
    std::memset(&record, 0, sizeof(record));
    record.Size = sizeof(record);
    record.Code = site->code;
    record.Level = level;
    record.Slot = site->slot;
    record.Port = site->port;
    record.HasFirmwareStatus = site->status >= 0 ? 1 : 0;
    record.FirmwareStatus = site->status >= 0 ? static_cast<uint8_t>(site->status) : 0;
    record.SystemError = site->systemError;
    record.ProcessId = site->processId;
    CopyText(record.Drive, sizeof(record.Drive), site->drive);
    CopyText(record.Text, sizeof(record.Text), line);
    g_ReasonCallback(&record, g_ReasonContext);
}

}  // namespace

void XQLog(uint8_t level, const char *format, ...) {
    if (!XQLogEnabled(level) || g_LogCallback == nullptr) return;
    va_list arguments;
    va_start(arguments, format);
    Deliver(nullptr, level, format, arguments);
    va_end(arguments);
}

void XQReport(const XQReasonSite &site, uint8_t level, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Deliver(&site, level, format, arguments);
    va_end(arguments);
}

void XQSetReasonCallback(void (*callback)(const _XQ_REASON *reason, void *context), void *context) {
    const std::lock_guard<std::mutex> hold(g_ReasonMutex);
    g_ReasonCallback = callback;
    g_ReasonContext = callback != nullptr ? context : nullptr;
    g_ReasonSet.store(callback != nullptr, std::memory_order_release);
}

int32_t LastSystemError() {
#if defined(_WIN32)
    return static_cast<int32_t>(GetLastError());
#else
    return errno;
#endif
}

void ClearSystemError() {
#if defined(_WIN32)
    SetLastError(0);
#else
    errno = 0;
#endif
}

bool RefuseNullArgument(const void *pointer, const char *function, const char *argument) {
    if (pointer != nullptr) return false;
    XQReport({.code = XQ_REASON_BAD_ARGUMENT}, kLogError, "%s: refused: %s is a null pointer", function, argument);
    return true;
}

const char *ChipTypeName(_XQChipType type) {
    switch (type) {
    case CHIP_SATA_A: return "CHIP_SATA_A";
    case CHIP_SATA_B: return "CHIP_SATA_B";
    case CHIP_SATA_C: return "CHIP_SATA_C";
    case CHIP_NVME_A: return "CHIP_NVME_A";
    case CHIP_UNSET: return "CHIP_UNSET";
    }
    return "unknown";
}
