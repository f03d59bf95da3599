#include "chip_table.h"

#include "firmware_constants.h"

_XQChipType g_ChipType = CHIP_UNSET;

_CHIP_GENERAL_INFO_TABLE g_ChipGeneralInfoTable;

namespace {
// The families in table order, with their host interfaces; the signatures are the shared constants.
constexpr struct {
    _XQChipType ChipType;
    _XQInterfaceType InterfaceType;
} kChipFamilies[kChipTableRows] = {
    {CHIP_SATA_A, INTERFACE_SATA},
    {CHIP_SATA_B, INTERFACE_SATA},
    {CHIP_SATA_C, INTERFACE_SATA},
    {CHIP_NVME_A, INTERFACE_NVME},
};

// An exact-key search over the rows filled so far.
const _CHIP_GENERAL_INFO *FindRow(_XQChipType type) {
    const uint32_t rows =
        g_ChipGeneralInfoTable.RowCount < kChipTableRows ? g_ChipGeneralInfoTable.RowCount : kChipTableRows;
    for (uint32_t i = 0; i < rows; ++i)
        if (g_ChipGeneralInfoTable.Row[i].ChipType == type) return &g_ChipGeneralInfoTable.Row[i].Info;
    return nullptr;
}
}  // namespace

void SetChipType(_XQChipType type) { g_ChipType = type; }

_XQChipType GetChipType() { return g_ChipType; }

void InitChipGeneralInfoTable() {
    for (uint32_t i = 0; i < kChipTableRows; ++i) {
        const _XQChipType type = kChipFamilies[i].ChipType;
        g_ChipGeneralInfoTable.Row[i] = {type, {XQProtocol::ChipSignatureOf(type), kChipFamilies[i].InterfaceType}};
    }
    // Set after the rows are filled, so the count covers only complete rows.
    g_ChipGeneralInfoTable.RowCount = kChipTableRows;
}

bool GetVendorIDFromChipGeneralInfoTable(_XQChipType type, uint32_t *signature) {
    const _CHIP_GENERAL_INFO *row = FindRow(type);
    // On false the output is left as it was, so callers must test the result.
    if (row == nullptr) return false;
    *signature = row->ChipSignature;
    return true;
}

bool GetInterfaceTypeFromChipGeneralInfoTable(_XQChipType type, _XQInterfaceType *interfaceType) {
    const _CHIP_GENERAL_INFO *row = FindRow(type);
    if (row == nullptr) return false;
    *interfaceType = row->InterfaceType;
    return true;
}
