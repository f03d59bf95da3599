// Host backend for Linux and other POSIX systems.
#include "platform.h"
#include "posix_candidates.h"
#include "posix_folders.h"
#include "posix_sleep.h"
#include "posix_transfers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <vector>
#include <climits>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// The library's own sector buffers are page-aligned, so they go to the drive as they are; any other
// buffer goes through a bounce buffer.
bool PageAligned(const void *buffer) {
    static const long page = sysconf(_SC_PAGESIZE);
    return page > 0 && reinterpret_cast<uintptr_t>(buffer) % static_cast<uintptr_t>(page) == 0;
}

bool posixRead(void *, XQDriveHandle handle, uint64_t offset, void *buffer, uint32_t size, uint32_t *moved) {
    *moved = 0;
    const bool direct = PageAligned(buffer);
    void *bounce = direct ? buffer : AllocateBounce(size);
    if (bounce == nullptr) return false;
    ssize_t got;
    do {
        got = pread(static_cast<int>(handle), bounce, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        if (!direct) std::memcpy(buffer, bounce, static_cast<size_t>(got));
        *moved = static_cast<uint32_t>(got);
    }
    if (!direct) free(bounce);
    return got >= 0;
}

bool posixWrite(void *, XQDriveHandle handle, uint64_t offset, const void *buffer, uint32_t size, uint32_t *moved) {
    *moved = 0;
    const bool direct = PageAligned(buffer);
    void *bounce = direct ? const_cast<void *>(buffer) : AllocateBounce(size);
    if (bounce == nullptr) return false;
    if (!direct) std::memcpy(bounce, buffer, size);
    ssize_t put;
    do {
        put = pwrite(static_cast<int>(handle), bounce, size, static_cast<off_t>(offset));
    } while (put < 0 && errno == EINTR);
    if (put > 0) *moved = static_cast<uint32_t>(put);
    if (!direct) free(bounce);
    return put >= 0;
}

uint32_t posixPageSize(void *) {
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<uint32_t>(page) : 0;
}

void posixSleep(void *, uint64_t seconds, uint32_t nanoseconds) { PosixSleep(seconds, nanoseconds, nanosleep); }

uint64_t posixMonotonicSeconds(void *) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec);
}

bool PathExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string ReadFirstLine(const std::string &path) {
    std::string line;
    FILE *file = fopen(path.c_str(), "re");
    if (file == nullptr) return line;
    for (int c = fgetc(file); c != EOF && c != '\n'; c = fgetc(file)) line.push_back(static_cast<char>(c));
    fclose(file);
    return line;
}

bool StartsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// Which entries of the block device directory may hold a controller. A controller presents itself as
// an ordinary disk with hardware behind it; a loop device counts when a file is attached, because that
// is how a disk image (or the simulator's drive file) becomes a block device.
bool IsCandidateBlockDevice(const std::string &sysBlock, const std::string &entry) {
    const std::string base = sysBlock + "/" + entry;
    if (PathExists(base + "/partition")) return false;
    if (StartsWith(entry, "loop")) return !ReadFirstLine(base + "/loop/backing_file").empty();
    if (StartsWith(entry, "ram") || StartsWith(entry, "zram") || StartsWith(entry, "sr")) return false;
    if (!PathExists(base + "/device")) return false;
    // SCSI peripheral type 5: CD and DVD drives.
    return ReadFirstLine(base + "/device/type") != "5";
}

// Name order with runs of digits compared as numbers: sda, sdb, ..., nvme0n2 before nvme0n10.
bool NaturalLess(const std::string &a, const std::string &b) {
    size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t si = i, sj = j;
            while (si < a.size() && a[si] == '0') ++si;
            while (sj < b.size() && b[sj] == '0') ++sj;
            size_t ei = si, ej = sj;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            if (ei - si != ej - sj) return ei - si < ej - sj;
            int order = a.compare(si, ei - si, b, sj, ej - sj);
            if (order != 0) return order < 0;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    return a < b;
}

