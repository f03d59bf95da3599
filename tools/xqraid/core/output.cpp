/*
 * Turns values into text for the terminal or for other programs. Table cells are escaped as rows
 * are added, so by the time the column widths are measured a cell's byte count is also its printed
 * width. JSON takes a separate path to standard output and relies on the serializer for its
 * escaping.
 */
#include "output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "names.h"

namespace xqraid {

Table::Table(std::vector<std::string> headers, std::vector<bool> numeric)
    : m_Headers(std::move(headers)), m_Numeric(std::move(numeric)) {
    // Pads missing flags with false, so that Print can index a flag for every column.
    m_Numeric.resize(m_Headers.size(), false);
}

// Every cell is escaped: much of a table is text the controller supplied.
void Table::Add(std::vector<std::string> row) {
    // A short row gains empty cells and a long one loses its extras; Print indexes every row by
    // header position.
    row.resize(m_Headers.size());
    for (std::string &cell : row) cell = Escaped(cell);
    m_Rows.push_back(std::move(row));
}

void Table::Print(std::FILE *out, const std::string &indent) const {
    std::vector<size_t> widths(m_Headers.size());
    for (size_t c = 0; c < m_Headers.size(); ++c) {
        widths[c] = m_Headers[c].size();
        for (const auto &row : m_Rows) widths[c] = std::max(widths[c], row[c].size());
    }
    auto printRow = [&](const std::vector<std::string> &row) {
        std::string line = indent;
        for (size_t c = 0; c < row.size(); ++c) {
            const bool last = c + 1 == row.size();
            if (m_Numeric[c])
                line += fmt::format("{:>{}}", row[c], widths[c]);
            else
                line += last ? row[c] : fmt::format("{:<{}}", row[c], widths[c]);
            if (!last) line += "  ";
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::fprintf(out, "%s\n", line.c_str());
    };
    printRow(m_Headers);
    for (const auto &row : m_Rows) printRow(row);
}

std::string Escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a literal "\x0a" in the text becomes "\x5cx0a" and
        // cannot pass for an escaped newline.
        if (byte < 0x20 || byte >= 0x7F || c == '\\')
            out += fmt::format("\\x{:02x}", byte);
        else
            out += c;
    }
    return out;
}

std::string FieldText(const char *field, size_t length) {
    // A field filled to its end has no terminator, so the scan stops at length.
    std::string text(field, strnlen(field, length));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

std::string SizeText(uint64_t sectors, uint32_t sectorSize) {
    return fmt::format("{} ({} sectors)", HumanBytes(sectors * sectorSize), sectors);
}

void PrintJson(const Json &value) {
    std::printf("%s\n", value.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

void PrintJsonLine(const Json &value) {
    std::printf("%s\n", value.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    // Flushed per object, so that a reader on a pipe gets each one without waiting for the buffer
    // to fill.
    std::fflush(stdout);
}

std::string Duration(double seconds) {
    // Rounded before it is split, so 59.6 gives "01:00" and never "00:60".
    const auto whole = static_cast<uint64_t>(seconds + 0.5);
    if (whole >= 3600) return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
    return fmt::format("{:02}:{:02}", whole / 60, whole % 60);
}

}  // namespace xqraid
