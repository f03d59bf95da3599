#include "session.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "host.h"
#include "machine.h"
#include "names.h"
#include "recovery_journal.h"
#include "sim_platform.h"
#include "state_origin.h"

namespace xqraid {

namespace {

bool ReadFile(const std::string &path, std::string *text, std::string *reason) {
    std::ifstream in(host::PathOf(path), std::ios::binary);
    if (!in) {
        *reason = std::strerror(errno);
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    return true;
}

void LibraryLog(uint8_t level, const char *message, void *context) {
    static_cast<Session *>(context)->OnLibraryMessage(level, message);
}

void LibraryReasonRecord(const _XQ_REASON *reason, void *context) {
    static_cast<Session *>(context)->OnLibraryReason(*reason);
}

// A drive's reason as one line for a person: what happened to the drive, in words.
std::string DriveReasonInWords(const LibraryReason &reason) {
    const std::string error = reason.systemError != 0 ? std::strerror(reason.systemError) : std::string();
    std::string lowered = error;
    if (!lowered.empty()) lowered[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowered[0])));
    switch (reason.code) {
    case XQ_REASON_CANNOT_OPEN:
        return fmt::format("{} cannot be opened{}", reason.drive, error.empty() ? "" : ": " + lowered);
    case XQ_REASON_TRANSFER_FAILED:
        return fmt::format("reads or writes of {} fail{}", reason.drive, error.empty() ? "" : ": " + lowered);
    case XQ_REASON_NOT_A_CONTROLLER:
        return fmt::format("{}: no answer from a controller (an ordinary drive, or no controller of these families)",
                           reason.drive);
    case XQ_REASON_HELD_BY_PROCESS:
        return reason.processId != 0 ? fmt::format("{}: in use by process {}", reason.drive, reason.processId)
                                     : fmt::format("{}: in use by another process", reason.drive);
    case XQ_REASON_TIMED_OUT: return fmt::format("{}: the controller gave no usable answer in time", reason.drive);
    default: {
        // The library's line names the drive already ("drive "/dev/sdb": ..."); a line that does not
        // gets it in front.
        const std::string text = ReasonInWords(reason.text, reason.firmwareStatus);
        return text.find(reason.drive) != std::string::npos ? text : fmt::format("{}: {}", reason.drive, text);
    }
    }
}

}  // namespace

std::string Found::Name() const { return ControllerName(family, index); }

Session::Session(const GlobalOptions &options) : m_Options(options) {
    // Warnings and errors are always taken, for the one line that says why something failed; the rest
    // only with --verbose.
    XQSetLogCallback(LibraryLog, this, options.verbose ? 255 : 0);
    XQSetReasonCallback(LibraryReasonRecord, this);
    if (options.simulate)
        SetUpSimulator();
    else
        SetUpHost();
}

Session::~Session() {
    XQSetReasonCallback(nullptr, nullptr);
    XQSetLogCallback(nullptr, nullptr, 0);
    FlushRepeatedMessage();
    if (m_Platform) m_Platform->Uninstall();
}

// With --verbose every line of the library is shown, but a line repeated at once (an exchange retried
// on a drive that never answers) is shown once with its count.
void Session::OnLibraryMessage(uint8_t, const char *message) {
    if (!m_Options.verbose) return;
    if (m_Repeats > 0 && m_LastMessage == message) {
        ++m_Repeats;
        return;
    }
    FlushRepeatedMessage();
    m_LastMessage = message;
    m_Repeats = 1;
}

void Session::OnLibraryReason(const _XQ_REASON &record) {
    LibraryReason reason;
    reason.code = record.Code;
    reason.level = record.Level;
    reason.drive.assign(record.Drive, strnlen(record.Drive, sizeof(record.Drive)));
    reason.slot = record.Slot;
    reason.firmwareStatus = record.HasFirmwareStatus ? record.FirmwareStatus : -1;
    reason.systemError = record.SystemError;
    reason.processId = record.ProcessId;
    reason.text.assign(record.Text, strnlen(record.Text, sizeof(record.Text)));
    // The library says once per wait when a drive has been held by another process for a second.
    if (reason.code == XQ_REASON_WAITING_FOR_DRIVE) {
        FlushRepeatedMessage();
        if (m_WaitedFor.insert(reason.drive).second) {
            if (reason.processId != 0)
                std::fprintf(stderr, "xqraid: waiting for %s (in use by process %u)\n", reason.drive.c_str(),
                             reason.processId);
            else
                std::fprintf(stderr, "xqraid: waiting for %s (in use by another process)\n", reason.drive.c_str());
        }
        return;
    }
    if (reason.level <= 2) m_Reason = reason;
    m_Reasons.push_back(std::move(reason));
}

