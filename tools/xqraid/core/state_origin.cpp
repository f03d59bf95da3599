#include "state_origin.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "drive_content.h"
#include "host.h"
#include "machine.h"

namespace xqraid {

namespace {

std::string OriginFile(const GlobalOptions &options) { return options.stateFile + ".machine"; }

std::string MachineLabel(const GlobalOptions &options) {
    return options.machineFile.empty() ? std::string("the built-in machine") : "--simulate=" + options.machineFile;
}

// The description's content without its passwords, which a user may change between runs: the same
// machine gives the same fingerprint however its file is formatted. Empty when it cannot be read, in
// which case loading the machine reports why.
std::string MachineFingerprint(const GlobalOptions &options) {
    std::string text = xqsim::DefaultMachineJson();
    if (!options.machineFile.empty()) {
        std::ifstream in(host::PathOf(options.machineFile), std::ios::binary);
        if (!in) return std::string();
        std::ostringstream buffer;
        buffer << in.rdbuf();
        text = buffer.str();
    }
    nlohmann::json description = nlohmann::json::parse(text, nullptr, false);
    if (description.is_discarded() || !description.is_object()) return std::string();
    if (description.contains("drives") && description["drives"].is_array()) {
        for (nlohmann::json &drive : description["drives"]) {
            if (!drive.is_object() || !drive.contains("controller") || !drive["controller"].is_object()) continue;
            drive["controller"].erase("password");
            drive["controller"].erase("passwordHex");
        }
    }
    // FNV-1a over the canonical text (object keys sorted).
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : description.dump()) hash = (hash ^ c) * 1099511628211ull;
    return fmt::format("{:016x}", hash);
}

}  // namespace

std::string StateOriginConflict(const GlobalOptions &options) {
    // A bare --simulate names no description: the state is then the whole machine.
    if (options.machineFile.empty()) return std::string();
    std::ifstream in(host::PathOf(OriginFile(options)));
    std::string fingerprint, label;
    if (!in || !(in >> fingerprint) || !std::getline(in >> std::ws, label)) return std::string();
    const std::string mine = MachineFingerprint(options);
    if (mine.empty() || mine == fingerprint) return std::string();
    return fmt::format(
        "simulated state {} was made from {}, not from {}: give that machine again, or a bare "
        "--simulate (the state holds what the machine became), or remove the state to start afresh",
        options.stateFile, label, options.machineFile);
}

bool WriteStateOrigin(const GlobalOptions &options, std::string *reason) {
    const std::string fingerprint = MachineFingerprint(options);
    if (fingerprint.empty()) return true;
    return xqsim::WriteReplacing(
        OriginFile(options), [&](std::ostream &out) { out << fingerprint << ' ' << MachineLabel(options) << '\n'; },
        reason);
}

}  // namespace xqraid
