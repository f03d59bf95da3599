// Controller discovery: finds the controllers of the selected chip family behind the candidate drives,
// gives each a slot of the controller table and reports their ports.
#pragma once

#include <cstdint>

#include <xqraidapi.h>

// Fills the five disk ports and the five RAID ports of record over the channel discovery opened.
XQRAIDAPI uint8_t InternalGetDiskRaidInfo(uint8_t index, _CONTROLLER *record, bool handshake);
