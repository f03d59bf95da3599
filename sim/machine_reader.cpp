// Reading a machine description: every key checked against the field tables, every error with the
// place it was found.
#include <algorithm>
#include <cctype>
#include <map>
#include <type_traits>

#include "machine_fields.h"
#include "raid_config.h"

namespace xqsim::machine {

namespace {

// Walks a JSON document and keeps the first error with its path. Every reader returns false once an
// error is kept, so the callers can simply stop.
class Reader {
public:
    // Empty means no error so far. ReadMachine decides success by this string, not by the results
    // of the single readers.
    std::string error;

    // Returns false in every case, so a reader can report and stop in one statement with "return
    // Fail(...)". A later call cannot replace the error already kept, which is the one nearest the
    // cause.
    bool Fail(const std::string &path, const std::string &what) {
        if (error.empty()) {
            error = path + ": " + what;
        }
        return false;
    }

    // Checks only that the value is an object and that each of its keys is in the list; it reads
    // no values and does not notice a missing key. The readers that look a key up with contains
    // rely on this having run, because contains is false on a value that is not an object and
    // every optional key would then pass as absent.
    bool Object(const json &value, const std::string &path, const std::vector<std::string> &keys) {
        if (!value.is_object()) {
            return Fail(path, "expected an object");
        }
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (std::find(keys.begin(), keys.end(), it.key()) == keys.end()) {
                return Fail(Member(path, it.key().c_str()), "unknown key");
            }
        }
        return true;
    }

    // An object of the table's fields for the interface and the other keys given, its fields read
    // into the record.
    template <class Record>
    bool Fields(const json &value, const std::string &path, bool sata, std::span<const Field<Record>> fields,
                std::vector<std::string> otherKeys, Record *record) {
        // A field whose limit for this interface is kAbsent is left out of the allowed keys, so
        // giving it is an "unknown key" error rather than a value silently ignored. A text field
        // also allows its hexadecimal key.
        for (const Field<Record> &field : fields) {
            if (field.Most(sata) != kAbsent) {
                otherKeys.push_back(field.key);
                if (std::holds_alternative<std::string Record::*>(field.member)) otherKeys.push_back(HexKey(field.key));
            }
        }
        // All keys are checked before the first field is read, so an unknown key leaves the record
        // untouched. A bad value found later does not: the fields before it are already stored.
        if (!Object(value, path, otherKeys)) {
            return false;
        }
        for (const Field<Record> &field : fields) {
            const uint64_t most = field.Most(sata);
            const bool read =
                most == kAbsent ||
                std::visit(
                    [&](auto member) {
                        // The type of the member pointer held in the table picks the reader at
                        // compile time, so a new field of a bool, text or unsigned type needs only
                        // a table row.
                        auto *target = &(record->*member);
                        using T = std::remove_pointer_t<decltype(target)>;
                        if constexpr (std::is_same_v<T, bool>) {
                            return Bool(value, path, field.key, target);
                        } else if constexpr (std::is_same_v<T, std::string>) {
                            return TextOrHex(value, path, field.key, most, target, field.required);
                        } else {
                            // The limit is the smaller of the table's and the member type's, so
                            // the value fits the cast in Unsigned. A uint8_t member with a table
                            // limit of 1000 accepts at most 255.
                            return Unsigned(value, path, field.key, target,
                                            std::min<uint64_t>(most, std::numeric_limits<T>::max()), field.required);
                        }
                    },
                    field.member);
            if (!read) {
                return false;
            }
        }
        return true;
    }

    // Visits the entries of the list under key (none when the key is absent) with their paths and
    // positions, until a visit fails.
    template <class Visit>
    bool Each(const json &object, const std::string &path, const char *key, size_t most, Visit visit) {
        if (!object.contains(key)) {
            return true;
        }
        const json &list = object[key];
        const std::string where = Member(path, key);
        if (!list.is_array()) {
            return Fail(where, "expected an array");
        }
        // Checked before the first visit, so a visit's position is always below most. Visits index
        // fixed arrays with it and make no bounds check of their own; the limit passed must
        // therefore not exceed the size of the array being filled.
        if (list.size() > most) {
            return Fail(where, "at most " + std::to_string(most) + " entries");
        }
        for (size_t i = 0; i < list.size(); ++i) {
            if (!visit(list[i], Element(where, i), i)) {
                return false;
            }
        }
        return true;
    }

    // An unsigned number, or a string with a decimal or 0x-prefixed hexadecimal number.
    bool Number(const json &value, const std::string &where, uint64_t most, uint64_t *out) {
        uint64_t number = 0;
        // The JSON library keeps a non-negative integer as unsigned, while -1 and 1.5 have other
        // number types and end in the error below. The string form lets a description write
        // hexadecimal, which JSON numbers cannot express.
        if (value.is_number_unsigned()) {
            number = value.get<uint64_t>();
        } else if (value.is_string()) {
            const std::string text = value.get<std::string>();
            // A bare "0x" has only two characters and so is not taken as hexadecimal; it then
            // fails the decimal digit check on its "x".
            const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
            const std::string digits = hex ? text.substr(2) : text;
            const char *allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
            // The digits are checked before the stream sees them, because the stream itself would
            // accept a leading sign or blanks and would stop quietly at the first odd character:
            // "12ab" would read as 12.
            if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos) {
                return Fail(where, "expected an unsigned number, got \"" + text + "\"");
            }
            std::istringstream stream(digits);
            // The base is set explicitly, so a leading zero does not mean octal: "010" is 10, and
            // "0x10" is 16. A value past 64 bits, such as "18446744073709551616", sets the
            // stream's fail state.
            stream >> (hex ? std::hex : std::dec) >> number;
            if (stream.fail()) {
                return Fail(where, "number too large");
            }
        } else {
            return Fail(where, "expected an unsigned number");
        }
        if (number > most) {
            return Fail(where, "at most " + std::to_string(most));
        }
        *out = number;
        return true;
    }

