// The host backend's folders on Linux and other POSIX systems: the drive locks and the recovery journal,
// both kept in folders that must belong to root or this user and that nobody else may empty.
#include "platform.h"
#include "posix_folders.h"
#include "posix_transfers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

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

// Opens name inside the folder open as directory as a plain file of its own: never through a link and
// never waiting (a pipe planted under the name would block an open and every read for good), then
// checked to be a regular file. Anything else is refused with a line naming it: the result is the
// descriptor, or -1 with *planted set when the name is there but is no plain file (a link, a pipe, a
// device, a folder), and with *planted clear when it cannot be opened at all.
int OpenPlainFileAt(int directory, const char *folder, const char *name, int flags, const char *what, bool *planted,
                    char *reason, size_t reasonSize) {
    *planted = false;
    const int fd = openat(directory, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        struct stat st;
        // O_NOFOLLOW fails with ELOOP on a link (some systems say EMLINK or EFTYPE); the name is looked
        // at again, without following it, to tell a link from a file that cannot be opened.
        if (fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            *planted = true;
            snprintf(reason, reasonSize, "the %s %s/%s is a symbolic link, refused", what, folder, name);
        } else {
            snprintf(reason, reasonSize, "the %s %s/%s cannot be opened: %s", what, folder, name, strerror(error));
        }
        errno = error;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *planted = true;
        snprintf(reason, reasonSize, "the %s %s/%s is not a regular file (%s), refused", what, folder, name,
                 S_ISFIFO(st.st_mode)                         ? "a pipe"
                 : S_ISDIR(st.st_mode)                        ? "a folder"
                 : S_ISSOCK(st.st_mode)                       ? "a socket"
                 : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                              : "not a file");
        close(fd);
        return -1;
    }
    // Reads and writes of a plain file do not wait anyway; the flag goes, so that nothing else changes.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The default folder is made on first use, open to every user as /run/lock itself is (sticky, so that
// nobody removes another's file), since raw drives need root but disk images do not. Since everyone may
// create names in /run/lock, the folder is taken only when it is a folder of its own (not a link) that
// root or this user owns, and that nobody else may empty; its lock files are opened inside it, never
// through a link. A folder named by the environment is the caller's choice and must exist already.
int OpenLockFolder(const char **folder, char *reason, size_t reasonSize) {
    const char *named = getenv(kLockFolderVariable);
    if (named != nullptr && named[0] != '\0') {
        // Checked as the default one is: a folder that others may empty or fill is no place for locks.
        *folder = named;
        const int fd = open(named, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            snprintf(reason, reasonSize, "the lock folder %s cannot be opened: %s", named, strerror(errno));
            return -1;
        }
        if (!IsLibraryFolder(fd, "lock", named, reason, reasonSize)) {
            close(fd);
            return -1;
        }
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

// The lock file of a drive is named after its identity.
void LockFileName(const XQ_DRIVE_IDENTITY &identity, char *name, size_t size) {
    if (identity.Kind == kDriveIdentityDevice)
        snprintf(name, size, "dev-%u-%u.lock", major(identity.Volume), minor(identity.Volume));
    else
        snprintf(name, size, "file-%u-%u-%llu.lock", major(identity.Volume), minor(identity.Volume),
                 static_cast<unsigned long long>(identity.Object));
}

}  // namespace

int posixTryLockDrive(void *, XQDriveHandle handle, XQDriveLock *lock, char *reason, size_t reasonSize) {
    XQ_DRIVE_IDENTITY identity;
    if (!PosixIdentityOf(static_cast<int>(handle), &identity)) {
        snprintf(reason, reasonSize, "the drive's identity cannot be read: %s", strerror(errno));
        return kDriveLockFailed;
    }
    char name[96];
    LockFileName(identity, name, sizeof(name));
    const char *folder = nullptr;
    const int directory = OpenLockFolder(&folder, reason, reasonSize);
    if (directory < 0) return kDriveLockFailed;
    // A lock needs no write access, so a lock file that another user made serves everyone. Where the
    // system refuses to create over a file of another user in a sticky folder, the file is opened as
    // it is. A link or a pipe under the name is refused (no lock, so no probe), never waited on.
    bool planted = false;
    int fd = OpenPlainFileAt(directory, folder, name, O_RDONLY | O_CREAT, "lock file", &planted, reason, reasonSize);
    if (fd < 0 && !planted && errno == EACCES)
        fd = OpenPlainFileAt(directory, folder, name, O_RDONLY, "lock file", &planted, reason, reasonSize);
    close(directory);
    if (fd < 0) return kDriveLockFailed;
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

// The kernel lists every flock lock in /proc/locks with the process that took it and the lock file's
// device and inode ("1: FLOCK  ADVISORY  WRITE 1234 08:02:5678 0 EOF"); the holder of a drive's lock is
// the process listed on its lock file.
uint32_t posixDriveLockHolder(void *, XQDriveHandle handle) {
    XQ_DRIVE_IDENTITY identity;
    if (!PosixIdentityOf(static_cast<int>(handle), &identity)) return 0;
    char name[96];
    LockFileName(identity, name, sizeof(name));
    const char *folder = nullptr;
    char reason[256];
    const int directory = OpenLockFolder(&folder, reason, sizeof(reason));
    if (directory < 0) return 0;
    struct stat st;
    const bool found = fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    close(directory);
    if (!found) return 0;
    FILE *locks = fopen("/proc/locks", "re");
    if (locks == nullptr) return 0;
    char wanted[64];
    snprintf(wanted, sizeof(wanted), "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
             static_cast<unsigned long long>(st.st_ino));
    uint32_t holder = 0;
    char line[256];
    while (holder == 0 && fgets(line, sizeof(line), locks) != nullptr) {
        char kind[16], mode[16], access[16], where[64];
        unsigned pid = 0;
        if (sscanf(line, "%*s %15s %15s %15s %u %63s", kind, mode, access, &pid, where) == 5 &&
            strcmp(kind, "FLOCK") == 0 && strcmp(where, wanted) == 0)
            holder = pid;
    }
    fclose(locks);
    return holder;
}

namespace {

// The recovery journal is a folder of entry files. The default folder is made on first use, with its
// parent, and open to every user as the lock folder is (sticky, so nobody removes another's entry);
// each entry is readable by its writer only, since it holds a sector of a drive. Like the lock folder
// it is taken only when it is a folder of its own that root or this user owns and nobody else may
// empty, and entries are opened inside it, never through a link. A folder named by the environment is
// the caller's choice and must exist already.
constexpr const char *kJournalParentFolder = "/var/lib/xqraidapi";
constexpr const char *kDefaultJournalFolder = "/var/lib/xqraidapi/journal";
constexpr const char *kJournalFolderVariable = "XQRAIDAPI_JOURNAL_DIR";

// The journal folder in force, for the lines that name an entry.
const char *JournalFolderName() {
    const char *named = getenv(kJournalFolderVariable);
    return named != nullptr && named[0] != '\0' ? named : kDefaultJournalFolder;
}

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

}  // namespace

bool posixJournalCreate(void *context, const char *name, const void *data, uint32_t size, char *reason,
                        size_t reasonSize) {
    bool made = false;
    posixJournalCreateEach(context, &name, &data, &size, 1, &made, reason, reasonSize);
    return made;
}

// Each entry is written and synced (the syncs of all of them at once), then the folder once, so that
// their names in it are durable too: an entry the folder forgets after a crash is lost. An entry that
// failed on the way, or all of them when the folder cannot be synced, is removed again.
void posixJournalCreateEach(void *, const char *const *names, const void *const *data, const uint32_t *sizes,
                            uint32_t count, bool *made, char *reasons, size_t reasonSize) {
    for (uint32_t i = 0; i < count; ++i) made[i] = false;
    if (count == 0) return;
    // Per entry: its descriptor (-1: none), the errno of its failed step and which step; and the
    // descriptors to sync, packed, with the syncs' outcomes.
    int *fds = new (std::nothrow) int[4 * static_cast<size_t>(count)];
    const char **steps = new (std::nothrow) const char *[count];
    if (fds == nullptr || steps == nullptr) {
        for (uint32_t i = 0; i < count; ++i) snprintf(reasons + i * reasonSize, reasonSize, "out of memory");
        delete[] fds;
        delete[] steps;
        return;
    }
    int *errors = fds + count, *packed = errors + count, *synced = packed + count;
    bool missing = false;
    const int directory = OpenJournalFolder(true, &missing, reasons, reasonSize);
    uint32_t toSync = 0;
    for (uint32_t i = 0; i < count; ++i) {
        char *reason = reasons + i * reasonSize;
        fds[i] = -1;
        errors[i] = 0;
        steps[i] = nullptr;
        if (directory < 0) {
            if (i > 0) snprintf(reason, reasonSize, "%s", reasons);
            continue;
        }
        if (!IsJournalName(names[i], reason, reasonSize)) continue;
        fds[i] = openat(directory, names[i], O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fds[i] < 0) {
            snprintf(reason, reasonSize, "the journal entry %s cannot be made: %s", names[i], strerror(errno));
            continue;
        }
        const uint8_t *bytes = static_cast<const uint8_t *>(data[i]);
        uint32_t done = 0;
        while (done < sizes[i]) {
            const ssize_t put = write(fds[i], bytes + done, sizes[i] - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                if (put == 0) errno = EIO;
                break;
            }
            done += static_cast<uint32_t>(put);
        }
        if (done != sizes[i]) {
            errors[i] = errno;
            steps[i] = "written";
            continue;
        }
        packed[toSync++] = fds[i];
    }
    if (directory < 0) {
        delete[] fds;
        delete[] steps;
        return;
    }
    PosixSyncEach(packed, toSync, synced);
    uint32_t next = 0;
    bool any = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (fds[i] < 0) continue;
        if (steps[i] == nullptr) {
            const int error = synced[next++];
            if (error != 0) {
                errors[i] = error;
                steps[i] = "synced";
            }
        }
        close(fds[i]);
        made[i] = steps[i] == nullptr;
        any = any || made[i];
    }
    const int folderError = any && fsync(directory) != 0 ? errno : 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (fds[i] < 0) continue;
        if (made[i] && folderError != 0) {
            made[i] = false;
            errors[i] = folderError;
            steps[i] = "synced into its folder";
        }
        if (made[i]) continue;
        snprintf(reasons + i * reasonSize, reasonSize, "the journal entry %s cannot be %s: %s", names[i], steps[i],
                 strerror(errors[i]));
        unlinkat(directory, names[i], 0);
    }
    close(directory);
    delete[] fds;
    delete[] steps;
}

int posixJournalRead(void *, const char *name, void *data, uint32_t capacity, uint32_t *size, char *reason,
                     size_t reasonSize) {
    if (!IsJournalName(name, reason, reasonSize)) return kJournalEntryUntrusted;
    bool missing = false;
    const int directory = OpenJournalFolder(false, &missing, reason, reasonSize);
    if (directory < 0) return kJournalEntryFailed;
    const char *folder = JournalFolderName();
    bool planted = false;
    const int fd = OpenPlainFileAt(directory, folder, name, O_RDONLY, "journal entry", &planted, reason, reasonSize);
    close(directory);
    if (fd < 0) return planted ? kJournalEntryUntrusted : kJournalEntryFailed;
    // An entry says what to write to a drive, so only one that the administrator or this user wrote,
    // that nobody else may change and that is not another file's second name, is believed: in a folder
    // open to every user, anyone can make a file with an entry's name and a right checksum.
    struct stat st;
    const uid_t self = geteuid();
    if (fstat(fd, &st) != 0 || (st.st_uid != 0 && st.st_uid != self) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        st.st_nlink != 1 || st.st_size > 0xFFFFFFFFll) {
        snprintf(reason, reasonSize,
                 "the journal entry %s/%s is not to be trusted (owned by user %u, mode %04o, "
                 "%u links): only a plain file of root or user %u that no one else may write is believed",
                 folder, name, static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777),
                 static_cast<unsigned>(st.st_nlink), static_cast<unsigned>(self));
        close(fd);
        return kJournalEntryUntrusted;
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
        return kJournalEntryFailed;
    }
    return kJournalEntryRead;
}

