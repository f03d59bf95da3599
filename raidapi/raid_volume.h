// RAID volume creation and deletion: the four workers behind XQCreateRAID and XQDeleteRAID, and the
// building of their configuration requests.
#pragma once

#include <cstdint>

#include "raid_config_commands.h"
#include <xqraidapi.h>

// Build the configuration request of a creation or a deletion from the caller's volumes and controller
// record, without any I/O. false when the request does not fit: more than 5 volumes, more than 5
// members in a volume, more than 16 member action entries, or, in the NVMe form, a member entry beyond
// the first two entries or (creation) a descriptor beyond the first two, which an NVMe controller never
// receives. Port entries beyond the second are left in the record; the NVMe form does not carry them.
XQRAIDAPI bool BuildCreateRequestSATA(uint8_t count, const _RAID_VOLUME *volumes, const _CONTROLLER *controller,
                                      _CSP_RAID_CONFIG_INFO_SATA *config);
XQRAIDAPI bool BuildCreateRequestNVMe(uint8_t count, const _RAID_VOLUME *volumes, const _CONTROLLER *controller,
                                      _CSP_RAID_CONFIG_INFO_NVME *config);
XQRAIDAPI bool BuildDeleteRequestSATA(uint8_t count, const _RAID_VOLUME *volumes, const _CONTROLLER *controller,
                                      _CSP_RAID_CONFIG_INFO_SATA *config);
XQRAIDAPI bool BuildDeleteRequestNVMe(uint8_t count, const _RAID_VOLUME *volumes, const _CONTROLLER *controller,
                                      _CSP_RAID_CONFIG_INFO_NVME *config);

// The workers, for a controller whose drive is open and registered in slot index and whose channel is
// open: each sends its commands through that channel, as it is handed. Each sets the slot's config-RAID
// flag once its request is built and returns the result of its last command; a request that does not
// fit returns 0 with nothing sent and the flag left alone.
XQRAIDAPI uint8_t CreateRAIDSATA(const _CHANNEL *channel, uint8_t index, uint8_t count, const _RAID_VOLUME *volumes,
                                 const _CONTROLLER *controller);
XQRAIDAPI uint8_t CreateRAIDNVMe(const _CHANNEL *channel, uint8_t index, uint8_t count, const _RAID_VOLUME *volumes,
                                 const _CONTROLLER *controller);
XQRAIDAPI uint8_t DeleteRAIDSATA(const _CHANNEL *channel, uint8_t index, uint8_t count, const _RAID_VOLUME *volumes,
                                 const _CONTROLLER *controller);
XQRAIDAPI uint8_t DeleteRAIDNVMe(const _CHANNEL *channel, uint8_t index, uint8_t count, const _RAID_VOLUME *volumes,
                                 const _CONTROLLER *controller);
