#include "chip_table.h"

#include "firmware_constants.h"

_XQChipType g_ChipType = CHIP_UNSET;

std::map<_XQChipType, _CHIP_GENERAL_INFO> g_ChipGeneralInfoTable;

namespace {
// An exact-key search: the first row whose key is not less than type, taken only if it is type.
const _CHIP_GENERAL_INFO *FindRow(_XQChipType type) {
    auto row = g_ChipGeneralInfoTable.lower_bound(type);
    if (row == g_ChipGeneralInfoTable.end() || row->first != type) return nullptr;
    return &row->second;
}
}  // namespace

void SetChipType(_XQChipType type) { g_ChipType = type; }

_XQChipType GetChipType() { return g_ChipType; }

void InitChipGeneralInfoTable() {
    g_ChipGeneralInfoTable.clear();
    g_ChipGeneralInfoTable[CHIP_SATA_A] = {XQProtocol::ChipSignatureOf(CHIP_SATA_A), INTERFACE_SATA};
    g_ChipGeneralInfoTable[CHIP_SATA_B] = {XQProtocol::ChipSignatureOf(CHIP_SATA_B), INTERFACE_SATA};
    g_ChipGeneralInfoTable[CHIP_SATA_C] = {XQProtocol::ChipSignatureOf(CHIP_SATA_C), INTERFACE_SATA};
    g_ChipGeneralInfoTable[CHIP_NVME_A] = {XQProtocol::ChipSignatureOf(CHIP_NVME_A), INTERFACE_NVME};
}

bool GetVendorIDFromChipGeneralInfoTable(_XQChipType type, uint32_t *signature) {
    const _CHIP_GENERAL_INFO *row = FindRow(type);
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