    // A number under a key; an absent key leaves *out as it is unless the key is required.
    template <class T>
    bool Unsigned(const json &object, const std::string &path, const char *key, T *out,
                  uint64_t most = std::numeric_limits<T>::max(), bool required = false) {
        // The limit defaults to the largest value of T, so the cast at the end loses nothing. A
        // caller that passes its own limit must keep it within T.
        const std::string where = Member(path, key);
        if (!object.contains(key)) {
            return required ? Fail(where, "missing") : true;
        }
        uint64_t number = 0;
        if (!Number(object[key], where, most, &number)) {
            return false;
        }
        *out = static_cast<T>(number);
        return true;
    }

    // Takes the value itself rather than an object and a key, for bytes that stand in a list.
    bool Byte(const json &value, const std::string &where, uint8_t *out) {
        uint64_t number = 0;
        if (!Number(value, where, 0xFF, &number)) {
            return false;
        }
        *out = static_cast<uint8_t>(number);
        return true;
    }

    // There is no required form: an absent key keeps the default already in *out. Only JSON true
    // and false are accepted, not 0, 1 or a string.
    bool Bool(const json &object, const std::string &path, const char *key, bool *out) {
        if (!object.contains(key)) {
            return true;
        }
        if (!object[key].is_boolean()) {
            return Fail(Member(path, key), "expected true or false");
        }
        *out = object[key].get<bool>();
        return true;
    }

    // The limit counts characters and the text is stored only after all checks pass. "Required"
    // asks for the key alone, so an empty text is accepted; ReadDrive therefore checks for an
    // empty name separately.
    bool Text(const json &object, const std::string &path, const char *key, size_t most, std::string *out,
              bool required = false) {
        const std::string where = Member(path, key);
        if (!object.contains(key)) {
            return required ? Fail(where, "missing") : true;
        }
        if (!object[key].is_string()) {
            return Fail(where, "expected a text");
        }
        const std::string text = object[key].get<std::string>();
        if (text.size() > most) {
            return Fail(where, "at most " + std::to_string(most) + " characters");
        }
        // Bytes from 0x80 up are refused whether char is signed or not: as signed values they are
        // negative and so below 0x20, as unsigned ones they are above 0x7E. Since only ASCII
        // passes, one character is one byte.
        if (std::any_of(text.begin(), text.end(), [](char c) { return c < 0x20 || c > 0x7E; })) {
            return Fail(where, "printable ASCII only");
        }
        *out = text;
        return true;
    }

