#include "loop_devices.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace xqsimd {

namespace {

// Must directly follow the failing call, before anything else changes errno.
bool Failed(std::string *error, const std::string &what) {
    if (error != nullptr) *error = what + ": " + std::strerror(errno);
    return false;
}

// Closes a descriptor on every way out.
struct Descriptor {
    int fd;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

bool AttachLoop(const std::string &file, uint32_t sectorSize, std::string *device, std::string *error) {
    Descriptor control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (control.fd < 0) return Failed(error, "/dev/loop-control");
    Descriptor backing(open(file.c_str(), O_RDWR | O_CLOEXEC));
    if (backing.fd < 0) return Failed(error, file);
    // Another program may take the free device between the two calls; then ask again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int number = ioctl(control.fd, LOOP_CTL_GET_FREE);
        if (number < 0) return Failed(error, "no free loop device");
        const std::string path = "/dev/loop" + std::to_string(number);
        Descriptor loop(open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (loop.fd < 0) return Failed(error, path);
        loop_config config{};
        config.fd = static_cast<uint32_t>(backing.fd);
        config.block_size = sectorSize;
        std::strncpy(reinterpret_cast<char *>(config.info.lo_file_name), file.c_str(), LO_NAME_SIZE - 1);
        if (ioctl(loop.fd, LOOP_CONFIGURE, &config) == 0) {
            // Direct I/O hands each request of the loop device to the drive file as it is, instead of
            // through the page cache of the file; the daemon answers every transfer itself anyway (the
            // files are direct I/O on the FUSE side too), so only a copy and its bookkeeping go: a
            // sector through the device takes about a fifth less time. A kernel or a file that cannot
            // do it leaves the device buffered, which works the same, only slower.
            ioctl(loop.fd, LOOP_SET_DIRECT_IO, 1ul);
            *device = path;
            return true;
        }
        if (errno != EBUSY) return Failed(error, path);
    }
    errno = EBUSY;
    return Failed(error, "no free loop device");
}

bool DetachLoop(const std::string &device, std::string *error) {
    Descriptor loop(open(device.c_str(), O_RDWR | O_CLOEXEC));
    if (loop.fd < 0) return Failed(error, device);
    // ENXIO means that no file is bound any more, which counts as detached.
    if (ioctl(loop.fd, LOOP_CLR_FD, 0) != 0 && errno != ENXIO) return Failed(error, device);
    return true;
}

}  // namespace xqsimd
