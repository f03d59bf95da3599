/*
 * Moves a simulated drive's content between host files and the drive's sector store, and writes
 * host files so that a finished one takes the place of the old. Loading goes through a check
 * first: the file must be a regular one whose length suits the drive, and only then is it opened
 * again and copied in sector by sector. Saving runs the other way, with a callback that puts bytes
 * into a stream. The same callback can feed a file writer or a fingerprint, so content can be
 * named by what it holds before it is written.
 */
#include "drive_content.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <streambuf>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <codehelp.h>

#include "file_names.h"

namespace xqsim {

namespace {

// Eight characters without a terminating zero, so sizeof gives exactly the bytes to compare and to
// copy.
constexpr char kSectorsMagic[8] = {'X', 'Q', 'S', 'E', 'C', 'T', 'S', '1'};
// 8 bytes of magic, 4 of sector size, 4 zero bytes and 8 of sector count; the first record starts
// at byte 24.
constexpr size_t kSectorsHeader = 24;

// Returns false in every case, so a caller can report and leave in one statement; a null error
// just drops the text.
bool Failed(std::string *error, const std::string &text) {
    if (error != nullptr) *error = text;
    return false;
}

std::string Reason() { return std::strerror(errno); }

// Only a regular file has a size to check and an end to read to: a device (/dev/zero) or a pipe would
// be read for ever, and a folder has no content at all.
bool Open(std::ifstream &file, const std::string &path, std::string *error) {
    // status follows links, so a link to a regular file passes as the file it points to.
    std::error_code failed;
    const std::filesystem::file_status status = std::filesystem::status(PathFromUtf8(path), failed);
    if (failed) return Failed(error, path + ": " + failed.message());
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        const char *kind = std::filesystem::is_directory(status)        ? "a folder"
                           : std::filesystem::is_character_file(status) ? "a character device"
                           : std::filesystem::is_block_file(status)     ? "a block device"
                           : std::filesystem::is_fifo(status)           ? "a pipe"
                                                                        : "not a file";
        return Failed(error, path + ": not a regular file (" + std::string(kind) + ")");
    }
    // Cleared because the stream need not set errno when it fails to open; a value left by an
    // earlier call would otherwise be reported as the reason.
    errno = 0;
    file.open(PathFromUtf8(path), std::ios::binary);
    if (!file) return Failed(error, path + ": " + (errno != 0 ? Reason() : std::string("cannot be read")));
    return true;
}

// Leaves the stream back at byte 0, which lets CheckDriveSectors read the header straight
// afterwards. On failure *size keeps its old value.
bool FileSize(std::ifstream &file, uint64_t *size) {
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    file.seekg(0, std::ios::beg);
    if (end < 0) return false;
    *size = static_cast<uint64_t>(end);
    return true;
}

// Reads the header of a stored sectors file and checks it against the drive.
bool ReadSectorsHeader(std::ifstream &file, const std::string &path, uint32_t sectorSize, uint64_t *count,
                       std::string *error) {
    uint8_t header[kSectorsHeader];
    // A file shorter than the header fails the read, and the comparison is then skipped. On
    // success the stream stands at the first record.
    if (!file.read(reinterpret_cast<char *>(header), sizeof(header)) ||
        std::memcmp(header, kSectorsMagic, sizeof(kSectorsMagic)) != 0) {
        return Failed(error, path + ": not a file of stored sectors");
    }
    if (LEDataToDWORD(header + 8) != sectorSize) {
        return Failed(error, path + ": holds sectors of " + std::to_string(LEDataToDWORD(header + 8)) +
                                 " bytes, the drive has " + std::to_string(sectorSize));
    }
    *count = LEDataToDWORD64(header + 16);
    return true;
}

}  // namespace

// An image shorter than the drive passes, and its length need not be a multiple of the sector
// size. With 1000 sectors of 512 bytes, 512000 bytes fit and 512001 do not.
bool CheckDriveImage(const std::string &path, uint64_t sectorCount, uint32_t sectorSize, std::string *error) {
    std::ifstream file;
    uint64_t size = 0;
    if (!Open(file, path, error)) return false;
    if (!FileSize(file, &size)) return Failed(error, path + ": size cannot be read");
    if (size > sectorCount * sectorSize) {
        return Failed(error, path + ": " + std::to_string(size) + " bytes do not fit a drive of " +
                                 std::to_string(sectorCount * sectorSize));
    }
    return true;
}

