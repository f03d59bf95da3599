// A folder of a test's own under the temporary folder (TMPDIR, else /tmp), removed with everything in
// it when the object goes. POSIX only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

class TempFolder {
public:
    // In the temporary folder, or under base when one is given.
    explicit TempFolder(const char *base = nullptr) {
        if (base == nullptr) base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/xqraid-test-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
        m_Path = name.data();
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &Path() const { return m_Path; }
    std::filesystem::path Dir() const { return m_Path; }
    // The path of name in the folder; the file is written with content when content is not empty.
    std::string File(const std::string &name, const std::string &content = "") const {
        const std::string path = m_Path + "/" + name;
        if (!content.empty()) std::ofstream(path, std::ios::binary) << content;
        return path;
    }

private:
    std::string m_Path;
};