std::vector<std::string> Session::WhyNothingFound() const {
    std::vector<std::string> lines;
    for (const std::string &drive : m_Options.drives) {
        // The reason that says most about the drive: its last failure over "no answer", which every
        // ordinary drive gives for every family.
        // A controller left out after a refused command says which refusal.
        const LibraryReason *best = nullptr, *refusal = nullptr, *cause = nullptr;
        for (const LibraryReason &reason : m_Reasons) {
            if (reason.drive != drive || reason.code == XQ_REASON_SECTOR_PUT_BACK) continue;
            if (reason.code == XQ_REASON_FIRMWARE_REFUSED) refusal = &reason;
            if (best == nullptr || reason.code != XQ_REASON_NOT_A_CONTROLLER) {
                best = &reason;
                cause = reason.code == XQ_REASON_CONTROLLER_LEFT_OUT ? refusal : nullptr;
            }
        }
        if (best == nullptr) {
            lines.push_back(fmt::format("{}: nothing was said about it", drive));
            continue;
        }
        std::string line = DriveReasonInWords(*best);
        if (cause != nullptr) line += fmt::format(" ({})", ReasonInWords(cause->text, cause->firmwareStatus));
        lines.push_back(line);
    }
    return lines;
}

void Session::FlushRepeatedMessage() {
    if (m_Repeats == 0) return;
    if (m_Repeats == 1)
        std::fprintf(stderr, "xqraid: library: %s\n", m_LastMessage.c_str());
    else
        std::fprintf(stderr, "xqraid: library: %s (%u times)\n", m_LastMessage.c_str(), m_Repeats);
    m_Repeats = 0;
}

// How long an invocation waits for another one that runs on the same saved state.
constexpr double kStateWaitSeconds = 60;

