// Reading a machine description: every key checked against the field tables, every error with the
// place it was found. The drives and their partitions are read here, their controllers in
// machine_controller_reader.cpp.
#include "machine_json_reader.h"

namespace xqsim::machine {

// The entry is built in a local partition and appended only once its own keys are accepted, so
// after a true result drive->gpt.back() is this entry. Its range is checked by ReadPartitions,
// which also knows the drive's size.
bool Reader::ReadGptPartition(const json &entry, const std::string &where, size_t driveIndex, size_t index,
                              DescribedDrive *drive) {
    GptPartition partition;
    // Defaults go in before reading, because the readers leave their target untouched when an
    // optional key is absent.
    partition.typeGuid = kGptBasicDataType;
    // A unique GUID that differs per drive and partition unless one is given.
    partition.uniqueGuid = {0x51,
                            0x53,
                            0x49,
                            0x4D,
                            0x00,
                            0x00,
                            0x00,
                            0x40,
                            0x80,
                            0x00,
                            0,
                            0,
                            0,
                            0,
                            static_cast<uint8_t>(driveIndex),
                            static_cast<uint8_t>(index + 1)};
    // The chain stops at the first failure. Object comes first, so an unknown key is reported
    // before a missing or malformed value.
    if (!Object(entry, where, {"first", "last", "name", "type", "guid", "attributes"}) ||
        !Unsigned(entry, where, "first", &partition.firstLBA, std::numeric_limits<uint64_t>::max(), true) ||
        !Unsigned(entry, where, "last", &partition.lastLBA, std::numeric_limits<uint64_t>::max(), true) ||
        !Unsigned(entry, where, "attributes", &partition.attributes) ||
        !Text(entry, where, "name", 36, &partition.name) || !Guid(entry, where, "type", &partition.typeGuid) ||
        !Guid(entry, where, "guid", &partition.uniqueGuid)) {
        return false;
    }
    // A "type" written as all zeros is a well-formed GUID to the reader and is caught only here.
    // The type is qualified because plain Guid names the method inside Reader.
    if (partition.typeGuid == xqsim::Guid{}) {
        return Fail(Member(where, "type"), "the zero GUID marks an unused entry");
    }
    drive->gpt.push_back(partition);
    return true;
}

// Follows the same pattern as the GPT entry, but a range is given as a start and a length, each
// limited to 32 bits.
bool Reader::ReadMbrPartition(const json &entry, const std::string &where, DescribedDrive *drive) {
    MbrPartition partition;
    if (!Object(entry, where, {"first", "sectors", "type", "bootable"}) ||
        !Unsigned(entry, where, "first", &partition.firstLBA, 0xFFFFFFFFu, true) ||
        !Unsigned(entry, where, "sectors", &partition.sectorCount, 0xFFFFFFFFu, true) ||
        !Unsigned(entry, where, "type", &partition.type) || !Bool(entry, where, "bootable", &partition.bootable)) {
        return false;
    }
    if (partition.type == 0) {
        return Fail(Member(where, "type"), "type 0 marks an unused entry");
    }
    // With a count of zero, the last sector that ReadPartitions computes would fall before the
    // first. Rejecting it here names the key at fault.
    if (partition.sectorCount == 0) {
        return Fail(Member(where, "sectors"), "a partition has at least one sector");
    }
    drive->mbr.push_back(partition);
    return true;
}

// Needs sectors, sectorSize and table already checked by ReadDrive, since it divides by the sector
// size and subtracts from the sector count.
bool Reader::ReadPartitions(const json &object, const std::string &path, size_t driveIndex, DescribedDrive *drive) {
    // The test is for the key itself, so even an empty list is refused on a drive whose table is
    // "none".
    if (!object.contains("partitions")) {
        return true;
    }
    if (drive->table == "none") {
        return Fail(Member(path, "partitions"), "a drive without a partition table has no partitions");
    }
    const bool gpt = drive->table == "gpt";
    // The usable range of a GPT with 128 entries of 128 bytes, primary and backup.
    const uint64_t arraySectors = (128 * 128 + drive->sectorSize - 1) / drive->sectorSize;
    // GPT keeps sector 0 for the protective MBR and sector 1 for the header, then the entry array.
    // With 512-byte sectors the array takes 32, so the first usable sector is 34; with 4096-byte
    // sectors it takes 4, giving 6.
    const uint64_t firstUsable = gpt ? 2 + arraySectors : 1;
    // The backup array and header mirror this at the end: 128 sectors of 512 bytes leave 94 as the
    // last usable one. ReadDrive's minimum of 128 sectors keeps the subtraction from wrapping. The
    // MBR cap keeps a partition's first sector plus its count within 32 bits.
    const uint64_t lastUsable =
        gpt ? drive->sectors - 2 - arraySectors : std::min<uint64_t>(drive->sectors - 1, 0xFFFFFFFEu);
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    return Each(object, path, "partitions", gpt ? 128 : 4, [&](const json &entry, const std::string &where, size_t i) {
        if (gpt ? !ReadGptPartition(entry, where, driveIndex, i, drive) : !ReadMbrPartition(entry, where, drive)) {
            return false;
        }
        const uint64_t first = gpt ? drive->gpt.back().firstLBA : drive->mbr.back().firstLBA;
        // Both ends are inclusive: an MBR partition at 2048 with 100 sectors ends at 2147. The sum
        // is done in 64 bits, so two large 32-bit values cannot wrap.
        const uint64_t last = gpt ? drive->gpt.back().lastLBA : first + drive->mbr.back().sectorCount - 1;
        // first > last matters for GPT, where both ends come straight from the description.
        if (first < firstUsable || last > lastUsable || first > last) {
            return Fail(where, "the partition must lie within sectors " + std::to_string(firstUsable) + " to " +
                                   std::to_string(lastUsable));
        }
        for (const auto &range : ranges) {
            // Inclusive ranges overlap when each starts no later than the other ends: 34 to 100
            // collides with 100 to 200, but not with 101 to 200.
            if (first <= range.second && range.first <= last) {
                return Fail(where, "overlaps an earlier partition");
            }
        }
        ranges.push_back({first, last});
        return true;
    });
}

// Plain values are read and checked before the partitions that depend on them. Absent optional
// keys keep the defaults of DescribedDrive: 512-byte sectors and no table.
bool Reader::ReadDrive(const json &value, const std::string &path, size_t index, DescribedDrive *drive) {
    if (!Object(value, path,
                {"name", "sectors", "sectorSize", "controller", "partitionTable", "partitions", "image", "content"}) ||
        !Text(value, path, "image", 4096, &drive->image) || !Text(value, path, "content", 4096, &drive->content) ||
        !Text(value, path, "name", 255, &drive->name, true) ||
        !Unsigned(value, path, "sectors", &drive->sectors, kMostSectors, true) ||
        !Unsigned(value, path, "sectorSize", &drive->sectorSize) ||
        !Text(value, path, "partitionTable", 4, &drive->table)) {
        return false;
    }
    // Being required only means that the key is present; an empty text still passes Text.
    if (drive->name.empty()) {
        return Fail(Member(path, "name"), "must not be empty");
    }
    if (drive->sectorSize != 512 && drive->sectorSize != 4096) {
        return Fail(Member(path, "sectorSize"), "expected 512 or 4096");
    }
    // Room for the command sector past the partition table area, and for a GPT with its backup.
    if (drive->sectors < 128) {
        return Fail(Member(path, "sectors"), "at least 128");
    }
    // ReadPartitions treats whatever is neither "none" nor "gpt" as MBR, so other names must be
    // stopped before it runs.
    if (drive->table != "gpt" && drive->table != "mbr" && drive->table != "none") {
        return Fail(Member(path, "partitionTable"), "expected \"gpt\", \"mbr\" or \"none\"");
    }
    if (!ReadPartitions(value, path, index, drive)) {
        return false;
    }
    if (!drive->image.empty() && !drive->content.empty()) {
        return Fail(Member(path, "content"), "a drive starts from an image or from saved content, not both");
    }
    // As partitions need a table, this also means that a drive with an image or saved content
    // lists none.
    if ((!drive->image.empty() || !drive->content.empty()) && drive->table != "none") {
        return Fail(Member(path, "partitionTable"), "a drive with an image or saved content brings its own table");
    }
    if (value.contains("controller") && !ReadController(value["controller"], Member(path, "controller"), drive)) {
        return false;
    }
    return true;
}

// Drives are appended one at a time, so after a false result *drives may still hold those accepted
// before the error. error may be null, and is left alone on success.
bool ReadMachine(const std::string &jsonText, std::vector<DescribedDrive> *drives, std::string *error) {
    Reader reader;
    json document;
    bool parsed = true;
    try {
        document = json::parse(jsonText);
    } catch (const json::exception &failure) {
        // Fail returns false, which turns the parser's exception into an ordinary kept error and
        // skips the rest.
        parsed = reader.Fail("$", std::string("not valid JSON (") + failure.what() + ")");
    }
    if (parsed && reader.Object(document, "$", {"drives"})) {
        if (!document.contains("drives")) {
            reader.Fail("$.drives", "missing");
        }
        // The result can be ignored because a failed visit leaves its message in reader.error,
        // which alone decides the outcome below. The limit of 120 also keeps the drive's position
        // within the single byte it gets in a default partition GUID.
        reader.Each(document, "$", "drives", 120, [&](const json &entry, const std::string &where, size_t i) {
            DescribedDrive drive;
            if (!reader.ReadDrive(entry, where, i, &drive)) {
                return false;
            }
            // Names are compared exactly, including case, and also against drives the caller
            // already had in the vector.
            for (const DescribedDrive &other : *drives) {
                if (other.name == drive.name) {
                    return reader.Fail(Member(where, "name"), "\"" + drive.name + "\" is used twice");
                }
            }
            drives->push_back(std::move(drive));
            return true;
        });
    }
    if (!reader.error.empty()) {
        if (error != nullptr) {
            *error = reader.error;
        }
        return false;
    }
    return true;
}

}  // namespace xqsim::machine
