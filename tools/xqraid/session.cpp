/*
 * Opens a run on either a simulated machine or the host's drives, finds controllers through the
 * library, and gives callers one way to wait, tell time and report a failed library call. The
 * constructor settles which drives may be probed, so it has done its work before Discover selects
 * a chip family and copies out the used slots. Library messages collect in m_Reason, which
 * Discover clears and Check consumes. For a simulation, SaveState writes the machine and its clock
 * to the file that SetUpSimulator reads on the next run.
 */
#include "session.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <sys/stat.h>

#include "machine.h"
#include "names.h"
#include "sim_platform.h"

namespace xqraid {

namespace {

// Keys of a drive or controller description that the simulator's writer does not produce for a
// running machine and that the next invocation still needs.
constexpr const char *kCarriedDriveKeys[] = {"partitionTable", "partitions"};
constexpr const char *kCarriedControllerKeys[] = {"password", "passwordHex"};

// When the file cannot be opened, the reason is set and text keeps its old value.
bool ReadFile(const std::string &path, std::string *text, std::string *reason) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *reason = std::strerror(errno);
        return false;
    }
    std::ostringstream buffer;
    // An empty file only sets the failbit of buffer, so text comes out empty; for a state file the
    // JSON parse then rejects it.
    buffer << in.rdbuf();
    *text = buffer.str();
    return true;
}

// The result points into description, so it holds only while that value lives unchanged. With
// duplicate names the first drive wins.
const nlohmann::json *DriveNamed(const nlohmann::json &description, const std::string &name) {
    if (!description.is_object() || !description.contains("drives")) return nullptr;
    for (const nlohmann::json &drive : description["drives"])
        if (drive.value("name", std::string()) == name) return &drive;
    return nullptr;
}

#ifdef XQRAID_HAVE_LOG_CALLBACK
// The context is the Session that its constructor registered.
void LibraryLog(uint8_t level, const char *message, void *context) {
    static_cast<Session *>(context)->OnLibraryMessage(level, message);
}
#endif

}  // namespace

std::string Found::Name() const { return ControllerName(family, index); }

// The library is handed this object's address, so the Session must stay where it is until the
// destructor unregisters it. The callback goes in before the set-up, so messages raised there are
// caught too.
Session::Session(const GlobalOptions &options) : m_Options(options) {
#ifdef XQRAID_HAVE_LOG_CALLBACK
    // Warnings and errors are always taken, for the one line that says why something failed; the rest
    // only with --verbose.
    XQSetLogCallback(LibraryLog, this, options.verbose ? 255 : 2);
#endif
    if (options.simulate)
        SetUpSimulator();
    else
        SetUpHost();
}

Session::~Session() {
#ifdef XQRAID_HAVE_LOG_CALLBACK
    // Unregistered because the library would otherwise call into a destroyed Session.
    XQSetLogCallback(nullptr, nullptr, 0);
#endif
    if (m_Platform) m_Platform->Uninstall();
}

// With --verbose, messages of higher levels arrive as well, so the level is tested again here. Of
// several warnings or errors, the last one is kept as the reason.
void Session::OnLibraryMessage(uint8_t level, const char *message) {
    if (m_Options.verbose) std::fprintf(stderr, "xqraid: library: %s\n", message);
    if (level <= 2) m_Reason = message;
}

