// The reader of a machine description's JSON: the checks every value goes through (a key known to the
// field tables, a number within its range, a text of printable characters) and the readers of each
// part, every error kept with the path where it was found. Its parts are read in machine_reader.cpp
// (drives and partitions) and machine_controller_reader.cpp (a controller, its disks, volumes,
// firmware knobs and flash).
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <type_traits>

#include "machine_fields.h"

namespace xqsim::machine {

// Walks a JSON document and keeps the first error with its path. Every reader returns false once an
// error is kept, so the callers can simply stop.
class Reader {
public:
    std::string error;

    bool Fail(const std::string &path, const std::string &what) {
        if (error.empty()) {
            error = path + ": " + what;
        }
        return false;
    }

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
        for (const Field<Record> &field : fields) {
            if (field.Most(sata) != kAbsent) {
                otherKeys.push_back(field.key);
                if (std::holds_alternative<std::string Record::*>(field.member)) otherKeys.push_back(HexKey(field.key));
            }
        }
        if (!Object(value, path, otherKeys)) {
            return false;
        }
        for (const Field<Record> &field : fields) {
            const uint64_t most = field.Most(sata);
            const bool read =
                most == kAbsent ||
                std::visit(
                    [&](auto member) {
                        auto *target = &(record->*member);
                        using T = std::remove_pointer_t<decltype(target)>;
                        if constexpr (std::is_same_v<T, bool>) {
                            return Bool(value, path, field.key, target);
                        } else if constexpr (std::is_same_v<T, std::string>) {
                            return TextOrHex(value, path, field.key, most, target, field.required);
                        } else {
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
        if (value.is_number_unsigned()) {
            number = value.get<uint64_t>();
        } else if (value.is_string()) {
            const std::string text = value.get<std::string>();
            const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
            const std::string digits = hex ? text.substr(2) : text;
            const char *allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
            if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos) {
                return Fail(where, "expected an unsigned number, got \"" + text + "\"");
            }
            std::istringstream stream(digits);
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

    bool Byte(const json &value, const std::string &where, uint8_t *out) {
        uint64_t number = 0;
        if (!Number(value, where, 0xFF, &number)) {
            return false;
        }
        *out = static_cast<uint8_t>(number);
        return true;
    }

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
        if (!object.contains(hexKey)) {
            return Text(object, path, key, most, out, required);
        }
        if (object.contains(key)) {
            return Fail(Member(path, hexKey.c_str()), std::string("give either ") + key + " or " + hexKey);
        }
        std::vector<uint8_t> bytes(most, 0);
        if (!HexBytes(object, path, hexKey.c_str(), bytes.data(), most)) {
            return false;
        }
        out->assign(bytes.begin(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(object[hexKey].get<std::string>().size() / 2));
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
        if (text.size() % 2 != 0 || text.size() > 2 * most ||
            text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return Fail(where, "expected up to " + std::to_string(most) + " bytes as pairs of hexadecimal digits");
        }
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
        if (!Unsigned(object, path, key, slot, count - 1)) {
            return false;
        }
        if ((*taken)[*slot]) {
            return Fail(Member(path, key), std::to_string(*slot) + " is given twice");
        }
        (*taken)[*slot] = true;
        return true;
    }

    bool Guid(const json &object, const std::string &path, const char *key, xqsim::Guid *out) {
        std::string text;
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
        for (int i = 0; i < 16; ++i) {
            (*out)[kOrder[i]] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
        }
        return true;
    }

    // Request bytes a command must carry, under "match": [[offset, value], ...], offsets 12 to 505
    // (the payload).
    bool Match(const json &entry, const std::string &where, std::vector<RequestByte> *match) {
        return Each(entry, where, "match", 16, [&](const json &pair, const std::string &at, size_t) {
            uint64_t offset = 0;
            uint8_t byte = 0;
            if (!pair.is_array() || pair.size() != 2) {
                return Fail(at, "expected [offset, value]");
            }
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
            if (hex && digits.size() > 16 && digits.size() <= 32 &&
                digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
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

}  // namespace xqsim::machine
