// The selected chip family and the chip table: for each family its chip signature, stamped into every
// command sector, and its host interface, which selects the SATA or NVMe commands and layouts.
#pragma once

#include <cstdint>

#include <xqraidapi.h>

struct _CHIP_GENERAL_INFO {
    uint32_t ChipSignature;
    _XQInterfaceType InterfaceType;
};

// One row of the chip table.
struct _CHIP_GENERAL_INFO_ROW {
    _XQChipType ChipType;
    _CHIP_GENERAL_INFO Info;
};

// One row per chip family the library knows.
inline constexpr uint32_t kChipTableRows = 4;

// The chip table, ordered by chip type as a signed 32-bit number; RowCount is 0 until
// XQInitAPISettings. A fixed table, so that filling it needs no allocation that could fail.
struct _CHIP_GENERAL_INFO_TABLE {
    uint32_t RowCount;
    _CHIP_GENERAL_INFO_ROW Row[kChipTableRows];
};

XQRAIDAPI extern _XQChipType g_ChipType;
XQRAIDAPI extern _CHIP_GENERAL_INFO_TABLE g_ChipGeneralInfoTable;

XQRAIDAPI void SetChipType(_XQChipType type);
XQRAIDAPI _XQChipType GetChipType();
XQRAIDAPI void InitChipGeneralInfoTable();
XQRAIDAPI bool GetVendorIDFromChipGeneralInfoTable(_XQChipType type, uint32_t *signature);
XQRAIDAPI bool GetInterfaceTypeFromChipGeneralInfoTable(_XQChipType type, _XQInterfaceType *interfaceType);