    // A text field given as printable text under key, or as any bytes in hexadecimal under key + "Hex"
    // (as the writer gives a text that is not printable), not both.
    bool TextOrHex(const json &object, const std::string &path, const char *key, size_t most, std::string *out,
                   bool required) {
        const std::string hexKey = HexKey(key);
        // The presence of the hexadecimal key alone chooses the form, and it satisfies a required
        // field as well. Without it, Text does the whole work, including the "missing" error.
        if (!object.contains(hexKey)) {
            return Text(object, path, key, most, out, required);
        }
        if (object.contains(key)) {
            return Fail(Member(path, hexKey.c_str()), std::string("give either ") + key + " or " + hexKey);
        }
        // HexBytes fills a field of fixed size and does not report how many bytes were given, so
        // it gets a buffer of the full size and the length is worked out afterwards.
        std::vector<uint8_t> bytes(most, 0);
        if (!HexBytes(object, path, hexKey.c_str(), bytes.data(), most)) {
            return false;
        }
        // Two digits make a byte, so the length is half the digits. "4100" gives the two bytes 41
        // 00: the zero is part of the text, while the buffer's unused zeros are cut off.
        out->assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(object[hexKey].get<std::string>().size() / 2));
        return true;
    }

    // Hexadecimal digits, two per byte, at most `most` bytes; the rest of the field stays zero.
    bool HexBytes(const json &object, const std::string &path, const char *key, uint8_t *field, size_t most) {
        const std::string where = Member(path, key);
        if (!object.contains(key)) {
            return true;
        }
        if (!object[key].is_string()) {
            return Fail(where, "expected hexadecimal digits");
        }
        const std::string text = object[key].get<std::string>();
        // The empty string passes all three checks and gives a field of zeros. An odd number of
        // digits is refused rather than padded, since it would not be clear which half byte is
        // absent.
        if (text.size() % 2 != 0 || text.size() > 2 * most ||
            text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return Fail(where, "expected up to " + std::to_string(most) + " bytes as pairs of hexadecimal digits");
        }
        // Cleared first, so that a short value does not leave bytes of an earlier default behind
        // it. "0aff" into a field of four bytes gives 0A FF 00 00.
        std::fill(field, field + most, 0);
        for (size_t i = 0; i < text.size(); i += 2) {
            field[i / 2] = static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16));
        }
        return true;
    }

    // A port number given by "key" or, when absent, the entry's position; each may be used once.
    bool Slot(const json &object, const std::string &path, const char *key, size_t index, size_t count,
              std::vector<bool> *taken, size_t *slot) {
        *slot = index;
        // An absent key leaves the position in *slot. The position is below count as long as the
        // caller gives Each the same count as its limit, which the check of *taken below needs to
        // stay within the vector.
        if (!Unsigned(object, path, key, slot, count - 1)) {
            return false;
        }
        // Positions and given numbers share one set, so they can clash: if the first entry of a
        // list gives 1 and the second gives nothing, the second falls on its position 1 and is
        // refused as given twice.
        if ((*taken)[*slot]) {
            return Fail(Member(path, key), std::to_string(*slot) + " is given twice");
        }
        (*taken)[*slot] = true;
        return true;
    }

    bool Guid(const json &object, const std::string &path, const char *key, xqsim::Guid *out) {
        std::string text;
        // An absent key keeps the caller's value, which lets ReadGptPartition set its default
        // GUIDs beforehand.
        if (!object.contains(key)) {
            return true;
        }
        if (!Text(object, path, key, 36, &text)) {
            return false;
        }
        // Text form: the first three groups are little-endian numbers, the last two plain bytes.
        static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        std::string digits;
        for (size_t i = 0; i < text.size(); ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            // Fails when a dash stands where a digit belongs or the reverse. Clearing the digits
            // makes the length check below report it, so a wrong form and a wrong length share one
            // error.
            if (dash != (text[i] == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(text[i])))) {
                digits.clear();
                break;
            }
            if (!dash) {
                digits += text[i];
            }
        }
        if (text.size() != 36 || digits.size() != 32) {
            return Fail(Member(path, key), "expected a GUID such as EBD0A0A2-B9E5-4433-87C0-68B6B7C799C7");
        }
        // Pair i of the text goes to byte kOrder[i]. For EBD0A0A2-B9E5-..., the pairs EB D0 A0 A2
        // go to bytes 3, 2, 1, 0, so the stored GUID starts A2 A0 D0 EB, followed by E5 B9.
        for (int i = 0; i < 16; ++i) {
            (*out)[kOrder[i]] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
        }
        return true;
    }

    // Request bytes a command must carry, under "match": [[offset, value], ...], offsets 12 to 505
    // (the payload).
    bool Match(const json &entry, const std::string &where, std::vector<RequestByte> *match) {
        // A command may carry at most 16 such conditions. They are appended to *match in the order
        // given.
        return Each(entry, where, "match", 16, [&](const json &pair, const std::string &at, size_t) {
            uint64_t offset = 0;
            uint8_t byte = 0;
            if (!pair.is_array() || pair.size() != 2) {
                return Fail(at, "expected [offset, value]");
            }
            // The upper limit is checked here by Number, the lower one just below, as Number knows
            // only a maximum. Because 505 is the largest offset, the cast to 16 bits is exact.
            if (!Number(pair[0], Element(at, 0), 505, &offset) || !Byte(pair[1], Element(at, 1), &byte)) {
                return false;
            }
            if (offset < 12) {
                return Fail(Element(at, 0), "the payload starts at byte 12");
            }
            match->push_back({static_cast<uint16_t>(offset), byte});
            return true;
        });
    }

    // A 128-bit counter: an unsigned number, or "0x" and up to 32 hexadecimal digits.
    bool Counter(const json &object, const std::string &path, const char *key, Counter128 *out) {
        const std::string where = Member(path, key);
        if (!object.contains(key)) {
            return true;
        }
        const json &value = object[key];
        if (value.is_string()) {
            const std::string text = value.get<std::string>();
            const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
            const std::string digits = hex ? text.substr(2) : "";
            // Only a value too long for 64 bits is handled here, with 17 to 32 hexadecimal digits.
            // Anything shorter, decimal or malformed goes on to Number, which reads it or words
            // the error.
            if (hex && digits.size() > 16 && digits.size() <= 32 &&
                digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
                // The last 16 digits are the low half and the rest the high half.
                // "0x10000000000000000" has 17 digits, so split is 1, high is 1 and low is 0.
                const size_t split = digits.size() - 16;
                out->high = std::stoull(digits.substr(0, split), nullptr, 16);
                out->low = std::stoull(digits.substr(split), nullptr, 16);
                return true;
            }
        }
        uint64_t number = 0;
        if (!Number(value, where, std::numeric_limits<uint64_t>::max(), &number)) {
            return false;
        }
        *out = {number, 0};
        return true;
    }

    // A list of unsigned numbers of one width under key, into the first entries of an array.
    template <class T, size_t N>
    bool Numbers(const json &object, const std::string &path, const char *key, std::array<T, N> *out) {
        // The array's size is also the list's limit, so i stays within the array. A shorter list
        // sets only the first entries and leaves the others as they were.
        return Each(object, path, key, N, [&](const json &entry, const std::string &where, size_t i) {
            uint64_t number = 0;
            if (!Number(entry, where, std::numeric_limits<T>::max(), &number)) {
                return false;
            }
            (*out)[i] = static_cast<T>(number);
            return true;
        });
    }

    // A command by its name under "command" (required).
    bool Command(const json &entry, const std::string &where, CommandKey *command) {
        std::string name;
        if (!Text(entry, where, "command", 64, &name, true)) {
            return false;
        }
        // The controller model itself resolves the name, so the reader keeps no list of commands
        // of its own.
        if (!Controller::CommandByName(name, command)) {
            return Fail(Member(where, "command"), "no command named \"" + name + "\"");
        }
        return true;
    }

    bool ReadFirmware(const json &knobs, const std::string &where, bool sata, FirmwareKnobs *out);
    bool ReadSataSmart(const json &value, const std::string &path, SataSmart *smart);
    bool ReadNvmeSmart(const json &value, const std::string &path, NvmeSmart *smart);

    // A disk on a port (whose number the caller reads from "port") or the sixth SATA block.
    bool ReadDisk(const json &value, const std::string &path, bool sata, bool onPort, Disk *disk);
    bool ReadVolume(const json &value, const std::string &path, bool sata, Volume *volume);
    bool ReadController(const json &value, const std::string &path, DescribedDrive *drive);
    bool ReadFlash(const json &value, const std::string &path, FlashModel *flash);
    bool ReadGptPartition(const json &entry, const std::string &where, size_t driveIndex, size_t index,
                          DescribedDrive *drive);
    bool ReadMbrPartition(const json &entry, const std::string &where, DescribedDrive *drive);
    bool ReadPartitions(const json &object, const std::string &path, size_t driveIndex, DescribedDrive *drive);
    bool ReadDrive(const json &value, const std::string &path, size_t index, DescribedDrive *drive);
};