// The check uses a stream of its own, so the file is opened a second time here. Sectors written
// before a failed read stay in the drive.
bool LoadDriveImage(Drive &drive, const std::string &path, std::string *error) {
    std::ifstream file;
    if (!CheckDriveImage(path, drive.SectorCount(), drive.SectorSize(), error) || !Open(file, path, error)) {
        return false;
    }
    const uint32_t sectorSize = drive.SectorSize();
    // 256 sectors per read, a whole number of them, so only the chunk at the file's end can finish
    // inside a sector.
    std::vector<uint8_t> chunk(size_t{256} * sectorSize);
    uint64_t lba = 0;
    // Never more than the drive holds, whatever the file turns out to hold by now.
    while (file && lba < drive.SectorCount()) {
        const uint64_t left = (drive.SectorCount() - lba) * sectorSize;
        const size_t want = left < chunk.size() ? static_cast<size_t>(left) : chunk.size();
        file.read(reinterpret_cast<char *>(chunk.data()), static_cast<std::streamsize>(want));
        // A short read sets the stream's fail state, which ends the loop, but the bytes it did
        // deliver still have to be written.
        const size_t got = static_cast<size_t>(file.gcount());
        if (got == 0) break;
        // A last partial sector is padded with zeros.
        std::memset(chunk.data() + got, 0, chunk.size() - got);
        // An image of 1300 bytes with 512-byte sectors gives offsets 0, 512 and 1024, so LBA 0 to
        // 2; the last one holds 276 bytes of the image and 236 zeros.
        for (size_t offset = 0; offset < got; offset += sectorSize) drive.WriteSector(lba++, chunk.data() + offset);
    }
    // bad, not fail: reaching the end of the file also sets fail, and that is the normal way out.
    if (file.bad()) return Failed(error, path + ": read failed");
    return true;
}

bool CheckDriveSectors(const std::string &path, uint64_t sectorCount, uint32_t sectorSize, std::string *error) {
    std::ifstream file;
    uint64_t size = 0, count = 0;
    if (!Open(file, path, error) || !FileSize(file, &size) ||
        !ReadSectorsHeader(file, path, sectorSize, &count, error)) {
        return false;
    }
    // The count is bounded by the drive before it is multiplied. The length must match exactly, so
    // extra bytes at the end are refused too: 3 sectors of 512 bytes need 24 + 3 * 520 = 1584
    // bytes.
    if (count > sectorCount || size != kSectorsHeader + count * (8 + uint64_t{sectorSize})) {
        return Failed(error, path + ": truncated or does not fit the drive");
    }
    return true;
}

bool LoadDriveSectors(Drive &drive, const std::string &path, std::string *error) {
    std::ifstream file;
    uint64_t count = 0;
    // The header is read again from the newly opened stream, both to get the count and to move
    // past it to the records.
    if (!CheckDriveSectors(path, drive.SectorCount(), drive.SectorSize(), error) || !Open(file, path, error) ||
        !ReadSectorsHeader(file, path, drive.SectorSize(), &count, error)) {
        return false;
    }
    std::vector<uint8_t> record(8 + size_t{drive.SectorSize()});
    for (uint64_t i = 0; i < count; ++i) {
        if (!file.read(reinterpret_cast<char *>(record.data()), static_cast<std::streamsize>(record.size()))) {
            return Failed(error, path + ": truncated");
        }
        const uint64_t lba = LEDataToDWORD64(record.data());
        // CheckDriveSectors looks at the count and the length but not at the addresses, so each
        // LBA is tested here, before its write. Records already copied stay in the drive.
        if (lba >= drive.SectorCount()) return Failed(error, path + ": a sector past the end of the drive");
        drive.WriteSector(lba, record.data() + 8);
    }
    return true;
}

bool ReadExactFile(const std::string &path, uint64_t size, std::vector<uint8_t> *bytes, std::string *error) {
    std::ifstream file;
    uint64_t actual = 0;
    if (!Open(file, path, error)) return false;
    if (!FileSize(file, &actual) || actual != size) {
        return Failed(error, path + ": " + std::to_string(actual) + " bytes, expected " + std::to_string(size));
    }
    // Resized only once the length matches, so a file of the wrong size leaves the caller's vector
    // as it was.
    bytes->resize(static_cast<size_t>(size));
    if (!file.read(reinterpret_cast<char *>(bytes->data()), static_cast<std::streamsize>(size))) {
        return Failed(error, path + ": read failed");
    }
    return true;
}

