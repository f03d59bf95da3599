// The service's worker and its published state: refreshes, changes handed over by the HTTP threads,
// the events of each refresh, and the token that changes must carry.
#include "service.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#ifdef _WIN32
#include "host.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace xqraid {

namespace {

// The readings of a rebuild its pace is measured over.
constexpr size_t kPaceReadings = 10;
// The events kept for the page and the stream's late joiners.
constexpr size_t kRecentEvents = 100;
// The shortest token taken: anything shorter is guessed too easily.
constexpr size_t kLeastTokenBytes = 16;
constexpr size_t kMostTokenBytes = 1024;

double EpochSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// A secret file (the token file, the Redfish accounts, the TLS key) must be this user's own regular
// file that no one else may read or write, so that what it holds is a secret of the administrators who
// may change the controllers: on POSIX systems a file of mode 0600; on Windows, which keeps who may read
// a file in its access list, one that grants no one but its owner, SYSTEM and the Administrators group.
#ifdef _WIN32
std::string ReadPrivateFile(const std::string &option, const std::string &path, size_t most) {
    std::string text, reason;
    if (!host::ReadOwnersFile(path, most, &text, &reason))
        Fail(kExitUsage, fmt::format("{} {}: {}", option, path, reason));
    return text;
}
#else
std::string ReadPrivateFile(const std::string &option, const std::string &path, size_t most) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) Fail(kExitUsage, fmt::format("{} {}: {}", option, path, std::strerror(errno)));
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        Fail(kExitUsage, fmt::format("{} {}: {}", option, path, std::strerror(error)));
    }
    std::string text(most + 1, '\0');
    const ssize_t got = S_ISREG(info.st_mode) ? ::read(fd, text.data(), text.size()) : -1;
    ::close(fd);
    if (!S_ISREG(info.st_mode)) Fail(kExitUsage, fmt::format("{} {}: not a regular file", option, path));
    if ((info.st_mode & 07777) != 0600)
        Fail(kExitUsage, fmt::format("{} {}: mode {:04o}; it must be 0600 (readable and writable by its "
                                     "owner only)",
                                     option, path, info.st_mode & 07777));
    if (info.st_uid != ::geteuid()) Fail(kExitUsage, fmt::format("{} {}: owned by another user", option, path));
    if (got < 0) Fail(kExitUsage, fmt::format("{} {}: {}", option, path, std::strerror(errno)));
    text.resize(static_cast<size_t>(got));
    return text;
}
#endif

namespace {

std::string ReadToken(const std::string &path) {
    std::string token = ReadPrivateFile("--token-file", path, kMostTokenBytes);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    if (token.size() > kMostTokenBytes)
        Fail(kExitUsage, fmt::format("--token-file {}: longer than {} bytes", path, kMostTokenBytes));
    if (token.size() < kLeastTokenBytes)
        Fail(kExitUsage,
             fmt::format("--token-file {}: the token must be at least {} characters", path, kLeastTokenBytes));
    for (char c : token)
        if (c <= ' ' || c > '~')
            Fail(kExitUsage, fmt::format("--token-file {}: the token must be printable ASCII without spaces "
                                         "(it travels in a header)",
                                         path));
    return token;
}

}  // namespace

int StatusForExit(int code) {
    switch (code) {
    case kExitOk: return 200;
    case kExitUsage: return 400;
    case kExitDeclined: return 400;
    case kExitNoController: return 404;
    // The controller refused or failed: the service itself is well.
    default: return 502;
    }
}

Service::Service(Session &session, ServeOptions options) : m_Session(session), m_Options(std::move(options)) {
    if (m_Options.interval <= 0) Fail(kExitUsage, "--interval: must be above 0 seconds");
    // Redfish clients log in with their accounts: with those, the JSON API's token is optional (and
    // without it the JSON API's changes stay refused).
    if (m_Options.allowChanges && m_Options.tokenFile.empty() && m_Options.redfishAccounts.empty())
        Fail(kExitUsage,
             "--allow-changes: give --token-file FILE too (a 0600 file holding the token that changes "
             "must carry), or --redfish-accounts FILE");
    if (!m_Options.allowChanges && !m_Options.tokenFile.empty())
        Fail(kExitUsage, "--token-file: applies with --allow-changes only");
    if (m_Options.tlsCert.empty() != m_Options.tlsKey.empty())
        Fail(kExitUsage, "--tls-cert and --tls-key: give both or neither");
    if (m_Options.allowChanges && !m_Options.tokenFile.empty()) m_Token = ReadToken(m_Options.tokenFile);
    auto state = std::make_shared<ServedState>();
    state->error = "not refreshed yet";
    Render(*state);
    m_State = state;
}

bool SameSecret(const std::string &a, const std::string &b) {
    // Every byte of the longer of the two is looked at, whatever differs first, so that the time taken
    // says nothing about how much of a guess was right.
    const size_t length = std::max(a.size(), b.size());
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

bool Service::TokenMatches(const std::string &given) const { return !m_Token.empty() && SameSecret(given, m_Token); }

std::shared_ptr<const ServedState> Service::State() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_State;
}

uint64_t Service::RefreshCount() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Refreshes;
}

bool Service::Stopping() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Stop;
}

std::vector<ServedEvent> Service::EventsAfter(uint64_t after) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<ServedEvent> events;
    for (const ServedEvent &event : m_Recent)
        if (event.id > after) events.push_back(event);
    return events;
}

void Service::WaitForChange(uint64_t event, uint64_t refresh, std::chrono::milliseconds most) const {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Events.wait_for(lock, most, [&] { return m_Stop || m_LastEvent > event || m_Refreshes > refresh; });
}