// A described disk without a port state is in the state its place in the described volumes gives it: a
// member of a volume, a volume's spare, or else a free disk. Without this it would stay in state 0, "no
// disk", on a port that reports a disk, and no volume could ever take it.
void GiveDisksWithoutStateTheirState(const std::vector<bool> &withoutState, Controller *controller) {
    // Disks that gave a portState, and ports that no entry described, have false here and are left
    // alone.
    for (size_t port = 0; port < withoutState.size(); ++port) {
        if (!withoutState[port]) continue;
        // The order of strength is member, spare, free. A member sets the state whatever it was, a
        // spare only while it is still free, so a port that is a spare of one volume and a member
        // of another ends as a member whichever volume comes first.
        uint8_t state = kPortFree;
        for (const Volume &volume : controller->volumes) {
            if (!volume.present) continue;
            for (const VolumeMember &member : volume.members)
                if (member.used && member.byte0 == port) state = kPortMember;
            for (const VolumeSpare &spare : volume.spares)
                if (spare.port == port && state == kPortFree) state = kPortSpare;
        }
        controller->disks[port].portState = state;
    }
}

// Reads into the caller's disk directly: what the description leaves out keeps the value it had.
// The interface decides the disk's kind, the allowed keys and the form of its attributes and
// SMART.
bool Reader::ReadDisk(const json &value, const std::string &path, bool sata, bool onPort, Disk *disk) {
    disk->kind = sata ? DiskKind::Sata : DiskKind::Nvme;
    std::vector<std::string> otherKeys = {"attributes", "smart"};
    // Only SATA allows this key. For NVMe the key check in Fields has already refused it, so the
    // "identity" list read further down is simply absent there.
    if (sata) {
        otherKeys.push_back("identity");
    }
    if (onPort) {
        otherKeys.push_back("port");
    }
    if (!Fields<Disk>(value, path, sata, kDiskFields, otherKeys, disk)) {
        return false;
    }
    if (disk->sectorSize != 512 && disk->sectorSize != 4096) {
        return Fail(Member(path, "sectorSize"), "expected 512 or 4096");
    }
    // SATA: three pairs (byte k + 1 of attribute groups 0 and 1); NVMe: three bytes.
    const bool attributes =
        Each(value, path, "attributes", 3, [&](const json &entry, const std::string &where, size_t k) {
            // NVMe has one byte per entry and fills only index 0 of each pair. A SATA entry such
            // as [1, 2] puts 1 in group 0 and 2 in group 1.
            if (!sata) {
                return Byte(entry, where, &disk->attributes[k][0]);
            }
            if (!entry.is_array() || entry.size() != 2) {
                return Fail(where, "expected a pair of bytes [group 0, group 1]");
            }
            return Byte(entry[0], Element(where, 0), &disk->attributes[k][0]) &&
                   Byte(entry[1], Element(where, 1), &disk->attributes[k][1]);
        });
    const bool identity =
        attributes && Each(value, path, "identity", 2, [&](const json &entry, const std::string &where, size_t i) {
            return Fields<IdentityBlock>(entry, where, true, kIdentityFields, {}, &disk->identity[i]);
        });
    // Returns false when one of the lists above failed, and true when they were fine and there is
    // no SMART to read.
    if (!identity || !value.contains("smart")) {
        return identity;
    }
    const std::string where = Member(path, "smart");
    return sata ? ReadSataSmart(value["smart"], where, &disk->health.sata)
                : ReadNvmeSmart(value["smart"], where, &disk->health.nvme);
}

// SMART of a SATA disk: the default attributes of its media, shaped by power-on hours, power cycles and
// temperature, or attributes and thresholds given entry by entry (list position = slot).
bool Reader::ReadSataSmart(const json &value, const std::string &path, SataSmart *smart) {
    // Everything is read into a local record and copied out at the end, so a failure leaves the
    // caller's SMART as it was.
    SataSmart read;
    if (!Fields<SataSmart>(value, path, true, kSataSmartFields,
                           {"media", "powerOnHours", "powerCycles", "temperature", "attributes", "thresholds"},
                           &read)) {
        return false;
    }
    std::string media = "ssd";
    uint32_t hours = 0;
    uint32_t cycles = 0;
    uint8_t celsius = 35;
    // The limit of 3 fits both accepted media names; a longer word fails on its length and another
    // word of three letters in the check below. The temperature stops at 127.
    if (!Text(value, path, "media", 3, &media) || !Unsigned(value, path, "powerOnHours", &hours) ||
        !Unsigned(value, path, "powerCycles", &cycles) || !Unsigned(value, path, "temperature", &celsius, 127)) {
        return false;
    }
    if (media != "ssd" && media != "hdd") {
        return Fail(Member(path, "media"), "expected \"ssd\" or \"hdd\"");
    }
    // Tests whether the keys were given, not their values, so even a powerOnHours of 0 conflicts
    // with a list of attributes. Otherwise the number would be accepted and then have no effect.
    const bool shaped = value.contains("powerOnHours") || value.contains("powerCycles") || value.contains("temperature");
    if (shaped && value.contains("attributes")) {
        return Fail(Member(path, "attributes"), "powerOnHours, powerCycles and temperature shape the default "
                                                "attributes; with attributes given, put them there");
    }
    const Media kind = media == "hdd" ? Media::Hdd : Media::Ssd;
    const SataSmart defaults = DefaultSataSmart(kind, hours, cycles, celsius);
    // Only the media and the two tables come from the defaults. The single fields that Fields read
    // above stay in place, so assigning the whole default record here would lose them.
    read.media = kind;
    read.attributes = defaults.attributes;
    read.thresholds = defaults.thresholds;
    if (value.contains("attributes")) {
        // A given list replaces the default table instead of being merged with it: slots past the
        // end of the list are empty, not defaults. The thresholds go too, since they belong to the
        // attributes that were replaced.
        read.attributes = {};
        read.thresholds = {};
        const bool attributes = Each(value, path, "attributes", kSmartAttributeSlots,
                                     [&](const json &entry, const std::string &where, size_t i) {
                                         return Fields<SmartAttribute>(entry, where, true, kSmartAttributeFields, {},
                                                                       &read.attributes[i]);
                                     });
        if (!attributes) {
            return false;
        }
        // Without thresholds of its own, each slot takes the usual threshold of its attribute.
        for (size_t i = 0; i < kSmartAttributeSlots; ++i) {
            // Each threshold carries the id of the attribute in the same slot, so the two tables
            // stay in step. This must run after the attributes are read.
            const uint8_t id = read.attributes[i].id;
            read.thresholds[i] = {id, DefaultThresholdOf(id, kind)};
        }
    }
    // Comes last so that thresholds given in the description win over both the defaults and those
    // just derived. The list replaces the whole table, and the attributes stay as they are.
    if (value.contains("thresholds")) {
        read.thresholds = {};
        const bool thresholds = Each(value, path, "thresholds", kSmartAttributeSlots,
                                     [&](const json &entry, const std::string &where, size_t i) {
                                         return Fields<SmartThreshold>(entry, where, true, kSmartThresholdFields, {},
                                                                       &read.thresholds[i]);
                                     });
        if (!thresholds) {
            return false;
        }
    }
    *smart = read;
    return true;
}

