// Host backend for Linux and other POSIX systems.
#include "platform.h"
#include "posix_candidates.h"
#include "posix_sleep.h"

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
#include <sys/file.h>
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

// What a drive is, whatever name reached it: a device node is the device it names, whatever path
// reaches it; a file is its inode on its file system, whatever link reaches it. A block device is
// looked up in the block layer's directory of device numbers (a partition is its disk's, a loop device
// the file attached to it).
bool IdentityOf(int fd, XQ_DRIVE_IDENTITY *identity) {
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

bool posixDriveIdentity(void *, XQDriveHandle handle, XQ_DRIVE_IDENTITY *identity) {
    return IdentityOf(static_cast<int>(handle), identity);
}

// Drive locks are lock files in one folder, one per drive, named after the drive's identity, so that
// every process using the library finds the same file whatever name it opened the drive by. They are
// flock locks: such a lock belongs to the open file description of the lock file, so it is not dropped
// when some other descriptor of the file is closed (as POSIX record locks are), it conflicts between
// two descriptions within one process as between processes, and the kernel drops it when the process
// dies. The files stay; they hold nothing, and /run is emptied at boot.
constexpr const char *kDefaultLockFolder = "/run/lock/xqraidapi";
constexpr const char *kLockFolderVariable = "XQRAIDAPI_LOCK_DIR";

// Whether the folder open as fd may hold the library's files: root or this user owns it, and nobody
// else may empty it (not writable by others, or sticky as /run/lock and /tmp are).
bool IsLibraryFolder(int fd, const char *what, const char *path, char *reason, size_t reasonSize) {
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_uid == 0 || st.st_uid == geteuid()) &&
        ((st.st_mode & S_IWOTH) == 0 || (st.st_mode & S_ISVTX) != 0))
        return true;
    snprintf(reason, reasonSize, "the %s folder %s is not the library's (owned by user %u, mode %04o)", what, path,
             static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
    return false;
}

// The default folder is made on first use, open to every user as /run/lock itself is (sticky, so that
// nobody removes another's file), since raw drives need root but disk images do not. Since everyone may
// create names in /run/lock, the folder is taken only when it is a folder of its own (not a link) that
// root or this user owns, and that nobody else may empty; its lock files are opened inside it, never
// through a link. A folder named by the environment is the caller's choice and must exist already.
int OpenLockFolder(const char **folder, char *reason, size_t reasonSize) {
    const char *named = getenv(kLockFolderVariable);
    if (named != nullptr && named[0] != '\0') {
        *folder = named;
        const int fd = open(named, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) snprintf(reason, reasonSize, "the lock folder %s cannot be opened: %s", named, strerror(errno));
        return fd;
    }
    *folder = kDefaultLockFolder;
    if (mkdir(kDefaultLockFolder, 01777) == 0) {
        chmod(kDefaultLockFolder, 01777);  // past the umask
    } else if (errno != EEXIST) {
        snprintf(reason, reasonSize, "the lock folder %s cannot be made: %s", kDefaultLockFolder, strerror(errno));
        return -1;
    }
    const int fd = open(kDefaultLockFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        snprintf(reason, reasonSize, "the lock folder %s cannot be opened: %s", kDefaultLockFolder, strerror(errno));
        return -1;
    }
    if (!IsLibraryFolder(fd, "lock", kDefaultLockFolder, reason, reasonSize)) {
        close(fd);
        return -1;
    }
    return fd;
}

int posixTryLockDrive(void *, XQDriveHandle handle, XQDriveLock *lock, char *reason, size_t reasonSize) {
    XQ_DRIVE_IDENTITY identity;
    if (!IdentityOf(static_cast<int>(handle), &identity)) {
        snprintf(reason, reasonSize, "the drive's identity cannot be read: %s", strerror(errno));
        return kDriveLockFailed;
    }
    char name[96];
    if (identity.Kind == kDriveIdentityDevice)
        snprintf(name, sizeof(name), "dev-%u-%u.lock", major(identity.Volume), minor(identity.Volume));
    else
        snprintf(name, sizeof(name), "file-%u-%u-%llu.lock", major(identity.Volume), minor(identity.Volume),
                 static_cast<unsigned long long>(identity.Object));
    const char *folder = nullptr;
    const int directory = OpenLockFolder(&folder, reason, reasonSize);
    if (directory < 0) return kDriveLockFailed;
    // A lock needs no write access, so a lock file that another user made serves everyone. Where the
    // system refuses to create over a file of another user in a sticky folder, the file is opened as
    // it is.
    int fd = openat(directory, name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EACCES) fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int openError = errno;
    close(directory);
    if (fd < 0) {
        snprintf(reason, reasonSize, "the lock file %s/%s cannot be opened: %s", folder, name, strerror(openError));
        return kDriveLockFailed;
    }
    int result;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        *lock = fd;
        return kDriveLockTaken;
    }
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) return kDriveLockBusy;
    snprintf(reason, reasonSize, "the lock file %s/%s cannot be locked: %s", folder, name, strerror(error));
    return kDriveLockFailed;
}

