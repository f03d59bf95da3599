// The tool's output primitives: aligned tables for people, JSON printed for programs, and the text
// helpers both use. What is shown is built as views (views.h) and rendered by the print layer (print.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <xqraidapi.h>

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

// A duration as a clock shows it: "01:05", "1:02:03".
std::string Duration(double seconds);

// Pretty-printed for people, or one object on one line (for a stream of objects). Text that is not
// valid UTF-8 is replaced rather than failing the output.
void PrintJson(const Json &value);
void PrintJsonLine(const Json &value);

}  // namespace xqraid