bool Reader::ReadNvmeSmart(const json &value, const std::string &path, NvmeSmart *smart) {
    std::vector<std::string> keys = {"temperatureSensors", "thermalTransitions", "thermalSeconds"};
    // The allowed keys and the reading loop below both come from this table, so a counter added to
    // it is accepted and read without another change here.
    for (const CounterField &counter : kNvmeCounterFields) {
        keys.push_back(counter.key);
    }
    // A local record, as for SATA: the caller's SMART changes only when everything has been read.
    NvmeSmart read;
    if (!Fields<NvmeSmart>(value, path, false, kNvmeSmartFields, keys, &read)) {
        return false;
    }
    for (const CounterField &counter : kNvmeCounterFields) {
        // The table holds a pointer to the member, so each key is read straight into its own
        // 128-bit counter.
        if (!Counter(value, path, counter.key, &(read.*counter.member))) {
            return false;
        }
    }
    if (!Numbers(value, path, "temperatureSensors", &read.temperatureSensors) ||
        !Numbers(value, path, "thermalTransitions", &read.thermalTransitions) ||
        !Numbers(value, path, "thermalSeconds", &read.thermalSeconds)) {
        return false;
    }
    *smart = read;
    return true;
}

bool Reader::ReadVolume(const json &value, const std::string &path, bool sata, Volume *volume) {
    // Being described is what makes a volume present; GiveDisksWithoutStateTheirState skips the
    // volumes without this mark.
    volume->present = true;
    if (!Fields<Volume>(value, path, sata, kVolumeFields, {"port", "members", "spares"}, volume)) {
        return false;
    }
    // Compares two fields of the table, so it can run only after Fields has read both. Equal
    // values are accepted: the rebuild has then covered every sector.
    if (volume->rebuiltSectors > volume->capacitySectors) {
        return Fail(Member(path, "rebuilt"), "more than the volume's sectors");
    }
    std::vector<bool> taken(kMemberBlockCount, false);
    const bool members =
        Each(value, path, "members", kMemberBlockCount, [&](const json &entry, const std::string &where, size_t i) {
            size_t slot = 0;
            // The slot must be known before the member's fields are read, because it chooses the
            // record they go into. Members given without "slot" fill the slots in list order.
            if (!Slot(entry, where, "slot", i, kMemberBlockCount, &taken, &slot)) {
                return false;
            }
            // A described member takes its slot; byte0 is its disk port and byte7 its state.
            volume->members[slot].used = true;
            // "slot" is passed as an extra key because Slot has already read it; without that, the
            // key check in Fields would refuse it as unknown.
            return Fields<VolumeMember>(entry, where, sata, kMemberFields, {"slot"}, &volume->members[slot]);
        });
    // Spares kept for the volume: [{port, type}], type 0 or 1 (spare type 1).
    return members && Each(value, path, "spares", kDiskPortCount, [&](const json &entry, const std::string &where, size_t) {
        VolumeSpare spare;
        // The port has to be given, as a spare's position in the list says nothing about where its
        // disk is. An absent type keeps the default.
        if (!Object(entry, where, {"port", "type"}) ||
            !Unsigned(entry, where, "port", &spare.port, kDiskPortCount - 1, true) ||
            !Unsigned(entry, where, "type", &spare.type, 1)) {
            return false;
        }
        volume->spares.push_back(spare);
        return true;
    });
}