void Session::SetUpSimulator() {
    if (!m_Options.stateFile.empty()) {
        const std::string &path = m_Options.stateFile;
        std::string reason;
        if (!m_StateLock.Take(
                path, kStateWaitSeconds,
                [&] { std::fprintf(stderr, "xqraid: waiting for %s (in use by another process)\n", path.c_str()); },
                &reason))
            Fail(kExitFailed, fmt::format("simulated state {}: {}", path, reason));
    }
    m_Platform = std::make_unique<xqsim::SimPlatform>(m_Options.realTime);
    // The tool never reads the simulator's trace of sectors; kept, it would grow with every command of a
    // long watch.
    m_Platform->SetTraceLimit(0);
    // A state file that exists is the machine as the last invocation left it; otherwise the machine
    // starts from its description.
    const bool haveState = !m_Options.stateFile.empty() && host::Look(m_Options.stateFile).kind != host::Kind::Missing;
    m_StateLoaded = haveState;
    if (haveState) {
        const std::string conflict = StateOriginConflict(m_Options);
        if (!conflict.empty()) Fail(kExitUsage, conflict);
    }
    const std::string source = haveState ? m_Options.stateFile : m_Options.machineFile;
    std::string reason;
    if (source.empty()) {
        m_Description = nlohmann::json::parse(xqsim::DefaultMachineJson());
        xqsim::BuildDefaultMachine(*m_Platform);
    } else {
        if (!xqsim::LoadMachineFile(source, *m_Platform, &reason))
            Fail(kExitUsage,
                 fmt::format("{} {}: {}", haveState ? "simulated state" : "machine description", source, reason));
        std::string text;
        if (ReadFile(source, &text, &reason)) m_Description = nlohmann::json::parse(text, nullptr, false);
        if (haveState && !m_Options.machineFile.empty()) CarryPasswords();
    }
    m_Platform->Install();
    if (!m_Options.controlFile.empty())
        m_Platform->WatchActions(m_Options.controlFile, [](const std::string &line) {
            std::fprintf(stderr, "xqraid: simulator: %s\n", line.c_str());
        });

    const std::vector<std::string> all = m_Platform->DriveNames();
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

// A saved state holds no passwords: a secret is not written to another file. A controller's password
// is part of the machine the user described, so it is taken from that description again each time.
void Session::CarryPasswords() {
    std::string reason;
    if (!xqsim::TakePasswordsFrom(m_Options.machineFile, *m_Platform, &reason))
        Fail(kExitUsage, fmt::format("machine description {}: {}", m_Options.machineFile, reason));
}

void Session::SetUpHost() {
    if (m_Options.realTime) Fail(kExitUsage, "--real-time applies to the simulator only (with --simulate)");
    if (!m_Options.drives.empty()) {
        // A drive that cannot be opened would only look like a drive without a controller.
        for (const std::string &drive : m_Options.drives) {
            const std::string problem = host::DriveProblem(drive);
            if (!problem.empty()) Fail(kExitUsage, fmt::format("--drive {}: {}", drive, problem));
        }
        NarrowDiscovery(m_Options.drives);
        return;
    }
    // recover opens only the drives its journal names, which were probed on a user's request before.
    if (!m_Options.allDrives && !m_Options.drivesFromJournal)
        Fail(kExitUsage,
             "refusing to probe: discovery writes to every candidate drive; name the drives with --drive PATH, "
             "or give --all-drives");
}

void Session::NarrowDiscovery(const std::vector<std::string> &names) {
    std::vector<const char *> pointers;
    for (const std::string &name : names) pointers.push_back(name.c_str());
    // The library judges the list (how many names, how long) and says why it refuses one; a count
    // beyond its argument's range is refused here, where it would otherwise wrap.
    if (names.size() > UINT8_MAX)
        Fail(kExitUsage, fmt::format("--drive: {} drive names, more than the library takes", names.size()));
    m_Reason.Clear();
    if (XQSetCandidateDriveList(pointers.data(), static_cast<uint8_t>(names.size())) != 1)
        Fail(kExitUsage, fmt::format("--drive: {}",
                                     m_Reason.Empty() ? "the library refused the list of drive names" : m_Reason.text));
}

// XQGetControllerList fills one record per controller index, 0 to 7.
constexpr uint8_t kControllerSlots = 8;

std::vector<Found> Session::Discover(_XQChipType family) {
    XQSetChipType(family);
    XQInitAPISettings();
    _CONTROLLER controllers[kControllerSlots];
    std::memset(controllers, 0, sizeof(controllers));
    m_Reason.Clear();
    {
        host::ProbeHold hold;
        XQGetControllerList(controllers);
    }
    char failure[512];
    if (m_JournalFailure.empty() && JournalFailed(failure, sizeof(failure))) m_JournalFailure = failure;
    std::vector<Found> found;
    for (uint8_t i = 0; i < kControllerSlots; ++i)
        if (controllers[i].UsedFlag == 1) found.push_back(Found{family, i, controllers[i]});
    // What discovery said about other drives is no reason for a later operation's failure.
    m_Reason.Clear();
    return found;
}

std::vector<Found> Session::DiscoverAll(std::optional<_XQChipType> only,
                                        const std::function<void(const Found &)> &each) {
    std::vector<Found> found;
    for (_XQChipType family : kFamilies) {
        if (only && *only != family) continue;
        std::vector<Found> more = Discover(family);
        if (each)
            for (const Found &controller : more) each(controller);
        found.insert(found.end(), more.begin(), more.end());
    }
    FailOnJournalFailure();
    return found;
}

// A drive that could not be journalled or locked was not probed: that is a failure, not a drive without
// a controller, and a journal entry that stays after its sector came back is one too.
void Session::FailOnJournalFailure() {
    if (m_JournalFailure.empty()) return;
    Fail(kExitFailed, fmt::format("the recovery journal or a drive lock could not be used: {} (nothing is written "
                                  "to a drive that cannot be journalled and locked)",
                                  m_JournalFailure));
}

Found Session::Resolve(const std::string &name) {
    // "sata-a/1": the family and the controller number, as the metrics and the alerts name it.
    const size_t slash = name.find('/');
    _XQChipType numbered;
    if (slash != std::string::npos && FamilyByName(name.substr(0, slash), &numbered)) {
        const std::string digits = name.substr(slash + 1);
        if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos ||
            std::stoull(digits) > UINT32_MAX)
            Fail(kExitUsage, fmt::format("controller '{}': not a family and controller number such as sata-a/1", name));
        const uint32_t number = static_cast<uint32_t>(std::stoull(digits));
        std::vector<Found> found = Discover(numbered);
        FailOnJournalFailure();
        std::vector<Found> matches;
        std::vector<std::string> names;
        for (const Found &controller : found) {
            if (controller.record.ControllerNumber == number) matches.push_back(controller);
            names.push_back(fmt::format("{} ({})",
                                        ControllerIdentity(FamilyName(numbered), controller.record.ControllerNumber),
                                        controller.Name()));
        }
        if (matches.size() == 1) return matches.front();
        if (matches.size() > 1)
            Fail(kExitUsage, fmt::format("controller {}: more than one controller reports that number ({}); name it "
                                         "by its slot",
                                         name, fmt::join(names, ", ")));
        Fail(kExitNoController, fmt::format("controller {}: not found ({})", name,
                                            names.empty() ? fmt::format("no {} controller found", FamilyName(numbered))
                                                          : fmt::format("found {}", fmt::join(names, ", "))));
    }
    const size_t colon = name.find(':');
    _XQChipType family;
    const std::string slot = colon == std::string::npos ? std::string() : name.substr(colon + 1);
    if (colon == std::string::npos || !FamilyByName(name.substr(0, colon), &family) || slot.size() != 1 ||
        slot[0] < '0' || slot[0] >= '0' + kControllerSlots)
        Fail(kExitUsage, fmt::format("controller '{}': not a controller name such as sata-a:0 or nvme-a:0 (family "
                                     "sata-a, sata-b, sata-c or nvme-a, slot 0 to 7), or sata-a/1 (family and "
                                     "controller number)",
                                     name));
    const uint8_t index = static_cast<uint8_t>(slot[0] - '0');
    std::vector<Found> found = Discover(family);
    FailOnJournalFailure();
    for (const Found &controller : found)
        if (controller.index == index) return controller;
    std::vector<std::string> names;
    for (const Found &controller : found) names.push_back(controller.Name());
    Fail(kExitNoController, fmt::format("controller {}: not found ({})", name,
                                        names.empty() ? fmt::format("no {} controller found", FamilyName(family))
                                                      : fmt::format("found {}", fmt::join(names, ", "))));
}

