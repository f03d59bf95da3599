// Serves the simulator's drives as plain files in one flat folder through FUSE. ServeDrives opens
// each drive and fills the DriveFolder, which the callbacks get back as FUSE's private data; they
// look the drive up by path and pass reads and writes to the folder. There a mutex lets one
// transfer at a time reach the simulator, and requests that do not fit whole sectors are widened
// to them. FUSE_USE_VERSION has to be defined before fuse.h is included, since it selects the
// interface that header declares.
#define FUSE_USE_VERSION 31
#include "drive_fs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fuse.h>

namespace xqsimd {

namespace {

DriveFolder *Folder() { return static_cast<DriveFolder *>(fuse_get_context()->private_data); }

uint64_t Bytes(const xqsim::Drive &drive) { return drive.SectorCount() * drive.SectorSize(); }

// Requests the kernel keeps in flight to the daemon at once. A loop device with direct I/O hands the
// drive file its sectors as asynchronous requests, which the kernel holds back beyond this many (12
// unless the daemon says otherwise): a discovery moves a sector of each of up to 120 drives at once.
constexpr unsigned kRequestsInFlight = 256;

void *Init(fuse_conn_info *connection, fuse_config *config) {
    connection->max_background = kRequestsInFlight;
    connection->congestion_threshold = kRequestsInFlight * 3 / 4;
    config->direct_io = 1;
    config->kernel_cache = 0;
    config->use_ino = 0;
    // The folder never changes while it is served; only file contents do, and those bypass the cache.
    config->entry_timeout = 60;
    config->attr_timeout = 60;
    // What init returns becomes the private data of later requests, so returning anything else
    // would break Folder().
    return fuse_get_context()->private_data;
}

int GetAttr(const char *path, struct stat *st, fuse_file_info *) {
    std::memset(st, 0, sizeof(*st));
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    const ServedDrive *served = Folder()->Find(path);
    if (served == nullptr) return -ENOENT;
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(Bytes(*served->drive));
    st->st_blksize = static_cast<blksize_t>(served->drive->SectorSize());
    // st_blocks counts units of 512 bytes whatever the sector size: one 4096-byte sector is 8
    // blocks.
    st->st_blocks = st->st_size / 512;
    return 0;
}

int ReadDir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOTDIR;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const ServedDrive &served : Folder()->drives) {
        fill(buffer, served.name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

int Open(const char *path, fuse_file_info *info) {
    if (Folder()->Find(path) == nullptr) return -ENOENT;
    info->direct_io = 1;
    info->keep_cache = 0;
    return 0;
}

int Read(const char *path, char *buffer, size_t size, off_t offset, fuse_file_info *) {
    const ServedDrive *served = Folder()->Find(path);
    if (served == nullptr) return -ENOENT;
    return Folder()->Read(*served, buffer, size, static_cast<uint64_t>(offset));
}

int Write(const char *path, const char *buffer, size_t size, off_t offset, fuse_file_info *) {
    const ServedDrive *served = Folder()->Find(path);
    if (served == nullptr) return -ENOENT;
    return Folder()->Write(*served, buffer, size, static_cast<uint64_t>(offset));
}

// A drive has the size it was described with.
int Truncate(const char *path, off_t size, fuse_file_info *) {
    const ServedDrive *served = Folder()->Find(path);
    if (served == nullptr) return -ENOENT;
    return static_cast<uint64_t>(size) == Bytes(*served->drive) ? 0 : -EPERM;
}

int Flush(const char *, fuse_file_info *) { return 0; }
int Fsync(const char *, int, fuse_file_info *) { return 0; }

fuse_operations MakeOperations() {
    fuse_operations operations{};
    operations.init = Init;
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.read = Read;
    operations.write = Write;
    operations.truncate = Truncate;
    operations.flush = Flush;
    operations.fsync = Fsync;
    return operations;
}

}  // namespace

const ServedDrive *DriveFolder::Find(const char *path) const {
    if (path == nullptr || path[0] != '/') return nullptr;
    for (const ServedDrive &served : drives) {
        // path + 1 skips the slash; for "/" it leaves an empty name, which ServeDrives does not
        // admit. The pointer returned points into drives and lasts until that vector changes.
        if (served.name == path + 1) return &served;
    }
    return nullptr;
}

int DriveFolder::Read(const ServedDrive &served, char *buffer, size_t size, uint64_t offset) {
    const std::lock_guard<std::mutex> lock(simulator);
    const uint64_t end = Bytes(*served.drive);
    if (offset >= end) return 0;
    size = static_cast<size_t>(std::min<uint64_t>(size, end - offset));
    if (size == 0) return 0;
    const uint32_t sectorSize = served.drive->SectorSize();
    const uint64_t first = offset / sectorSize;
    // With 512-byte sectors, offset 1000 and size 100 touch sectors 1 to 2 (1099 / 512), so 1024
    // bytes are read and the copy starts 488 bytes in. The - 1 needs a size above zero, which the
    // return above ensures.
    const uint64_t last = (offset + size - 1) / sectorSize;
    uint32_t moved = 0;
    const bool aligned = offset % sectorSize == 0 && size % sectorSize == 0;
    std::vector<uint8_t> whole(aligned ? 0 : (last - first + 1) * sectorSize);
    void *target = aligned ? static_cast<void *>(buffer) : whole.data();
    const uint32_t length = aligned ? static_cast<uint32_t>(size) : static_cast<uint32_t>(whole.size());
    const bool ok = platform->DoRead(served.handle, first * sectorSize, target, length, &moved);
    if (!ok || moved != length) return -EIO;
    if (!aligned) std::memcpy(buffer, whole.data() + (offset - first * sectorSize), size);
    return static_cast<int>(size);
}

int DriveFolder::Write(const ServedDrive &served, const char *buffer, size_t size, uint64_t offset) {
    const std::lock_guard<std::mutex> lock(simulator);
    const uint64_t end = Bytes(*served.drive);
    // Unlike a read, a write that crosses the end is refused whole. Comparing with end - offset
    // avoids a sum that could overflow.
    if (offset >= end || size > end - offset) return -ENOSPC;
    if (size == 0) return 0;
    const uint32_t sectorSize = served.drive->SectorSize();
    const uint64_t first = offset / sectorSize;
    const uint64_t last = (offset + size - 1) / sectorSize;
    uint32_t moved = 0;
    bool ok = true;
    xqsim::Firmware *firmware = served.drive->GetFirmware();
    // Writing sectors can make the firmware execute commands; the count taken here shows
    // afterwards whether it did.
    const uint64_t commandsBefore = firmware != nullptr ? firmware->CommandsExecuted() : 0;
    if (offset % sectorSize == 0 && size % sectorSize == 0) {
        ok = platform->DoWrite(served.handle, offset, buffer, static_cast<uint32_t>(size), &moved) && moved == size;
    } else {
        // Read, change, write back, so that the bytes around the caller's part survive. Offset 100
        // and size 50 read sector 0, replace bytes 100 to 149 and write all 512. The lock held
        // throughout keeps another write through this folder from coming in between.
        std::vector<uint8_t> whole((last - first + 1) * sectorSize);
        const uint32_t length = static_cast<uint32_t>(whole.size());
        ok = platform->DoRead(served.handle, first * sectorSize, whole.data(), length, &moved) && moved == length;
        if (ok) {
            std::memcpy(whole.data() + (offset - first * sectorSize), buffer, size);
            ok = platform->DoWrite(served.handle, first * sectorSize, whole.data(), length, &moved) && moved == length;
        }
    }
    // Runs even when the transfer failed, and with the mutex held: a callback must not call this
    // folder's Read or Write, which would lock the same mutex again on the same thread.
    if (afterCommand && firmware != nullptr && firmware->CommandsExecuted() != commandsBefore) afterCommand(served);
    return ok ? static_cast<int>(size) : -EIO;
}

bool ServeDrives(xqsim::SimPlatform &platform, DriveFolder *folder, std::string *error) {
    folder->platform = &platform;
    // A daemon serves sectors for as long as it runs; nothing reads the trace.
    platform.SetTraceLimit(0);
    for (const std::string &name : platform.DriveNames()) {
        // The name becomes a path component: a slash would split it, and "." and ".." already have
        // their own entries in the listing.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
            if (error != nullptr) *error = "drive \"" + name + "\" cannot be served as a file (its name)";
            return false;
        }
        XQDriveHandle handle = 0;
        if (!platform.DoOpen(name.c_str(), &handle)) {
            if (error != nullptr) *error = "drive \"" + name + "\" cannot be opened";
            return false;
        }
        // The handle opened here serves the later reads and writes of this drive; opening its file
        // makes no new one.
        folder->drives.push_back({name, platform.FindDrive(name), handle});
    }
    return true;
}

const fuse_operations *DriveFolderOperations() {
    // Built on the first call and kept until the program ends, so the pointer stays valid for as
    // long as FUSE uses it.
    static const fuse_operations operations = MakeOperations();
    return &operations;
}

}  // namespace xqsimd
