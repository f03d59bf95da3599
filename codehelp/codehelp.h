// CodeHelp: byte order and field helpers, the millisecond sleep, page-aligned sector buffers, the
// sector CRC and checksum, and the sector scrambler. Every multi-byte field of a sector goes through
// these helpers, so the library is independent of the host's byte order and of field alignment.
#pragma once

#include <cstdint>

#include <xqraidapi.h>

// ---- Little-endian fields (no alignment required, pointers unchecked) -----------------------------
XQRAIDAPI uint16_t LEDataToWORD(const uint8_t *p);
XQRAIDAPI uint32_t LEDataToDWORD(const uint8_t *p);
XQRAIDAPI uint64_t LEDataToDWORD64(const uint8_t *p);
XQRAIDAPI void WORDToLEData(uint16_t value, uint8_t *p);
XQRAIDAPI void DWORDToLEData(uint32_t value, uint8_t *p);
XQRAIDAPI void DWORD64ToLEData(uint64_t value, uint8_t *p);

// Swaps the two bytes of every 16-bit word of an ATA text into reading order. A length above 64
// writes nothing; an odd length ends in a zero byte. Source and destination may be the same.
XQRAIDAPI void ReverseWORDDataInArray(const uint8_t *source, char *destination, uint32_t length);

// Splits a capacity given in units of 32 MiB into a sector count's high (/65536) and low parts.
XQRAIDAPI void ParseCapacityFrom32MiBUnitCapacity(uint32_t units, uint32_t sectorSize, uint32_t *high, uint16_t *low);

// Suspends the caller for the given milliseconds through the platform's sleep.
XQRAIDAPI void SleepInMilliSecond(uint32_t milliseconds);

// Diagnostic hooks kept under their names for callers that link them; they do nothing. The library's
// reasons go to the log callback instead (log.h).
XQRAIDAPI void DebugPrint(const char *format, ...);
XQRAIDAPI void TimeStampPrint();
XQRAIDAPI void DumpHexData(const uint8_t *data, uint32_t length);

// ---- Page-aligned sector buffers -------------------------------------------------------------------
// The page size the library assumes until InitSystemPageSize asks the platform.
inline constexpr uint32_t kLoadedSystemPageSize = 0x2000;
XQRAIDAPI extern uint32_t g_SystemPageSize;
XQRAIDAPI uint32_t GetSystemPageSize();
XQRAIDAPI void InitSystemPageSize();
XQRAIDAPI uint32_t theXQ_GetSystemPageSize();
XQRAIDAPI uint8_t *MemoryAllocationAlignment(uint32_t size, uint32_t alignment);
XQRAIDAPI uint8_t *MemoryAddressAlignment(uint8_t *raw, uint32_t alignment);
XQRAIDAPI void MemoryFree(uint8_t *raw);

// A sector window: 4096 usable page-aligned bytes carved from a zero-filled allocation, released
// when it goes out of scope. Data() is null when the allocation failed.
class SectorWindow {
public:
    explicit SectorWindow(uint32_t alignment)
        : m_Raw(MemoryAllocationAlignment(kSize, alignment)), m_Window(MemoryAddressAlignment(m_Raw, alignment)) {}
    ~SectorWindow() { MemoryFree(m_Raw); }
    SectorWindow(const SectorWindow &) = delete;
    SectorWindow &operator=(const SectorWindow &) = delete;
    uint8_t *Data() const { return m_Window; }
    static constexpr uint32_t kSize = 4096;

private:
    uint8_t *m_Raw;
    uint8_t *m_Window;
};

// ---- CRC-32 and checksum -----------------------------------------------------------------------------
XQRAIDAPI extern uint32_t g_CRCTable[256];
XQRAIDAPI void InitCRCTable(uint32_t *table);
XQRAIDAPI void InitCRC32Table();
XQRAIDAPI uint32_t CRCFast(const uint32_t *words, uint32_t count, const uint32_t *table);
XQRAIDAPI uint32_t CRCFastBack(const uint32_t *words, int count, const uint32_t *table);
XQRAIDAPI uint32_t CalCheckSum(uint32_t limit, uint32_t length, const uint8_t *data, bool skipFirstWord);

// Stores at offset 508 the CRC of the 127 little-endian words at offsets 0 to 504 of a sector.
XQRAIDAPI void StampSectorCRC(uint8_t *sector);
// The CRC that StampSectorCRC would store, for checking a received sector.
XQRAIDAPI uint32_t ComputeSectorCRC(const uint8_t *sector);
// The same CRC from a table of the library's own, whatever XQInitAPISettings did or did not do: for
// telling this library's sectors on a drive, which must not depend on the caller's initialisation (a
// repair from the journal runs without one).
XQRAIDAPI uint32_t ProtocolSectorCRC(const uint8_t *sector);

// ---- Scrambler ----------------------------------------------------------------------------------------
// Scrambles (and, applied again, descrambles) length bytes; source and destination may be the same.
XQRAIDAPI void ScrambleData(const uint8_t *source, uint8_t *destination, uint32_t length);
