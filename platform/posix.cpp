// Host backend for Linux and other POSIX systems.
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// O_DIRECT transfers need a buffer aligned to the device's logical block; a page-aligned bounce
// buffer satisfies every block size up to the page size, whatever the caller's buffer looks like.
void *AllocateBounce(uint32_t size) {
    long page = sysconf(_SC_PAGESIZE);
    size_t alignment = page > 0 ? static_cast<size_t>(page) : 4096;
    size_t rounded = (size + alignment - 1) / alignment * alignment;
    void *buffer = nullptr;
    if (posix_memalign(&buffer, alignment, rounded == 0 ? alignment : rounded) != 0) return nullptr;
    return buffer;
}

bool posixOpen(void *, const char *name, XQDriveHandle *handle) {
    if (name == nullptr || name[0] == '\0' || handle == nullptr) return false;
    int fd = open(name, O_RDWR | O_DIRECT | O_CLOEXEC);
    if (fd < 0 && errno == EINVAL) {
        // Some file systems (tmpfs among them) refuse O_DIRECT. A disk image kept there is still a
        // drive to us, so a regular file is opened without it; a device never is.
        struct stat st;
        if (stat(name, &st) == 0 && S_ISREG(st.st_mode)) fd = open(name, O_RDWR | O_CLOEXEC);
    }
    if (fd < 0) return false;
    *handle = fd;
    return true;
}

void posixClose(void *, XQDriveHandle handle) { close(static_cast<int>(handle)); }

bool posixRead(void *, XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved) {
    *moved = 0;
    void *bounce = AllocateBounce(size);
    if (bounce == nullptr) return false;
    ssize_t got;
    do {
        got = pread(static_cast<int>(handle), bounce, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        std::memcpy(buffer, bounce, static_cast<size_t>(got));
        *moved = static_cast<uint32_t>(got);
    }
    free(bounce);
    return got >= 0;
}

bool posixWrite(void *, XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size,
                uint32_t *moved) {
    *moved = 0;
    void *bounce = AllocateBounce(size);
    if (bounce == nullptr) return false;
    std::memcpy(bounce, buffer, size);
    ssize_t put;
    do {
        put = pwrite(static_cast<int>(handle), bounce, size, static_cast<off_t>(offset));
    } while (put < 0 && errno == EINTR);
    if (put > 0) *moved = static_cast<uint32_t>(put);
    free(bounce);
    return put >= 0;
}

uint32_t posixPageSize(void *) {
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<uint32_t>(page) : 0;
}

void posixSleep(void *, uint64_t seconds, uint32_t nanoseconds) {
    struct timespec request;
    request.tv_sec = static_cast<time_t>(seconds);
    request.tv_nsec = static_cast<long>(nanoseconds);
    struct timespec remaining;
    // A signal delivered to the application (a timer, a child exiting) must not cut a wait short:
    // the controller is given the whole interval it was promised.
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

uint64_t posixMonotonicSeconds(void *) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec);
}

bool posixCandidateDriveName(void *, uint32_t, char *name, size_t size) {
    if (name != nullptr && size > 0) name[0] = '\0';
    return false;
}

const XQ_PLATFORM g_PosixPlatform = {
    nullptr, posixOpen, posixClose, posixRead, posixWrite, posixPageSize, posixSleep, posixMonotonicSeconds,
    posixCandidateDriveName,
};

}  // namespace

const XQ_PLATFORM *HostPlatform() { return &g_PosixPlatform; }