void posixUnlockDrive(void *, XQDriveLock lock) { close(static_cast<int>(lock)); }

// The recovery journal is a folder of entry files. The default folder is made on first use, with its
// parent, and open to every user as the lock folder is (sticky, so nobody removes another's entry);
// each entry is readable by its writer only, since it holds a sector of a drive. Like the lock folder
// it is taken only when it is a folder of its own that root or this user owns and nobody else may
// empty, and entries are opened inside it, never through a link. A folder named by the environment is
// the caller's choice and must exist already.
constexpr const char *kJournalParentFolder = "/var/lib/xqraidapi";
constexpr const char *kDefaultJournalFolder = "/var/lib/xqraidapi/journal";
constexpr const char *kJournalFolderVariable = "XQRAIDAPI_JOURNAL_DIR";

// Opens the journal folder. With create false a default folder that does not exist yet is no error:
// -1 with *missing set (nothing was ever journalled here).
int OpenJournalFolder(bool create, bool *missing, char *reason, size_t reasonSize) {
    *missing = false;
    const char *named = getenv(kJournalFolderVariable);
    const bool isNamed = named != nullptr && named[0] != '\0';
    const char *folder = isNamed ? named : kDefaultJournalFolder;
    if (!isNamed && create) {
        if (mkdir(kJournalParentFolder, 0755) != 0 && errno != EEXIST) {
            snprintf(reason, reasonSize, "the journal folder %s cannot be made: %s", kJournalParentFolder,
                     strerror(errno));
            return -1;
        }
        if (mkdir(kDefaultJournalFolder, 01777) == 0) {
            chmod(kDefaultJournalFolder, 01777);  // past the umask
        } else if (errno != EEXIST) {
            snprintf(reason, reasonSize, "the journal folder %s cannot be made: %s", kDefaultJournalFolder,
                     strerror(errno));
            return -1;
        }
    }
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (!isNamed && errno == ENOENT) *missing = true;
        snprintf(reason, reasonSize, "the journal folder %s cannot be opened: %s", folder, strerror(errno));
        return -1;
    }
    if (!IsLibraryFolder(fd, "journal", folder, reason, reasonSize)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool posixJournalCreate(void *, const char *name, const void *data, uint32_t size, char *reason, size_t reasonSize) {
    if (!IsJournalName(name, reason, reasonSize)) return false;
    bool missing = false;
    const int directory = OpenJournalFolder(true, &missing, reason, reasonSize);
    if (directory < 0) return false;
    const int fd = openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        snprintf(reason, reasonSize, "the journal entry %s cannot be made: %s", name, strerror(errno));
        close(directory);
        return false;
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    uint32_t done = 0;
    const char *step = "written";
    while (done < size) {
        const ssize_t put = write(fd, bytes + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = EIO;
            break;
        }
        done += static_cast<uint32_t>(put);
    }
    bool ok = done == size;
    if (ok) {
        step = "synced";
        ok = fsync(fd) == 0;
    }
    const int error = errno;
    close(fd);
    // Its name in the folder is made durable too: an entry the folder forgets after a crash is lost.
    if (ok) {
        step = "synced into its folder";
        ok = fsync(directory) == 0;
    }
    if (!ok) {
        snprintf(reason, reasonSize, "the journal entry %s cannot be %s: %s", name, step, strerror(ok ? 0 : error));
        unlinkat(directory, name, 0);
    }
    close(directory);
    return ok;
}

bool posixJournalRead(void *, const char *name, void *data, uint32_t capacity, uint32_t *size, char *reason,
                      size_t reasonSize) {
    if (!IsJournalName(name, reason, reasonSize)) return false;
    bool missing = false;
    const int directory = OpenJournalFolder(false, &missing, reason, reasonSize);
    if (directory < 0) return false;
    const int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int openError = errno;
    close(directory);
    if (fd < 0) {
        snprintf(reason, reasonSize, "the journal entry %s cannot be opened: %s", name, strerror(openError));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0xFFFFFFFFll) {
        snprintf(reason, reasonSize, "the journal entry %s is not a file of its own", name);
        close(fd);
        return false;
    }
    *size = static_cast<uint32_t>(st.st_size);
    const uint32_t wanted = std::min(capacity, *size);
    uint32_t done = 0;
    while (done < wanted) {
        const ssize_t got = read(fd, static_cast<uint8_t *>(data) + done, wanted - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<uint32_t>(got);
    }
    const int error = errno;
    close(fd);
    if (done != wanted) {
        snprintf(reason, reasonSize, "the journal entry %s cannot be read: %s", name,
                 done < wanted ? strerror(error) : "it changed while read");
        return false;
    }
    return true;
}

bool posixJournalRemove(void *, const char *name, char *reason, size_t reasonSize) {
    if (!IsJournalName(name, reason, reasonSize)) return false;
    bool missing = false;
    const int directory = OpenJournalFolder(false, &missing, reason, reasonSize);
    if (directory < 0) return false;
    bool ok = unlinkat(directory, name, 0) == 0;
    const char *step = "removed";
    if (ok) {
        step = "removed durably";
        ok = fsync(directory) == 0;
    }
    if (!ok) snprintf(reason, reasonSize, "the journal entry %s cannot be %s: %s", name, step, strerror(errno));
    close(directory);
    return ok;
}

bool posixJournalList(void *, char *names, size_t nameSize, uint32_t capacity, uint32_t *count, char *reason,
                      size_t reasonSize) {
    *count = 0;
    bool missing = false;
    const int directory = OpenJournalFolder(false, &missing, reason, reasonSize);
    if (directory < 0) return missing;
    DIR *listing = fdopendir(directory);
    if (listing == nullptr) {
        snprintf(reason, reasonSize, "the journal folder cannot be listed: %s", strerror(errno));
        close(directory);
        return false;
    }
    errno = 0;
    char ignored[8];
    while (const struct dirent *entry = readdir(listing)) {
        if (!IsJournalName(entry->d_name, ignored, sizeof(ignored))) continue;
        const size_t length = std::strlen(entry->d_name);
        if (*count < capacity && length < nameSize) std::memcpy(names + *count * nameSize, entry->d_name, length + 1);
        if (length < nameSize) ++*count;
        errno = 0;
    }
    const int error = errno;
    closedir(listing);
    if (error != 0) {
        snprintf(reason, reasonSize, "the journal folder cannot be listed: %s", strerror(error));
        return false;
    }
    return true;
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

const XQ_PLATFORM g_PosixPlatform = {
    nullptr, posixOpen, posixClose, posixRead, posixWrite, posixPageSize, posixSleep, posixMonotonicSeconds,
    posixCandidateDriveNames, posixDriveIdentity, posixHoldTerminationSignals, posixRestoreSignalMask,
    posixTryLockDrive, posixUnlockDrive, posixJournalCreate, posixJournalRead, posixJournalRemove, posixJournalList,
};

pthread_mutex_t g_LibraryMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

}  // namespace

const XQ_PLATFORM *HostPlatform() { return &g_PosixPlatform; }

void EnterLibrary() { pthread_mutex_lock(&g_LibraryMutex); }
void LeaveLibrary() { pthread_mutex_unlock(&g_LibraryMutex); }

// The kernel lets a sleeping thread's timer fire up to the thread's timer slack late (50 us unless the
// application chose otherwise), so that it can wake several sleepers at once. The controller's waits
// are short (1 ms before an attempt, 5 ms before a read), and that lateness would add 2 to 3% to every
// command exchange; so for the sleep's own duration the calling thread's slack is 1 us, and then the
// slack the thread had is put back, so that the application's threads keep what they chose. Slack only
// ever delays a wake-up: no wait becomes shorter for it.
constexpr unsigned long kSleepTimerSlackNanoseconds = 1000;

void PosixSleep(uint64_t seconds, uint32_t nanoseconds, int (*nap)(const struct timespec *, struct timespec *)) {
    struct timespec request;
    request.tv_sec = static_cast<time_t>(seconds);
    request.tv_nsec = static_cast<long>(nanoseconds);
#ifdef __linux__
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    const bool fine = slack >= 0 && static_cast<unsigned long>(slack) != kSleepTimerSlackNanoseconds &&
                      prctl(PR_SET_TIMERSLACK, kSleepTimerSlackNanoseconds, 0, 0, 0) == 0;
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