std::vector<std::string> ListCandidateBlockDevices(const std::string &sysBlock) {
    std::vector<std::string> names;
    DIR *directory = opendir(sysBlock.c_str());
    if (directory == nullptr) return names;
    // Closed on every way out, also when the heap runs out half-way through the listing.
    struct Closer {
        DIR *directory;
        ~Closer() { closedir(directory); }
    } closer{directory};
    while (const struct dirent *entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (IsCandidateBlockDevice(sysBlock, name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

uint32_t posixCandidateDriveNames(void *, char *names, size_t nameSize, uint32_t capacity) {
    return PosixCandidateDriveNames("/sys/block", names, nameSize, capacity);
}

}  // namespace

// What a drive is, whatever name reached it: a device node is the device it names, whatever path
// reaches it; a file is its inode on its file system, whatever link reaches it. A block device is
// looked up in the block layer's directory of device numbers (a partition is its disk's, a loop device
// the file attached to it).
bool PosixIdentityOf(int fd, XQ_DRIVE_IDENTITY *identity) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (S_ISBLK(st.st_mode)) {
        PosixBlockDeviceIdentity("/sys/dev/block", static_cast<uint64_t>(st.st_rdev), identity);
    } else if (S_ISCHR(st.st_mode)) {
        *identity = {kDriveIdentityDevice, static_cast<uint64_t>(st.st_rdev), 0, 0};
    } else {
        *identity = {kDriveIdentityFile, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), 0};
    }
    return true;
}

namespace {

bool posixDriveIdentity(void *, XQDriveHandle handle, XQ_DRIVE_IDENTITY *identity) {
    return PosixIdentityOf(static_cast<int>(handle), identity);
}

static_assert(sizeof(sigset_t) <= sizeof(XQ_SIGNAL_MASK::Storage), "a signal mask fits the saved mask");

// The signals whose default action ends the process and that a user or the system sends to stop a
// program: blocked, they stay pending and are delivered when the saved mask is put back.
void posixHoldTerminationSignals(void *, XQ_SIGNAL_MASK *saved) {
    sigset_t hold;
    sigemptyset(&hold);
    sigaddset(&hold, SIGINT);
    sigaddset(&hold, SIGTERM);
    sigaddset(&hold, SIGHUP);
    sigaddset(&hold, SIGQUIT);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &hold, &previous);
    std::memcpy(saved->Storage, &previous, sizeof(previous));
}

void posixRestoreSignalMask(void *, const XQ_SIGNAL_MASK *saved) {
    sigset_t previous;
    std::memcpy(&previous, saved->Storage, sizeof(previous));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void posixTransfer(XQ_TRANSFER *transfer) {
    errno = 0;
    transfer->Answered = transfer->Write ? posixWrite(nullptr, transfer->Handle, transfer->Offset, transfer->Buffer,
                                                      transfer->Size, &transfer->Moved)
                                         : posixRead(nullptr, transfer->Handle, transfer->Offset, transfer->Buffer,
                                                     transfer->Size, &transfer->Moved);
    transfer->Error = transfer->Answered ? 0 : errno;
}

void posixTransfers(void *, XQ_TRANSFER *transfers, uint32_t count) { PosixTransfers(transfers, count, posixTransfer); }

const XQ_PLATFORM g_PosixPlatform = {
    nullptr,
    posixOpen,
    posixClose,
    posixRead,
    posixWrite,
    posixPageSize,
    posixSleep,
    posixMonotonicSeconds,
    posixCandidateDriveNames,
    posixDriveIdentity,
    posixHoldTerminationSignals,
    posixRestoreSignalMask,
    posixTryLockDrive,
    posixUnlockDrive,
    posixJournalCreate,
    posixJournalRead,
    posixJournalRemove,
    posixJournalList,
    posixDriveLockHolder,
    posixTransfers,
    posixJournalCreateEach,
    posixJournalRemoveEach,
};

pthread_mutex_t g_LibraryMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

}  // namespace

const XQ_PLATFORM *HostPlatform() { return &g_PosixPlatform; }

namespace {

// How deep the calling thread is in the library's calls; whether its timer slack was looked at since
// the outermost one began, and the slack it had then when the library changed it (-1: unchanged).
thread_local int t_LibraryDepth = 0;
thread_local bool t_SlackChecked = false;
thread_local int t_SlackBefore = -1;

}  // namespace

void EnterLibrary() {
    pthread_mutex_lock(&g_LibraryMutex);
    ++t_LibraryDepth;
}

void LeaveLibrary() {
#ifdef __linux__
    if (t_LibraryDepth == 1) {
        if (t_SlackBefore >= 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(t_SlackBefore), 0, 0, 0);
        t_SlackBefore = -1;
        t_SlackChecked = false;
    }
#endif
    --t_LibraryDepth;
    pthread_mutex_unlock(&g_LibraryMutex);
}

// The kernel lets a sleeping thread's timer fire up to the thread's timer slack late (50 us unless the
// application chose otherwise), so that it can wake several sleepers at once. The controller's waits
// are short (1 ms before an attempt, 5 ms before a read), and that lateness would add 2 to 3% to every
// command exchange; so while the library sleeps the calling thread's slack is 1 us, and then the slack
// the thread had is put back, so that the application's threads keep what they chose. Inside a call of
// the library the slack is changed at its first sleep and put back when the outermost call returns
// (a call's thread runs nothing of the application's meanwhile but the log callback), so that a call
// of hundreds of sleeps costs two changes, not two per sleep; a sleep outside a call changes it for its
// own duration. Slack only ever delays a wake-up: no wait becomes shorter for it.
constexpr unsigned long kSleepTimerSlackNanoseconds = 1000;

void PosixSleep(uint64_t seconds, uint32_t nanoseconds, int (*nap)(const struct timespec *, struct timespec *)) {
    struct timespec request;
    request.tv_sec = static_cast<time_t>(seconds);
    request.tv_nsec = static_cast<long>(nanoseconds);
#ifdef __linux__
    bool fine = false;
    int slack = -1;
    if (t_LibraryDepth == 0 || !t_SlackChecked) {
        slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        fine = slack >= 0 && static_cast<unsigned long>(slack) != kSleepTimerSlackNanoseconds &&
               prctl(PR_SET_TIMERSLACK, kSleepTimerSlackNanoseconds, 0, 0, 0) == 0;
        // Inside a call, the slack stays fine until the outermost call returns.
        if (t_LibraryDepth > 0) {
            t_SlackChecked = true;
            if (fine) t_SlackBefore = slack;
            fine = false;
        }
    }
#endif
    struct timespec remaining;
    // A signal delivered to the application (a timer, a child exiting) must not cut a wait short:
    // the controller is given the whole interval it was promised.
    while (nap(&request, &remaining) != 0 && errno == EINTR) request = remaining;
#ifdef __linux__
    if (fine) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
#endif
}

void PosixBlockDeviceIdentity(const char *sysDevBlock, uint64_t device, XQ_DRIVE_IDENTITY *identity) {
    auto entryOf = [sysDevBlock](uint64_t number) {
        return std::string(sysDevBlock) + "/" + std::to_string(major(static_cast<dev_t>(number))) + ":" +
               std::to_string(minor(static_cast<dev_t>(number)));
    };
    *identity = {kDriveIdentityDevice, device, 0, 0};
    try {
        // A partition's entry sits in its disk's folder, which holds the disk's device number.
        const std::string entry = entryOf(device);
        if (PathExists(entry + "/partition")) {
            identity->Partition = 1;
            unsigned diskMajor = 0, diskMinor = 0;
            if (std::sscanf(ReadFirstLine(entry + "/../dev").c_str(), "%u:%u", &diskMajor, &diskMinor) == 2)
                identity->Volume = static_cast<uint64_t>(makedev(diskMajor, diskMinor));
        }
        // A loop device shows the data of the file attached to it: it is that file, to anyone who also
        // names the file itself.
        const std::string backing = ReadFirstLine(entryOf(identity->Volume) + "/loop/backing_file");
        struct stat file;
        if (!backing.empty() && stat(backing.c_str(), &file) == 0 && S_ISREG(file.st_mode)) {
            identity->Kind = kDriveIdentityFile;
            identity->Volume = static_cast<uint64_t>(file.st_dev);
            identity->Object = static_cast<uint64_t>(file.st_ino);
        }
    } catch (const std::bad_alloc &) {
        // The device number alone still tells this device from every other.
    }
}

uint32_t PosixCandidateDriveNames(const char *sysBlock, char *names, size_t nameSize, uint32_t capacity) {
    if (sysBlock == nullptr || names == nullptr || nameSize == 0) return 0;
    try {
        uint32_t count = 0;
        for (const std::string &entry : ListCandidateBlockDevices(sysBlock)) {
            if (count == capacity) break;
            // The block layer writes '/' in a device name as '!' (cciss!c0d0 is /dev/cciss/c0d0).
            std::string path = "/dev/" + entry;
            std::replace(path.begin(), path.end(), '!', '/');
            if (path.size() >= nameSize) continue;
            std::memcpy(names + count * nameSize, path.c_str(), path.size() + 1);
            ++count;
        }
        return count;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}
