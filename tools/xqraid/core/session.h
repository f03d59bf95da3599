// Where the tool's commands meet the library: the drives it may probe (the simulator's or the host's,
// always narrowed unless the user says otherwise), discovery per chip family, controllers by name,
// the simulated machine's state kept between invocations, and the reasons the library gives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <xqraidapi.h>

#include "state_lock.h"
#include "tool.h"

namespace xqsim {
class SimPlatform;
}

namespace xqraid {

// One skip or refusal as the library handed it over (its reason callback), kept past the callback.
struct LibraryReason {
    int code = XQ_REASON_OTHER;
    uint8_t level = 0;
    std::string drive;
    uint8_t slot = XQ_REASON_NONE;
    int firmwareStatus = -1;  // the controller's status byte, -1 for none
    int systemError = 0;
    uint32_t processId = 0;
    std::string text;
    bool Empty() const { return text.empty(); }
    void Clear() { *this = LibraryReason{}; }
    // Read as a string by callers that only say the text.
    const std::string &Text() const { return text; }
};

// One discovered controller: its family, its index in the library's table, and the record discovery
// filled.
struct Found {
    _XQChipType family;
    uint8_t index;
    _CONTROLLER record;
    std::string Name() const;
};

class Session {
public:
    // Installs the simulated platform (before any library call) or narrows the host's candidate drives.
    // Refuses to probe the host unnarrowed unless --all-drives was given.
    explicit Session(const GlobalOptions &options);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const GlobalOptions &Options() const { return m_Options; }
    bool Simulated() const { return m_Platform != nullptr; }
    // The simulated machine, or nullptr on the host.
    xqsim::SimPlatform *Simulator() { return m_Platform.get(); }

    // Runs discovery for one chip family (chip type, initialisation, controller list) and returns the
    // controllers whose ports were read. Afterwards the library's table holds this family.
    std::vector<Found> Discover(_XQChipType family);
    // Every family in turn, or only the one given.
    // each, when given, sees every controller right after its family's discovery, while the library's
    // table still holds that family (to read its disks).
    std::vector<Found> DiscoverAll(std::optional<_XQChipType> only = std::nullopt,
                                   const std::function<void(const Found &)> &each = {});
    // The controller named as list prints it ("sata-a:0"), with its family discovered. Fails with a
    // usage error for a malformed name and with kExitNoController when it is not there.
    Found Resolve(const std::string &name);
    // The record of a controller read anew (after a change), or Fail when it is gone.
    Found Refresh(const Found &controller);

    // Fails with kExitFailed and one line naming what failed, and why when the library said, unless
    // result is 1.
    void Check(uint8_t result, const std::string &what);
    // The library's last warning or error since the last Check or discovery.
    const std::string &Reason() const { return m_Reason.text; }
    // Every reason record of the library since the session began, in order.
    const std::vector<LibraryReason> &Reasons() const { return m_Reasons; }
    // Why discovery found nothing on the named drives: one line per drive named with --drive, from what
    // the library said about each during the discoveries of this session.
    std::vector<std::string> WhyNothingFound() const;

    // Waits: on the simulator's virtual clock the wait is instant and advances that clock.
    void Pause(double seconds);
    // The clock that Pause advances, in seconds (for elapsed times of simulated waits).
    double ClockSeconds() const;

    // Writes the simulated machine's state to the --simulate-state file, if one was given. A command that
    // changes the machine saves it before it reports success, so that success is never printed for a
    // change that was then lost.
    void SaveState();

    // Fails with kExitFailed and one line when a discovery of this session left a drive unprobed because
    // its journal entry or lock failed (a failure, not a drive without a controller).
    void FailOnJournalFailure();

    // For the library's log callback and its reason callback.
    void OnLibraryMessage(uint8_t level, const char *message);
    void OnLibraryReason(const _XQ_REASON &reason);

private:
    void SetUpSimulator();
    void SetUpHost();
    void CarryPasswords();
    void NarrowDiscovery(const std::vector<std::string> &names);
    void FlushRepeatedMessage();

    const GlobalOptions &m_Options;
    // Held from before the saved state is loaded until the process ends, after its last save.
    xqsim::StateLock m_StateLock;
    std::unique_ptr<xqsim::SimPlatform> m_Platform;
    // The description the machine was built from, for the passwords the simulator's saved state leaves
    // out.
    nlohmann::json m_Description;
    // Whether the machine came from a saved state rather than a description.
    bool m_StateLoaded = false;
    LibraryReason m_Reason;
    std::vector<LibraryReason> m_Reasons;
    // The library's word that the journal or a drive lock failed during a discovery of this session.
    std::string m_JournalFailure;
    // The drives that the user was told this run waits for.
    std::set<std::string> m_WaitedFor;
    // The last line of the library shown with --verbose, held back while it repeats.
    std::string m_LastMessage;
    unsigned m_Repeats = 0;
};

}  // namespace xqraid
