// The modify request behind the rebuild priority and the standby timer: one setting of one volume.
#pragma once

#include <cstdint>

#include <xqraidapi.h>

// Runs the API frame for controller index and sends one modify request for raidPort, with item and
// the value in the field the item names (rebuild count or standby timer; the other field is 0). A SATA
// controller gets sataValue in its 16-bit field, an NVMe controller nvmeValue in its 32-bit field.
// Returns the command's result, or 0 when the frame fails.
XQRAIDAPI uint8_t SendVolumeModify(const char *operation, uint8_t index, uint8_t raidPort, uint8_t item,
                                   uint16_t sataValue, uint32_t nvmeValue);
