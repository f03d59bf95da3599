#include "codehelp.h"
#include "platform.h"

#include <new>

uint32_t g_SystemPageSize = kLoadedSystemPageSize;

uint32_t GetSystemPageSize() {
    const XQ_PLATFORM *platform = CurrentPlatform();
    uint32_t size = platform->PageSize(platform->Context);
    // A reported size below 4096 is replaced by 8192.
    return size < 4096 ? 8192 : size;
}

void InitSystemPageSize() { g_SystemPageSize = GetSystemPageSize(); }

uint32_t theXQ_GetSystemPageSize() { return g_SystemPageSize; }

// Every allocation of the library goes through the nothrow operator new, so that one hook sees them all
// (the allocation tests refuse each in turn) and a refusal is a null pointer, never an exception.
uint8_t *MemoryAllocationAlignment(uint32_t size, uint32_t alignment) {
    return new (std::nothrow) uint8_t[static_cast<size_t>(size) + alignment]();
}

uint8_t *MemoryAddressAlignment(uint8_t *raw, uint32_t alignment) {
    if (raw == nullptr) return nullptr;
    uintptr_t address = reinterpret_cast<uintptr_t>(raw);
    // The alignment must be a power of two: 0x1003 with 0x1000 moves up to 0x2000. Free raw, not
    // the result.
    uintptr_t mask = static_cast<uintptr_t>(alignment) - 1;
    return raw + (((address + mask) & ~mask) - address);
}

void MemoryFree(uint8_t *raw) { delete[] raw; }