void Session::SetUpSimulator() {
    m_Platform = std::make_unique<xqsim::SimPlatform>(m_Options.realTime);
    std::string text;
    std::string source = "the built-in machine";
    uint64_t savedClock = 0;
    std::string reason;
    struct stat info;
    // A state file that does not exist yet is no error: the run then starts from the machine file
    // or the built-in machine. Once it exists, it takes precedence over both.
    const bool haveState = !m_Options.stateFile.empty() && ::stat(m_Options.stateFile.c_str(), &info) == 0;
    if (haveState) {
        source = m_Options.stateFile;
        if (!ReadFile(m_Options.stateFile, &text, &reason))
            Fail(kExitUsage, fmt::format("simulated state {}: {}", source, reason));
        // With exceptions turned off, malformed text yields a discarded value, which fails the
        // is_object test below.
        nlohmann::json state = nlohmann::json::parse(text, nullptr, false);
        if (!state.is_object() || !state.contains("machine") || !state["machine"].is_object())
            Fail(kExitUsage, fmt::format("simulated state {}: not a state file of this tool", source));
        savedClock = state.value("clockNanoseconds", uint64_t{0});
        m_Description = state["machine"];
        // LoadMachine takes a bare machine description, so the part inside the state's wrapper is
        // turned back into text.
        text = m_Description.dump();
    } else {
        if (!m_Options.machineFile.empty()) {
            source = m_Options.machineFile;
            if (!ReadFile(source, &text, &reason))
                Fail(kExitUsage, fmt::format("machine description {}: {}", source, reason));
        } else {
            text = xqsim::DefaultMachineJson();
        }
        // Kept for SaveState, which looks up in it what the simulator does not write back. Whether
        // the text is a valid machine is left to LoadMachine, which can give a reason.
        m_Description = nlohmann::json::parse(text, nullptr, false);
    }
    if (!xqsim::LoadMachine(text, *m_Platform, &reason))
        Fail(kExitUsage, fmt::format("machine description {}: {}", source, reason));
    // The machine goes on from where the last invocation left it: its clock, and with it every
    // controller's, does not start again.
    if (savedClock > m_Platform->NowNanoseconds()) m_Platform->AdvanceClock(savedClock - m_Platform->NowNanoseconds());
    for (const std::string &name : m_Platform->DriveNames())
        if (xqsim::Controller *controller = xqsim::ControllerOf(*m_Platform, name))
            controller->clockNanoseconds = m_Platform->NowNanoseconds();
    m_Platform->Install();

    const std::vector<std::string> all = m_Platform->DriveNames();
    // Without --drive, the whole simulated machine is open to discovery, as no real drive is
    // written to.
    if (m_Options.drives.empty()) {
        NarrowDiscovery(all);
        return;
    }
    for (const std::string &drive : m_Options.drives) {
        if (!m_Platform->FindDrive(drive))
            Fail(kExitUsage, fmt::format("--drive {}: the simulated machine has no such drive (it has {})", drive,
                                         fmt::join(all, ", ")));
    }
    NarrowDiscovery(m_Options.drives);
}

// Drives named with --drive win over --all-drives. With --all-drives alone, the library's own
// candidate list is left as it is; with neither, the run ends here.
void Session::SetUpHost() {
    if (m_Options.realTime) Fail(kExitUsage, "--real-time applies to the simulator only (with --simulate)");
    if (!m_Options.drives.empty()) {
        NarrowDiscovery(m_Options.drives);
        return;
    }
    if (!m_Options.allDrives)
        Fail(kExitUsage,
             "refusing to probe: discovery writes to every candidate drive; name the drives with --drive PATH, "
             "or give --all-drives");
}

void Session::NarrowDiscovery(const std::vector<std::string> &names) {
    std::vector<const char *> pointers;
    for (const std::string &name : names) pointers.push_back(name.c_str());
    // The size is tested before the cast to uint8_t, which would turn 257 names into 1.
    if (names.size() > 120 || XQSetCandidateDriveList(pointers.data(), static_cast<uint8_t>(names.size())) != 1)
        Fail(kExitUsage, "--drive: the library takes at most 120 drive names of 1 to 255 bytes each");
}

// Switches the library to this family. Calls that take a controller index refer to the latest
// discovery, so make them before discovering another family.
std::vector<Found> Session::Discover(_XQChipType family) {
    XQSetChipType(family);
    XQInitAPISettings();
    _CONTROLLER controllers[8];
    std::memset(controllers, 0, sizeof(controllers));
    // Drops what earlier calls left, so that a later failure is not explained by an old message.
    m_Reason.clear();
    XQGetControllerList(controllers);
    std::vector<Found> found;
    // The slot number is kept because used slots may have gaps: with slots 0 and 2 in use, the
    // result has two entries with index 0 and 2.
    for (uint8_t i = 0; i < 8; ++i)
        if (controllers[i].UsedFlag == 1) found.push_back(Found{family, i, controllers[i]});
    return found;
}

// The library is left on the last family discovered, so resolve a controller of an earlier one
// again before using its index.
std::vector<Found> Session::DiscoverAll(std::optional<_XQChipType> only) {
    std::vector<Found> found;
    for (_XQChipType family : kFamilies) {
        if (only && *only != family) continue;
        std::vector<Found> more = Discover(family);
        found.insert(found.end(), more.begin(), more.end());
    }
    return found;
}