#ifndef _WIN32
namespace {

// A stream's bytes into a file descriptor, a buffer at a time; a failed write is kept as errno.
class DescriptorBuffer : public std::streambuf {
public:
    // The descriptor is borrowed: WriteReplacing opens it, syncs it and closes it.
    explicit DescriptorBuffer(int fd) : m_Fd(fd) { setp(m_Buffer, m_Buffer + sizeof(m_Buffer)); }
    int Failure() const { return m_Failure; }
    bool Flush() { return sync() == 0; }

protected:
    // Called when the buffer is full. A successful Flush empties it, so there is room for c.
    int_type overflow(int_type c) override {
        if (!Flush()) return traits_type::eof();
        if (c != traits_type::eof()) {
            *pptr() = static_cast<char>(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        // write may take fewer bytes than offered: if 40000 of 65536 are taken, the next round
        // offers the remaining 25536.
        for (char *at = pbase(); at < pptr();) {
            const ssize_t n = ::write(m_Fd, at, static_cast<size_t>(pptr() - at));
            if (n < 0 && errno == EINTR) continue;
            // A result of 0 sets no errno and would repeat without progress, so it counts as an
            // I/O error.
            if (n <= 0) {
                m_Failure = n < 0 ? errno : EIO;
                return -1;
            }
            at += n;
        }
        setp(m_Buffer, m_Buffer + sizeof(m_Buffer));
        // m_Failure is not reset, so after one failed write each later Flush reports failure too,
        // even if its own bytes went out.
        return m_Failure == 0 ? 0 : -1;
    }

private:
    int m_Fd;
    int m_Failure = 0;
    char m_Buffer[1 << 16];
};

// A name beside path that nothing has: path, ".new-" and a random suffix.
std::string TemporaryNameFor(const std::string &path, unsigned attempt) {
    // Seeded once per process and advanced by each call; the process id keeps two processes apart
    // if random_device gives both the same value.
    static std::mt19937_64 random{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
    // Room for 5 characters, 8 hexadecimal digits, an unsigned of up to 10 digits and the
    // terminating zero.
    char suffix[24];
    std::snprintf(suffix, sizeof(suffix), ".new-%08llx%u", static_cast<unsigned long long>(random() & 0xFFFFFFFFu),
                  attempt);
    return path + suffix;
}

// "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".", so the result can always be opened
// as a folder name.
std::string FolderOfPath(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

bool WriteReplacing(const std::string &path, const std::function<void(std::ostream &)> &write, std::string *error) {
    // Created anew under a name of its own (O_EXCL: never an existing file, never through a link planted
    // there), readable by its owner only: a drive's content is nobody else's to read.
    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = TemporaryNameFor(path, attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name already taken is worth another try; other errors, such as a missing folder,
        // would come back for each name.
        if (fd < 0 && errno != EEXIST) return Failed(error, temporary + ": " + Reason());
    }
    if (fd < 0) return Failed(error, path + ": no free temporary name beside it");
    int failure = 0;
    {
        DescriptorBuffer buffer(fd);
        std::ostream out(&buffer);
        write(out);
        out.flush();
        // The stream can be in a failed state without a failed write, when the callback set it so;
        // EIO then stands in for the missing errno.
        if (!buffer.Flush() || !out) failure = buffer.Failure() != 0 ? buffer.Failure() : EIO;
    }
    // On the disk before it takes the target's name, so that a crash leaves the old file or the new one.
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    // Closed whatever happened before, while the first error is the one kept for the message.
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return Failed(error, path + ": " + std::strerror(failure));
    }
    // The new name itself on the disk.
    const int folder = ::open(FolderOfPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}
#else
bool WriteReplacing(const std::string &path, const std::function<void(std::ostream &)> &write, std::string *error) {
    const std::string temporary = path + ".new";
    errno = 0;
    std::ofstream file(PathFromUtf8(temporary), std::ios::binary | std::ios::trunc);
    if (!file) return Failed(error, temporary + ": " + Reason());
    write(file);
    // Closing writes out what is still buffered and sets the fail state if that fails, so the
    // stream is tested only afterwards. The file must also be closed before it is renamed.
    file.close();
    std::error_code renamed;
    if (file) std::filesystem::rename(PathFromUtf8(temporary), PathFromUtf8(path), renamed);
    if (!file || renamed) {
        std::error_code ignored;
        std::filesystem::remove(PathFromUtf8(temporary), ignored);
        return Failed(error, path + ": " + (renamed ? renamed.message() : std::string("write failed")));
    }
    return true;
}
#endif

bool WriteFileReplacing(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error) {
    return WriteReplacing(
        path,
        [&](std::ostream &file) {
            file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        },
        error);
}

// Write errors stay in the stream's state for the caller to test, as WriteReplacing does.
void WriteDriveSectors(const Drive &drive, std::ostream &file) {
    uint8_t header[kSectorsHeader] = {};
    std::memcpy(header, kSectorsMagic, sizeof(kSectorsMagic));
    DWORDToLEData(drive.SectorSize(), header + 8);
    // The count goes out ahead of the records, so it must equal the number of sectors
    // ForEachStored visits; otherwise CheckDriveSectors refuses the file by its length.
    DWORD64ToLEData(drive.Store().StoredSectorCount(), header + 16);
    file.write(reinterpret_cast<const char *>(header), sizeof(header));
    drive.Store().ForEachStored([&](uint64_t lba, const uint8_t *data) {
        uint8_t address[8];
        DWORD64ToLEData(lba, address);
        file.write(reinterpret_cast<const char *>(address), sizeof(address));
        file.write(reinterpret_cast<const char *>(data), drive.SectorSize());
    });
}

bool SaveDriveSectors(const Drive &drive, const std::string &path, std::string *error) {
    return WriteReplacing(
        path, [&](std::ostream &file) { WriteDriveSectors(drive, file); }, error);
}

namespace {

// Two 64-bit lanes over every byte: FNV-1a, and a multiply-rotate lane, each finished by a mixer.
class FingerprintBuffer : public std::streambuf {
public:
    // Mixes the byte count into both lanes and leaves them unchanged. Each lane gives 16 digits,
    // zeros in front included, so the length is always 32.
    std::string Hex() const {
        char text[40];
        std::snprintf(text, sizeof(text), "%016llx%016llx", static_cast<unsigned long long>(Finish(m_A ^ m_Count)),
                      static_cast<unsigned long long>(Finish(m_B + m_Count)));
        return text;
    }

protected:
    // No buffer is set up, so single characters arrive here and blocks in xsputn; both go byte by
    // byte through Add, and how the writer splits its output does not affect the result.
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) Add(static_cast<uint8_t>(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char *bytes, std::streamsize count) override {
        for (std::streamsize i = 0; i < count; ++i) Add(static_cast<uint8_t>(bytes[i]));
        return count;
    }

private:
    // The constants and the order of steps decide the names of saved content files: after a
    // change, SaveMachineState would no longer recognise unchanged content by its name.
    void Add(uint8_t byte) {
        m_A = (m_A ^ byte) * 1099511628211ull;
        m_B = ((m_B ^ byte) * 0x9E3779B97F4A7C15ull);
        // Rotates left by 29 bits (29 + 35 = 64), bringing high bits down to where the next
        // multiplication spreads them again.
        m_B = (m_B << 29) | (m_B >> 35);
        ++m_Count;
    }
    // Each step can be undone, so two different lane values never finish as the same one.
    static uint64_t Finish(uint64_t x) {
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDull;
        x ^= x >> 33;
        x *= 0xC4CEB9FE1A85EC53ull;
        return x ^ (x >> 33);
    }
    uint64_t m_A = 14695981039346656037ull;
    uint64_t m_B = 0x6A09E667F3BCC909ull;
    uint64_t m_Count = 0;
};

}  // namespace

// Runs write once without storing its output. SaveMachineState runs the same callback again for
// the file, so it must produce the same bytes both times.
std::string ContentFingerprint(const std::function<void(std::ostream &)> &write) {
    FingerprintBuffer buffer;
    std::ostream out(&buffer);
    write(out);
    return buffer.Hex();
}

}  // namespace xqsim
