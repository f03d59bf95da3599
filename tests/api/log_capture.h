// Captures the library's log lines for a test: installs itself as the log callback and turns the log
// off again when it goes out of scope.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <xqraidapi.h>

struct LogLine {
    uint8_t level;
    std::string text;
    bool operator==(const LogLine &) const = default;
};

class LogCapture {
public:
    explicit LogCapture(uint8_t maxLevel = XQ_LOG_ALL) { XQSetLogCallback(&Receive, this, maxLevel); }
    ~LogCapture() { XQSetLogCallback(nullptr, nullptr, 0); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The lines that contain every one of the given parts.
    std::vector<LogLine> Matching(const std::vector<std::string> &parts) const {
        std::vector<LogLine> found;
        for (const LogLine &line : lines) {
            bool all = true;
            for (const std::string &part : parts) all = all && line.text.find(part) != std::string::npos;
            if (all) found.push_back(line);
        }
        return found;
    }

    // Every line, one per row, for assertion messages.
    std::string Dump() const {
        std::string text;
        for (const LogLine &line : lines) text += "  [" + std::to_string(line.level) + "] " + line.text + "\n";
        return text;
    }

    std::vector<LogLine> lines;

private:
    static void Receive(uint8_t level, const char *message, void *context) {
        // Each report is one line: a message with a line break would break every tool that prints them.
        EXPECT_EQ(std::string(message).find('\n'), std::string::npos) << message;
        static_cast<LogCapture *>(context)->lines.push_back({level, message});
    }
};

// Captures the library's reason records for a test, as XQSetReasonCallback hands them over, and turns
// the callback off again when it goes out of scope.
class ReasonCapture {
public:
    ReasonCapture() { XQSetReasonCallback(&Receive, this); }
    ~ReasonCapture() { XQSetReasonCallback(nullptr, nullptr); }
    ReasonCapture(const ReasonCapture &) = delete;
    ReasonCapture &operator=(const ReasonCapture &) = delete;

    // The records whose text is exactly the given line.
    std::vector<_XQ_REASON> WithText(const std::string &text) const {
        std::vector<_XQ_REASON> found;
        for (const _XQ_REASON &record : records)
            if (text == record.Text) found.push_back(record);
        return found;
    }

    std::vector<_XQ_REASON> records;

private:
    static void Receive(const _XQ_REASON *reason, void *context) {
        EXPECT_EQ(reason->Size, sizeof(_XQ_REASON));
        // Both texts are whole, terminated strings within their fields.
        EXPECT_LT(strnlen(reason->Drive, sizeof(reason->Drive)), sizeof(reason->Drive));
        EXPECT_LT(strnlen(reason->Text, sizeof(reason->Text)), sizeof(reason->Text));
        static_cast<ReasonCapture *>(context)->records.push_back(*reason);
    }
};