bool posixJournalRemove(void *context, const char *name, char *reason, size_t reasonSize) {
    bool removed = false;
    posixJournalRemoveEach(context, &name, 1, &removed, reason, reasonSize);
    return removed;
}

// Every entry is unlinked, then the folder synced once for all of them.
void posixJournalRemoveEach(void *, const char *const *names, uint32_t count, bool *removed, char *reasons,
                            size_t reasonSize) {
    for (uint32_t i = 0; i < count; ++i) removed[i] = false;
    if (count == 0) return;
    bool missing = false;
    const int directory = OpenJournalFolder(false, &missing, reasons, reasonSize);
    bool any = false;
    for (uint32_t i = 0; i < count; ++i) {
        char *reason = reasons + i * reasonSize;
        if (directory < 0) {
            if (i > 0) snprintf(reason, reasonSize, "%s", reasons);
            continue;
        }
        if (!IsJournalName(names[i], reason, reasonSize)) continue;
        removed[i] = unlinkat(directory, names[i], 0) == 0;
        if (!removed[i])
            snprintf(reason, reasonSize, "the journal entry %s cannot be removed: %s", names[i], strerror(errno));
        any = any || removed[i];
    }
    if (directory < 0) return;
    const int folderError = any && fsync(directory) != 0 ? errno : 0;
    for (uint32_t i = 0; i < count && folderError != 0; ++i) {
        if (!removed[i]) continue;
        removed[i] = false;
        snprintf(reasons + i * reasonSize, reasonSize, "the journal entry %s cannot be removed durably: %s", names[i],
                 strerror(folderError));
    }
    close(directory);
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
