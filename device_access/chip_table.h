// The selected chip family and the chip table: for each family its chip signature, stamped into every
// command sector, and its host interface, which selects the SATA or NVMe commands and layouts.
#pragma once

#include <cstdint>
#include <map>

#include <xqraidapi.h>

struct _CHIP_GENERAL_INFO {
    uint32_t ChipSignature;
    _XQInterfaceType InterfaceType;
};

XQRAIDAPI extern _XQChipType g_ChipType;
// The chip table, ordered by chip type as a signed 32-bit number; empty until XQInitAPISettings.
XQRAIDAPI extern std::map<_XQChipType, _CHIP_GENERAL_INFO> g_ChipGeneralInfoTable;

XQRAIDAPI void SetChipType(_XQChipType type);
XQRAIDAPI _XQChipType GetChipType();
XQRAIDAPI void InitChipGeneralInfoTable();
XQRAIDAPI bool GetVendorIDFromChipGeneralInfoTable(_XQChipType type, uint32_t *signature);
XQRAIDAPI bool GetInterfaceTypeFromChipGeneralInfoTable(_XQChipType type, _XQInterfaceType *interfaceType);
