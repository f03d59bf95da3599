// Names of files as the simulator and the tools hold them: UTF-8. A path made from one opens the file
// of that name on every host: on Windows through the wide API, so that a name outside the ANSI code
// page is found; elsewhere the bytes are the name.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace xqsim {

inline std::filesystem::path PathFromUtf8(const std::string &name) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
#else
    return std::filesystem::path(name);
#endif
}

// The name in the host's wide characters (Windows' UTF-16).
inline std::wstring WideFromUtf8(const std::string &name) { return PathFromUtf8(name).wstring(); }

// std::fopen of the file of this name.
inline std::FILE *OpenFile(const std::string &name, const char *mode) {
#ifdef _WIN32
    return _wfopen(WideFromUtf8(name).c_str(), WideFromUtf8(mode).c_str());
#else
    return std::fopen(name.c_str(), mode);
#endif
}

}  // namespace xqsim
