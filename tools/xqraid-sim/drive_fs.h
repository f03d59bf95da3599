// The drives of a simulated machine as files of one folder, served through FUSE: one regular file per
// drive, as long as the drive, whose reads and writes are the drive's sector transfers through the
// simulated platform (controller firmware included). Files are opened with direct I/O, so that every
// read reaches the simulator: through the page cache a read would hand back the request just written
// and every command would look unanswered.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim_platform.h"

struct fuse_operations;

namespace xqsimd {

struct ServedDrive {
    std::string name;
    xqsim::Drive *drive;
    XQDriveHandle handle;
};

// What the file system serves; the FUSE callbacks reach it through the FUSE context's private data.
// Only the thread that runs the FUSE loop touches the platform.
struct DriveFolder {
    xqsim::SimPlatform *platform = nullptr;
    std::vector<ServedDrive> drives;
    // The FUSE loop answers with several threads, so that the kernel's requests of many drives need not
    // wait for each other's round trips; the simulator is reached by one of them at a time.
    std::mutex simulator;
    // Called after a write that a drive's controller firmware took as a command, before the write is
    // answered: the command's answer is not read before this returns.
    std::function<void(const ServedDrive &)> afterCommand;

    const ServedDrive *Find(const char *path) const;
    // Transfers at any byte offset and length inside the drive; a part of a sector is read and written
    // back whole. Returns the bytes moved or a negative errno.
    int Read(const ServedDrive &served, char *buffer, size_t size, uint64_t offset);
    int Write(const ServedDrive &served, const char *buffer, size_t size, uint64_t offset);
};

// Opens every drive of the platform for serving. A drive whose name cannot be a file name is refused.
bool ServeDrives(xqsim::SimPlatform &platform, DriveFolder *folder, std::string *error);

const fuse_operations *DriveFolderOperations();

}  // namespace xqsimd