bool Service::AddListener() {
    constexpr int kMostListeners = 8;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Listeners >= kMostListeners) return false;
    ++m_Listeners;
    return true;
}

void Service::RemoveListener() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    --m_Listeners;
}

int Service::Listeners() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Listeners;
}

void Service::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
    }
    m_Wake.notify_all();
    m_Done.notify_all();
    m_Events.notify_all();
}

Answer Service::Do(std::function<Answer(Session &)> job) {
    auto entry = std::make_shared<Job>();
    entry->run = std::move(job);
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (m_Stop) return Answer{503, ErrorBody(503, "the service is stopping")};
    m_Jobs.push_back(entry);
    m_Wake.notify_all();
    m_Done.wait(lock, [&] { return entry->answer.has_value() || m_Stop; });
    if (!entry->answer) return Answer{503, ErrorBody(503, "the service is stopping")};
    return *entry->answer;
}

void Service::Run() {
    Refresh();
    StartServing();
    auto due = std::chrono::steady_clock::now() + std::chrono::duration<double>(m_Options.interval);
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stop) {
        m_Wake.wait_until(lock, std::chrono::time_point_cast<std::chrono::steady_clock::duration>(due),
                          [&] { return m_Stop || !m_Jobs.empty(); });
        if (m_Stop) break;
        if (!m_Jobs.empty()) {
            const std::shared_ptr<Job> job = m_Jobs.front();
            m_Jobs.pop_front();
            lock.unlock();
            Answer answer;
            try {
                answer = job->run(m_Session);
            } catch (const ToolError &error) {
                answer = Answer{StatusForExit(error.code), ErrorBody(StatusForExit(error.code), error.message)};
            }
            // The answer is given once the view shows the change.
            Refresh();
            lock.lock();
            job->answer = std::move(answer);
            m_Done.notify_all();
            continue;
        }
        if (std::chrono::steady_clock::now() < due) continue;
        lock.unlock();
        // On the simulator's virtual clock the machine moves on by the interval, as it would have.
        if (m_Session.Simulated() && !m_Session.Options().realTime) m_Session.Pause(m_Options.interval);
        Refresh();
        due = std::chrono::steady_clock::now() + std::chrono::duration<double>(m_Options.interval);
        lock.lock();
    }
    // Callers still waiting are answered by Do itself once they see the stop.
    m_Done.notify_all();
}

void Service::Refresh() {
    const std::shared_ptr<const ServedState> before = State();
    auto state = std::make_shared<ServedState>();
    state->refreshes = before->refreshes + 1;
    state->failures = before->failures;
    const auto start = std::chrono::steady_clock::now();
    std::vector<Event> events;
    try {
        state->snapshot = TakeSnapshot(m_Session, true);
        state->ok = true;
        state->refreshedAt = std::chrono::steady_clock::now();
        events = Compare(before->refreshes == 0 || !before->ok ? nullptr : &before->snapshot, state->snapshot);
    } catch (const ToolError &error) {
        state->snapshot = before->snapshot;
        state->refreshedAt = before->refreshedAt;
        state->error = error.message;
        ++state->failures;
    }
    state->duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The time left of each rebuild at the pace of its last readings: a rebuild that slows or stops
    // shows it within a few readings instead of living on an average since it began. A failed refresh
    // read nothing: its snapshot and the times left are the last ones, marked stale by the refresh's
    // own figures, and it adds no reading.
    if (!state->ok) {
        state->rebuildLeft = before->rebuildLeft;
        Render(*state);
        Publish(std::move(state), events);
        return;
    }
    const double now = m_Session.ClockSeconds();
    std::map<std::pair<std::string, uint8_t>, std::deque<std::pair<double, uint64_t>>> readings;
    for (const ControllerView &controller : state->snapshot.controllers)
        for (const VolumeView &volume : controller.volumes) {
            if (!volume.rebuilding) continue;
            const auto key = std::make_pair(controller.name, volume.raidPort);
            std::deque<std::pair<double, uint64_t>> &kept = readings[key];
            if (auto found = m_RebuildReadings.find(key); found != m_RebuildReadings.end()) kept = found->second;
            // A rebuild that went back began anew.
            if (!kept.empty() && volume.rebuiltSectors < kept.back().second) kept.clear();
            if (kept.empty() || now > kept.back().first) kept.emplace_back(now, volume.rebuiltSectors);
            while (kept.size() > kPaceReadings) kept.pop_front();
            if (kept.size() < 2) continue;
            const double seconds = kept.back().first - kept.front().first;
            const uint64_t done = kept.back().second - kept.front().second;
            const uint64_t left = volume.sectors > volume.rebuiltSectors ? volume.sectors - volume.rebuiltSectors : 0;
            state->rebuildLeft[key] = done == 0 ? std::numeric_limits<double>::infinity()
                                                : static_cast<double>(left) * seconds / static_cast<double>(done);
        }
    m_RebuildReadings = std::move(readings);
    Render(*state);
    Publish(std::move(state), events);
}

void Service::Publish(std::shared_ptr<ServedState> state, const std::vector<Event> &events) {
    const std::shared_ptr<const ServedState> published = state;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_State = std::move(state);
        ++m_Refreshes;
        for (const Event &event : events) {
            m_Recent.push_back(ServedEvent{++m_LastEvent, EpochSeconds(), event});
            if (m_Recent.size() > kRecentEvents) m_Recent.pop_front();
        }
    }
    m_Events.notify_all();
    if (m_OnPublish) m_OnPublish(published);
}

}  // namespace xqraid
