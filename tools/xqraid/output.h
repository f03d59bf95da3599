// How the tool shows what it read: aligned tables for people, and JSON objects of a stable shape for
// programs (documented in the README). Both are built from the same records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <xqraidapi.h>

#include "meanings.h"
#include "session.h"

namespace xqraid {

using Json = nlohmann::ordered_json;

// A table of text cells printed with its columns aligned; columns marked numeric are aligned right.
class Table {
public:
    explicit Table(std::vector<std::string> headers, std::vector<bool> numeric = {});
    void Add(std::vector<std::string> row);
    bool Empty() const { return m_Rows.empty(); }
    void Print(std::FILE *out, const std::string &indent = "") const;

private:
    std::vector<std::string> m_Headers;
    std::vector<bool> m_Numeric;
    std::vector<std::vector<std::string>> m_Rows;
};

// A field of a packed record by value: JSON and fmt take their arguments by reference, and a reference
// to a multi-byte field of a packed record is misaligned.
template <typename T>
T Copy(T value) {
    return value;
}

// A fixed-width text field of a record without its padding.
std::string FieldText(const char *field, size_t length);
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return FieldText(field, N);
}

// Text the controller supplied (a model, a serial, a volume name) as a table, a monitor line or a
// program's environment may show it: control characters, bytes outside printable ASCII and the
// backslash written as \xNN escapes, so that no such text can break a line or forge one.
std::string Escaped(const std::string &text);

// "931.5 GiB (1953525168 sectors)"
std::string SizeText(uint64_t sectors, uint32_t sectorSize);

// Rebuilt share of a volume in percent, from its record (0 to 100).
unsigned RebuildShare(const _RAID_PORT &volume);

Json DiskJson(const _DISK_PORT &disk, uint8_t port, _XQInterfaceType interface);
Json VolumeJson(const _RAID_PORT &volume, uint8_t raidPort, _XQInterfaceType interface, uint32_t sectorSize);
// The volumes of a controller, each as VolumeJson gives it.
Json VolumesJson(const Found &controller);
// The members of a volume as a table cell: "0,1", with the failed and the rebuilding ones named.
std::string MembersText(const _RAID_PORT &volume);
// The RAID port a spare on this disk port serves, when the controller's volumes say so; -1 otherwise.
int SpareServes(const _CONTROLLER &record, uint8_t port);
Json FirmwareJson(const _FIRMWARE_INFO &info);
// One object per controller: its identity, its disk ports and its volumes.
Json ControllerJson(const Found &controller);

// Pretty-printed for people, or one object on one line (for a stream of objects). Text that is not
// valid UTF-8 is replaced rather than failing the output.
void PrintJson(const Json &value);
void PrintJsonLine(const Json &value);

// The text forms: a controller's header line, its disk and volume tables, a firmware block.
void PrintControllerHeader(const Found &controller);
void PrintDisks(const Found &controller, const std::string &indent = "  ");
void PrintVolumes(const Found &controller, const std::string &indent = "  ");
void PrintFirmware(const _FIRMWARE_INFO &info, const std::string &indent = "  ");

}  // namespace xqraid
