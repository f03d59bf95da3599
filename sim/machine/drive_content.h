// The content of a simulated drive in host files: a raw image of the whole drive (made with the host's
// own tools, such as sfdisk and mkfs.ext4, on a plain file), or the stored sectors of a saved machine
// state in a compact file of their own, so that a drive of realistic capacity costs only what it holds.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sim_machine.h"

namespace xqsim {

// Checks that a raw image can be read and fits a drive of the given size; *error says why not.
bool CheckDriveImage(const std::string &path, uint64_t sectorCount, uint32_t sectorSize, std::string *error);
// Copies a raw image into the drive's store, from LBA 0. Sectors past the image keep their content.
bool LoadDriveImage(Drive &drive, const std::string &path, std::string *error);

// The stored sectors file: "XQSECTS1", the sector size (32-bit little-endian), 4 zero bytes, the
// number of sectors (64-bit), then per sector its LBA (64-bit) and its bytes.
bool CheckDriveSectors(const std::string &path, uint64_t sectorCount, uint32_t sectorSize, std::string *error);
bool LoadDriveSectors(Drive &drive, const std::string &path, std::string *error);
bool SaveDriveSectors(const Drive &drive, const std::string &path, std::string *error);

// The stored sectors file's bytes, as SaveDriveSectors writes them.
void WriteDriveSectors(const Drive &drive, std::ostream &out);

// 32 hexadecimal digits that stand for the bytes write puts into a stream (a 128-bit fingerprint), so
// that a saved state can name each content file by what it holds: a later save never replaces a file
// that an older state refers to, and leaves alone one whose content has not changed.
std::string ContentFingerprint(const std::function<void(std::ostream &)> &write);

// A file of exactly `size` bytes read whole (a flash bank's content).
bool ReadExactFile(const std::string &path, uint64_t size, std::vector<uint8_t> *bytes, std::string *error);
// Writes a file beside its target and renames it over it, so that a failure or a crash leaves the old
// file whole; write puts the content into the stream. On POSIX systems the file beside is created anew
// under a name of its own (O_CREAT | O_EXCL | O_NOFOLLOW, so never through a link planted there) with
// mode 0600, synced before the rename, and the folder synced after it.
bool WriteReplacing(const std::string &path, const std::function<void(std::ostream &)> &write, std::string *error);
bool WriteFileReplacing(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error);

}  // namespace xqsim
