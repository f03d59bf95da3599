// The log callback and the formatting of its lines.
#include "log.h"
#include "library_lock.h"

#include <cstdarg>
#include <cstdio>

namespace {

void (*g_LogCallback)(uint8_t level, const char *message, void *context) = nullptr;
void *g_LogContext = nullptr;

// Long enough for a message naming a drive of 255 characters and a second one besides.
constexpr size_t kLogLineBytes = 640;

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

void XQLog(uint8_t level, const char *format, ...) {
    if (!XQLogEnabled(level) || g_LogCallback == nullptr || format == nullptr) return;
    char line[kLogLineBytes];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    if (length < 0) return;
    g_LogCallback(level, line, g_LogContext);
}

bool RefuseNullArgument(const void *pointer, const char *function, const char *argument) {
    if (pointer != nullptr) return false;
    XQLog(kLogError, "%s: refused: %s is a null pointer", function, argument);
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