Found Session::Refresh(const Found &controller) { return Resolve(controller.Name()); }

void Session::Check(uint8_t result, const std::string &what) {
    LibraryReason reason;
    std::swap(reason, m_Reason);
    if (result == 1) return;
    Fail(kExitFailed, reason.Empty()
                          ? fmt::format("{}: failed", what)
                          : fmt::format("{}: failed: {}", what, ReasonInWords(reason.text, reason.firmwareStatus)));
}

void Session::Pause(double seconds) {
    const auto nanoseconds = static_cast<uint64_t>(seconds * 1e9);
    if (m_Platform && !m_Options.realTime)
        m_Platform->AdvanceClock(nanoseconds);
    else
        std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds));
}

double Session::ClockSeconds() const {
    if (m_Platform) return static_cast<double>(m_Platform->NowNanoseconds()) / 1e9;
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Session::SaveState() {
    if (!m_Platform || m_Options.stateFile.empty()) return;
    std::string reason;
    // A bare --simulate over a saved state ran the machine that state holds: its record of origin stays.
    const bool recordOrigin = !m_StateLoaded || !m_Options.machineFile.empty();
    if (!xqsim::SaveMachineState(*m_Platform, m_Options.stateFile, &reason) ||
        (recordOrigin && !WriteStateOrigin(m_Options, &reason)))
        Fail(kExitFailed, fmt::format("simulated state {}: {}", m_Options.stateFile, reason));
}

}  // namespace xqraid