// Builds the controller in place inside *drive. The chip comes first, since it gives the interface
// that decides which keys and limits hold for the rest. Disks and volumes are read before the port
// states that depend on both.
bool Reader::ReadController(const json &value, const std::string &path, DescribedDrive *drive) {
    // Checked here because the chip is read before Fields runs; without it, a value that is not an
    // object would be reported as a missing chip.
    if (!value.is_object()) {
        return Fail(path, "expected an object");
    }
    std::string chipName;
    if (!Text(value, path, "chip", 16, &chipName, true)) {
        return false;
    }
    const ChipName *chip = std::find_if(std::begin(kChipNames), std::end(kChipNames),
                                        [&](const ChipName &c) { return chipName == c.name; });
    if (chip == std::end(kChipNames)) {
        return Fail(Member(path, "chip"), "expected CHIP_SATA_A, CHIP_SATA_B, CHIP_SATA_C or CHIP_NVME_A");
    }
    // The reference points into the drive's own controller, so it holds only as long as nothing
    // emplaces that controller again.
    Controller &controller = drive->controller.emplace(chip->type);
    const bool sata = controller.Interface() == INTERFACE_SATA;
    // Taken from the drive, which ReadDrive has already checked to be 512 or 4096, so the sector
    // size is given in one place only.
    controller.sectorSize = drive->sectorSize;
    // These keys are not in the field table and are read one by one below. Listing them here only
    // keeps the key check from refusing them.
    std::vector<std::string> otherKeys = {"chip", "password", "passwordHex", "chipData",
                                          "disks", "volumes", "faults", "firmware", "leds", "alarm", "flash"};
    if (sata) {
        otherKeys.push_back("sixthSataBlock");
    }
    if (!Fields<Controller>(value, path, sata, kControllerFields, otherKeys, &controller) ||
        !HexBytes(value, path, "chipData", controller.chipData.data(), controller.chipData.size())) {
        return false;
    }
    if (value.contains("password") && value.contains("passwordHex")) {
        return Fail(Member(path, "passwordHex"), "give either password or passwordHex");
    }
    std::string password;
    // At most one of the two forms is present by now. passwordHex goes straight into the
    // controller, while the text goes through a local string.
    if (!Text(value, path, "password", controller.superUserPassword.size(), &password) ||
        !HexBytes(value, path, "passwordHex", controller.superUserPassword.data(),
                  controller.superUserPassword.size())) {
        return false;
    }
    // When passwordHex was given, or neither key, the local string is empty and this copies
    // nothing, so the bytes already in the field stay. The length fits because Text was limited to
    // the field's size.
    std::copy(password.begin(), password.end(), controller.superUserPassword.begin());
    if (!Numbers(value, path, "leds", &controller.leds.values) ||
        (value.contains("alarm") &&
         !Fields<Alarm>(value["alarm"], Member(path, "alarm"), sata, kAlarmFields, {}, &controller.alarm))) {
        return false;
    }

    std::vector<bool> taken(kDiskPortCount, false);
    // True for a described disk that gave no portState. The disks are read before the volumes, so
    // their states cannot be settled yet; the ports are remembered here until both are known.
    std::vector<bool> withoutState(kDiskPortCount, false);
    const bool disks =
        Each(value, path, "disks", kDiskPortCount, [&](const json &entry, const std::string &where, size_t i) {
            size_t port = 0;
            // Slot accepts an entry that is not an object, as it finds no key in it and uses the
            // position. ReadDisk then reports the entry as not being an object.
            if (!Slot(entry, where, "port", i, kDiskPortCount, &taken, &port)) return false;
            withoutState[port] = entry.is_object() && !entry.contains("portState");
            return ReadDisk(entry, where, sata, true, &controller.disks[port]);
        });
    if (!disks) {
        return false;
    }
    // With an NVMe chip this key was already refused as unknown above, so the block can be read as
    // SATA without asking. It has no port, and giving one is an unknown key.
    if (value.contains("sixthSataBlock") &&
        !ReadDisk(value["sixthSataBlock"], Member(path, "sixthSataBlock"), true, false, &controller.extraSataBlock)) {
        return false;
    }

    // Disk ports and volume ports are numbered separately, so the set is cleared and resized
    // before it is used again.
    taken.assign(kRaidPortCount, false);
    const bool volumes =
        Each(value, path, "volumes", kRaidPortCount, [&](const json &entry, const std::string &where, size_t i) {
            size_t port = 0;
            return Slot(entry, where, "port", i, kRaidPortCount, &taken, &port) &&
                   ReadVolume(entry, where, sata, &controller.volumes[port]);
        });
    const bool faults =
        volumes && Each(value, path, "faults", 64, [&](const json &entry, const std::string &where, size_t) {
            CommandKey command;
            CommandFault fault;
            if (!Object(entry, where, {"command", "passes", "times", "status", "match"}) ||
                !Command(entry, where, &command)) {
                return false;
            }
            if (!Unsigned(entry, where, "passes", &fault.passes) ||
                !Unsigned(entry, where, "times", &fault.times, CommandFault::kForever - 1) ||
                !Unsigned(entry, where, "status", &fault.status)) {
                return false;
            }
            // A fault has to be a refusal. Busy answers are described under the firmware's "busy"
            // list instead, which ReadFirmware reads.
            if (fault.status == kStatusDone || fault.status == kStatusBusy) {
                return Fail(Member(where, "status"), "a refusal is neither 0 (done) nor 7 (busy)");
            }
            if (!Match(entry, where, &fault.match)) {
                return false;
            }
            // Registered only after the whole entry has been read and checked, so a faulty entry
            // adds nothing. Entries are passed on in list order.
            controller.FailCommand(command, fault);
            return true;
        });
    if (!faults) {
        return false;
    }
    // Needs both the disks and the volumes, so it must stay after the two lists. Run earlier, it
    // would find no members or spares and mark every such disk free.
    GiveDisksWithoutStateTheirState(withoutState, &controller);

    if (value.contains("flash") && !ReadFlash(value["flash"], Member(path, "flash"), &controller.flash)) {
        return false;
    }
    // An absent "firmware" is a success and leaves the knobs at their defaults. The knobs belong
    // to the drive, not to the controller model.
    return !value.contains("firmware") || ReadFirmware(value["firmware"], Member(path, "firmware"), sata, &drive->knobs);
}

