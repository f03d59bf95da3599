// Candidate drives of the posix backend, with the block device directory as an argument so that the
// selection can be checked against a directory tree made for the purpose.
#pragma once

#include <cstddef>
#include <cstdint>

#include <xqraidapi.h>

// Writes "/dev/NAME" of candidate number (from 0) among the whole-disk block devices listed in
// sysBlock (a directory laid out like /sys/block): disks, NVMe namespaces, virtio disks and loop
// devices that have a backing file; not RAM disks, compressed RAM disks, optical drives, partitions or
// devices without hardware behind them (device mapper, software RAID). Candidates are ordered by name,
// with runs of digits compared as numbers. False, with name empty, past the last candidate.
XQRAIDAPI bool PosixCandidateDriveName(const char *sysBlock, uint32_t number, char *name, size_t size);
