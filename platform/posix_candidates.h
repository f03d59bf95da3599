// Candidate drives of the posix backend, with the block device directory as an argument so that the
// selection can be checked against a directory tree made for the purpose.
#pragma once

#include <cstddef>
#include <cstdint>

#include <xqraidapi.h>

// Writes "/dev/NAME" of up to capacity candidates among the whole-disk block devices listed in
// sysBlock (a directory laid out like /sys/block), name i at names + i * nameSize: disks, NVMe
// namespaces, virtio disks and loop devices that have a backing file; not RAM disks, compressed RAM
// disks, optical drives, partitions or devices without hardware behind them (device mapper, software
// RAID). Candidates are ordered by name, with runs of digits compared as numbers; a name longer than
// nameSize allows is left out. Returns how many names were written.
XQRAIDAPI uint32_t PosixCandidateDriveNames(const char *sysBlock, char *names, size_t nameSize, uint32_t capacity);