bool Reader::ReadFirmware(const json &knobs, const std::string &where, bool sata, FirmwareKnobs *out) {
    if (!Fields<FirmwareKnobs>(knobs, where, sata, kKnobFields, {"refuseStatus", "busy"}, out)) {
        return false;
    }
    // Read apart from the field table because one value is forbidden: status 0 means done and
    // cannot stand for a refusal. Without the key, out->refuseStatus is not touched.
    if (knobs.contains("refuseStatus")) {
        uint8_t status = 0;
        if (!Unsigned(knobs, where, "refuseStatus", &status)) {
            return false;
        }
        if (status == kStatusDone) {
            return Fail(Member(where, "refuseStatus"), "a refusal is not 0 (done)");
        }
        out->refuseStatus = status;
    }
    return Each(knobs, where, "busy", 64, [&](const json &entry, const std::string &at, size_t) {
        CommandBusy busy;
        // As with faults, kForever cannot be given as a number, and an entry is appended only once
        // all of it is valid.
        if (!Object(entry, at, {"command", "reads", "passes", "times", "match"}) || !Command(entry, at, &busy.command) ||
            !Unsigned(entry, at, "reads", &busy.reads) || !Unsigned(entry, at, "passes", &busy.passes) ||
            !Unsigned(entry, at, "times", &busy.times, CommandBusy::kForever - 1) || !Match(entry, at, &busy.match)) {
            return false;
        }
        out->busyCommands.push_back(std::move(busy));
        return true;
    });
}

bool Reader::ReadFlash(const json &value, const std::string &path, FlashModel *flash) {
    if (!Fields<FlashModel>(value, path, true, kFlashFields, {"badPage", "content"}, flash)) {
        return false;
    }
    // Raw files of the banks' contents, as a saved state writes them: [bank 0, bank 1], "" for erased.
    const bool contents = Each(value, path, "content", kFlashBanks, [&](const json &file, const std::string &at, size_t i) {
        if (!file.is_string()) return Fail(at, "expected a file name");
        flash->contentFiles[i] = file.get<std::string>();
        return true;
    });
    if (!contents) {
        return false;
    }
    const uint32_t size = flash->bankSize;
    // A power of two has a single bit set, so size & (size - 1) is 0: 4096 & 4095 is 0, while 6144
    // & 6143 is 4096. This check must come before the bad page, whose address limit is size - 1.
    if (size < kLeastFlashBank || size > kMostFlashBank || (size & (size - 1)) != 0) {
        return Fail(Member(path, "bankSize"), "expected a power of two from " + std::to_string(kLeastFlashBank) +
                                                  " to " + std::to_string(kMostFlashBank));
    }
    if (!value.contains("badPage")) {
        return true;
    }
    const json &page = value["badPage"];
    const std::string where = Member(path, "badPage");
    BadFlashPage &bad = flash->badPage;
    // Giving the key is what arms the bad page. The address is required; bank and reads keep their
    // defaults when left out, and kAlways cannot be given as a number.
    bad.armed = true;
    return Object(page, where, {"bank", "address", "reads"}) &&
           Unsigned(page, where, "bank", &bad.bank, kFlashBanks - 1) &&
           Unsigned(page, where, "address", &bad.address, size - 1, true) &&
           Unsigned(page, where, "reads", &bad.reads, BadFlashPage::kAlways - 1);
}

bool Reader::ReadGptPartition(const json &entry, const std::string &where, size_t driveIndex, size_t index,
                              DescribedDrive *drive) {
    GptPartition partition;
    // The defaults are set before the entry is read, because Unsigned, Text and Guid leave a value
    // alone when its key is absent. The default unique GUID ends in the drive's index and the
    // partition's position plus one: the third partition of the second drive ends in 01 03. With
    // at most 120 drives and 128 partitions, both fit a byte.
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
    if (!Object(entry, where, {"first", "last", "name", "type", "guid", "attributes"}) ||
        !Unsigned(entry, where, "first", &partition.firstLBA, std::numeric_limits<uint64_t>::max(), true) ||
        !Unsigned(entry, where, "last", &partition.lastLBA, std::numeric_limits<uint64_t>::max(), true) ||
        !Unsigned(entry, where, "attributes", &partition.attributes) ||
        !Text(entry, where, "name", 36, &partition.name) || !Guid(entry, where, "type", &partition.typeGuid) ||
        !Guid(entry, where, "guid", &partition.uniqueGuid)) {
        return false;
    }
    // Can come only from a type given in the description, since the default is the basic data
    // type. Such an entry would look unused in the written table, and the partition would vanish.
    if (partition.typeGuid == xqsim::Guid{}) {
        return Fail(Member(where, "type"), "the zero GUID marks an unused entry");
    }
    // ReadPartitions checks the position after this, taking the entry from the end of the list, so
    // it must be appended here.
    drive->gpt.push_back(partition);
    return true;
}

bool Reader::ReadMbrPartition(const json &entry, const std::string &where, DescribedDrive *drive) {
    MbrPartition partition;
    // Both numbers stop at 32 bits, the width they have in an MBR entry. Whether the partition
    // fits the drive is checked by ReadPartitions.
    if (!Object(entry, where, {"first", "sectors", "type", "bootable"}) ||
        !Unsigned(entry, where, "first", &partition.firstLBA, 0xFFFFFFFFu, true) ||
        !Unsigned(entry, where, "sectors", &partition.sectorCount, 0xFFFFFFFFu, true) ||
        !Unsigned(entry, where, "type", &partition.type) || !Bool(entry, where, "bootable", &partition.bootable)) {
        return false;
    }
    if (partition.type == 0) {
        return Fail(Member(where, "type"), "type 0 marks an unused entry");
    }
    // Refused here because ReadPartitions works out the last sector as first + sectors - 1, which
    // for 0 sectors would lie before the first.
    if (partition.sectorCount == 0) {
        return Fail(Member(where, "sectors"), "a partition has at least one sector");
    }
    drive->mbr.push_back(partition);
    return true;
}

