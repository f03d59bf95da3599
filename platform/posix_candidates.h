// Candidate drives of the posix backend, with the block device directory as an argument so that the
// selection can be checked against a directory tree made for the purpose.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"
#include <xqraidapi.h>

// Writes "/dev/NAME" of up to capacity candidates among the whole-disk block devices listed in
// sysBlock (a directory laid out like /sys/block), name i at names + i * nameSize: disks, NVMe
// namespaces, virtio disks and loop devices that have a backing file; not RAM disks, compressed RAM
// disks, optical drives, partitions or devices without hardware behind them (device mapper, software
// RAID). Candidates are ordered by name, with runs of digits compared as numbers; a name longer than
// nameSize allows is left out. Returns how many names were written.
XQRAIDAPI uint32_t PosixCandidateDriveNames(const char *sysBlock, char *names, size_t nameSize, uint32_t capacity);

// The identity of the block device with the given device number, looked up in sysDevBlock (a directory
// laid out like /sys/dev/block): a partition is marked as one and carries the identity of its disk, and
// a loop device (or a partition of one) with a file attached carries the identity of that file, so that
// naming the file and the loop device reaches one drive. Without an entry, the device number alone.
XQRAIDAPI void PosixBlockDeviceIdentity(const char *sysDevBlock, uint64_t device, XQ_DRIVE_IDENTITY *identity);
