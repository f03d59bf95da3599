// Placement of the command sector: the one LBA of a drive, outside its partitions, that receives every
// handshake and command sector; and the backup and restore of that sector's content around a probe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drive_access.h"
#include <xqraidapi.h>

// Largest partition entry array the search reads. Partitioning tools write 16 KiB; a header that
// claims more than this is taken as damaged rather than read without bound.
inline constexpr uint64_t kMaxPartitionEntryArrayBytes = 1u << 20;

// A restore is tried at least this often, whatever the retry count of the setting (a probe's is 1): one
// failed write must not leave protocol bytes in a sector of an ordinary disk.
inline constexpr uint32_t kLeastRestoreAttempts = 3;

// Chooses the free sector from the partition table of the drive behind the user-defined setting. On
// a GPT drive the sector lies outside every partition and outside both partition entry arrays; a drive
// whose table leaves no such sector, or whose table cannot be read or trusted, gives false. On false
// *freeSector is unchanged.
XQRAIDAPI bool FindFreeSectorByReadSector(const char *name, uint64_t *freeSector, uint32_t sectorSize);
// The same search through a channel found already.
XQRAIDAPI bool FindFreeSectorOn(const _CHANNEL *channel, uint64_t *freeSector, uint32_t sectorSize);

// The same search on the channels of distinct drives side by side (a null channel is passed over), each
// with the sector size its setting holds: sector 0 of every drive is read as one set of transfers, and
// a drive with a GPT then goes on with the reads of its table on its own. found[i] says whether
// freeSectors[i] was found.
XQRAIDAPI void FindFreeSectorOnEach(const _CHANNEL *const *channels, size_t count, uint64_t *freeSectors, bool *found);

// Save the free sector's content into copy, and write it back, with the retry settings of the user-
// defined setting (probe) or of the drive's slot. A restore never writes to an LBA of 9 or less.
XQRAIDAPI bool BackupSector(const char *name, uint8_t *copy, bool probe);
XQRAIDAPI bool RestoreSector(const char *name, const uint8_t *copy, bool probe);
XQRAIDAPI bool BackupSectorOn(const _CHANNEL *channel, uint8_t *copy);
XQRAIDAPI bool RestoreSectorOn(const _CHANNEL *channel, const uint8_t *copy);
// The same for the channels of distinct drives side by side, each read or write of a round as one set
// of transfers: backed[i] (restored[i]) says whether channels[i]'s sector moved from (into) copies[i].
XQRAIDAPI void BackupSectorOnEach(const _CHANNEL *const *channels, uint8_t *const *copies, size_t count, bool *backed);
XQRAIDAPI void RestoreSectorOnEach(const _CHANNEL *const *channels, uint8_t *const *copies, size_t count,
                                   bool *restored);