// Needs the sector count, sector size and table kind already checked by ReadDrive: it divides by
// the sector size and subtracts from the sector count without checks of its own.
bool Reader::ReadPartitions(const json &object, const std::string &path, size_t driveIndex, DescribedDrive *drive) {
    if (!object.contains("partitions")) {
        return true;
    }
    // Even an empty list is refused here, since the test is for the key.
    if (drive->table == "none") {
        return Fail(Member(path, "partitions"), "a drive without a partition table has no partitions");
    }
    const bool gpt = drive->table == "gpt";
    // The usable range of a GPT with 128 entries of 128 bytes, primary and backup.
    const uint64_t arraySectors = (128 * 128 + drive->sectorSize - 1) / drive->sectorSize;
    // A GPT drive starts with a protective MBR and a header, then the entry array, and ends with
    // the backup array and header. With 512-byte sectors the array takes 32, so sectors 34 to
    // sectors - 34 are usable; with 4096-byte ones it takes 4, giving 6 to sectors - 6. An MBR
    // takes sector 0 alone.
    const uint64_t firstUsable = gpt ? 2 + arraySectors : 1;
    const uint64_t lastUsable =
        gpt ? drive->sectors - 2 - arraySectors : std::min<uint64_t>(drive->sectors - 1, 0xFFFFFFFEu);
    // The first and last sector of each partition accepted so far, both included.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    return Each(object, path, "partitions", gpt ? 128 : 4, [&](const json &entry, const std::string &where, size_t i) {
        if (gpt ? !ReadGptPartition(entry, where, driveIndex, i, drive) : !ReadMbrPartition(entry, where, drive)) {
            return false;
        }
        const uint64_t first = gpt ? drive->gpt.back().firstLBA : drive->mbr.back().firstLBA;
        // The sum is made in 64 bits because first is 64 bits wide, so a large MBR start and
        // length cannot wrap round to a small number and pass the range check.
        const uint64_t last = gpt ? drive->gpt.back().lastLBA : first + drive->mbr.back().sectorCount - 1;
        if (first < firstUsable || last > lastUsable || first > last) {
            return Fail(where, "the partition must lie within sectors " + std::to_string(firstUsable) + " to " +
                                   std::to_string(lastUsable));
        }
        for (const auto &range : ranges) {
            // Two inclusive ranges overlap when each starts no later than the other ends. After 34
            // to 99, a partition from 100 to 199 is accepted, as 100 <= 99 is false; one starting
            // at 99 is refused. The entries need not be in order.
            if (first <= range.second && range.first <= last) {
                return Fail(where, "overlaps an earlier partition");
            }
        }
        ranges.push_back({first, last});
        return true;
    });
}

// The checks run in the order later steps need: sizes before the partitions, which calculate with
// them, and the sector size before the controller, which copies it. The index only goes into the
// default partition GUIDs.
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
    // Text accepts an empty string for a required key, so this is checked separately.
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
    if (drive->table != "gpt" && drive->table != "mbr" && drive->table != "none") {
        return Fail(Member(path, "partitionTable"), "expected \"gpt\", \"mbr\" or \"none\"");
    }
    if (!ReadPartitions(value, path, index, drive)) {
        return false;
    }
    if (!drive->image.empty() && !drive->content.empty()) {
        return Fail(Member(path, "content"), "a drive starts from an image or from saved content, not both");
    }
    // Together with the check in ReadPartitions, this means a drive with an image or saved content
    // cannot have a "partitions" list either.
    if ((!drive->image.empty() || !drive->content.empty()) && drive->table != "none") {
        return Fail(Member(path, "partitionTable"), "a drive with an image or saved content brings its own table");
    }
    if (value.contains("controller") && !ReadController(value["controller"], Member(path, "controller"), drive)) {
        return false;
    }
    return true;
}

}  // namespace

// Appends the drives in the order described. On failure, *drives keeps those read before the
// faulty one, so a caller should use the list only when this returns true. error may be null if
// the reason is not wanted.
bool ReadMachine(const std::string &jsonText, std::vector<DescribedDrive> *drives, std::string *error) {
    Reader reader;
    json document;
    bool parsed = true;
    // Parsing is the one step that reports by throwing; the exception is turned into a kept error
    // so that callers see a single way of failing. "$" stands for the whole document.
    try {
        document = json::parse(jsonText);
    } catch (const json::exception &failure) {
        parsed = reader.Fail("$", std::string("not valid JSON (") + failure.what() + ")");
    }
    if (parsed && reader.Object(document, "$", {"drives"})) {
        if (!document.contains("drives")) {
            // The result is not used, as the error is kept in the reader. Each then finds no key
            // and does nothing, and the check at the end returns false.
            reader.Fail("$.drives", "missing");
        }
        reader.Each(document, "$", "drives", 120, [&](const json &entry, const std::string &where, size_t i) {
            DescribedDrive drive;
            if (!reader.ReadDrive(entry, where, i, &drive)) {
                return false;
            }
            // Compares with everything already in *drives, which includes drives the caller had
            // there before the call. The names must match exactly, including case.
            for (const DescribedDrive &other : *drives) {
                if (other.name == drive.name) {
                    return reader.Fail(Member(where, "name"), "\"" + drive.name + "\" is used twice");
                }
            }
            drives->push_back(std::move(drive));
            return true;
        });
    }
    // The one place where success is decided; it catches failures of the parser, of the key check
    // and of every drive alike.
    if (!reader.error.empty()) {
        if (error != nullptr) {
            *error = reader.error;
        }
        return false;
    }
    return true;
}

}  // namespace xqsim::machine