// Splits at the first colon: "sata-a:3" gives the family sata-a and index 3, while "sata-a:10" is
// refused because a slot is a single digit. Each call runs a new discovery, which also leaves the
// library on the controller's family.
Found Session::Resolve(const std::string &name) {
    const size_t colon = name.find(':');
    _XQChipType family;
    const std::string slot = colon == std::string::npos ? std::string() : name.substr(colon + 1);
    if (colon == std::string::npos || !FamilyByName(name.substr(0, colon), &family) || slot.size() != 1 ||
        slot[0] < '0' || slot[0] > '7')
        Fail(kExitUsage, fmt::format("controller '{}': not a controller name such as sata-a:0 or nvme-a:0 (family "
                                     "sata-a, sata-b, sata-c or nvme-a, slot 0 to 7)",
                                     name));
    const uint8_t index = static_cast<uint8_t>(slot[0] - '0');
    std::vector<Found> found = Discover(family);
    for (const Found &controller : found)
        if (controller.index == index) return controller;
    std::vector<std::string> names;
    for (const Found &controller : found) names.push_back(controller.Name());
    // Nothing is returned after this, so the function relies on Fail not returning.
    Fail(kExitNoController, fmt::format("controller {}: not found ({})", name,
                                        names.empty() ? fmt::format("no {} controller found", FamilyName(family))
                                                      : fmt::format("found {}", fmt::join(names, ", "))));
}

// Matches by family and slot, and ends the run if that slot is no longer in use.
Found Session::Refresh(const Found &controller) { return Resolve(controller.Name()); }

// The reason is taken out even when the call succeeded, so that its warning is not blamed for a
// later failure. A result of 1 means success.
void Session::Check(uint8_t result, const std::string &what) {
    std::string reason;
    reason.swap(m_Reason);
    if (result == 1) return;
    Fail(kExitFailed, reason.empty() ? fmt::format("{}: failed", what) : fmt::format("{}: failed: {}", what, reason));
}

// In the simulator the wait normally takes no real time: 0.5 seconds just moves its clock by
// 500000000 nanoseconds. Seconds must not be negative, as the conversion to an unsigned integer
// would be undefined.
void Session::Pause(double seconds) {
    const auto nanoseconds = static_cast<uint64_t>(seconds * 1e9);
    if (m_Platform && !m_Options.realTime)
        m_Platform->AdvanceClock(nanoseconds);
    else
        std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds));
}

// The starting point differs between simulator and host, so only differences between two readings
// mean anything.
double Session::ClockSeconds() const {
    if (m_Platform) return static_cast<double>(m_Platform->NowNanoseconds()) / 1e9;
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Does nothing on the host or without a state file.
void Session::SaveState() {
    if (!m_Platform || m_Options.stateFile.empty()) return;
    nlohmann::json machine = nlohmann::json::parse(xqsim::DescribeMachine(*m_Platform));
    for (nlohmann::json &drive : machine["drives"]) {
        const nlohmann::json *original = DriveNamed(m_Description, drive["name"].get<std::string>());
        if (!original) continue;
        for (const char *key : kCarriedDriveKeys)
            if (original->contains(key) && !drive.contains(key)) drive[key] = (*original)[key];
        // Unlike the drive keys above, these replace a value that the simulator wrote.
        if (drive.contains("controller") && original->contains("controller"))
            for (const char *key : kCarriedControllerKeys)
                if ((*original)["controller"].contains(key)) drive["controller"][key] = (*original)["controller"][key];
    }
    nlohmann::json state;
    state["clockNanoseconds"] = m_Platform->NowNanoseconds();
    state["machine"] = machine;
    // The state may carry a password from the user's description: written for the owner only, and
    // replaced as a whole so that an interrupted save leaves the previous state.
    const std::string temporary = m_Options.stateFile + ".tmp";
    // The temporary file sits beside the state file, so the rename stays within one directory and
    // can replace it in one step.
    FILE *out = std::fopen(temporary.c_str(), "w");
    if (!out) Fail(kExitFailed, fmt::format("simulated state {}: {}", temporary, std::strerror(errno)));
    ::chmod(temporary.c_str(), 0600);
    const std::string text = state.dump(2) + "\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose comes first so that the stream is closed even after a short write, and because
    // buffered data may fail only there. The rename is reached only when both went well.
    if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), m_Options.stateFile.c_str()) != 0)
        Fail(kExitFailed, fmt::format("simulated state {}: {}", m_Options.stateFile, std::strerror(errno)));
}

}  // namespace xqraid
