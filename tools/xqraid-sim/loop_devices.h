// Loop devices over the daemon's drive files, so that a simulated drive becomes a real block device
// that any program, the library's posix backend among them, opens like a disk.
#pragma once

#include <cstdint>
#include <string>

namespace xqsimd {

// Attaches file to a free loop device with the given logical sector size (512 or 4096). On success
// *device is the device's path ("/dev/loop3").
bool AttachLoop(const std::string &file, uint32_t sectorSize, std::string *device, std::string *error);
// Detaches a loop device that AttachLoop attached. A device still open elsewhere is detached when its
// last user closes it.
bool DetachLoop(const std::string &device, std::string *error);

}  // namespace xqsimd
