// xqraid serve: one long-running process that keeps a view of the host's controllers and serves it
// over HTTP (metrics for Prometheus, the JSON API, a stream of monitor events, a page for people).
//
// Threads: the library is called from one thread only, the one that runs Service::Run (the worker),
// which owns the Session. It refreshes the snapshot on the interval and carries out the changes the
// HTTP threads hand it (Do). The HTTP threads only read the last published state, which is immutable
// once published, and wait on the worker for changes; they never call the library.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "events.h"
#include "output.h"
#include "session.h"
#include "snapshot.h"

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace xqraid {

// Compares two secrets (tokens, hashes) looking at every byte, whatever differs first.
bool SameSecret(const std::string &a, const std::string &b);

// The port xqraid serve listens on unless told otherwise, on the loopback interface only.
inline constexpr int kServeDefaultPort = 9478;
inline constexpr const char *kServeDefaultListen = "127.0.0.1:9478";

struct ServeOptions {
    std::string listen = kServeDefaultListen;
    double interval = 30;
    bool allowChanges = false;
    std::string tokenFile;
    // The Redfish tree's accounts (NAME:HASH:ROLE a line); empty: no tree.
    std::string redfishAccounts;
    // HTTPS with this certificate and key (PEM); empty: plain HTTP.
    std::string tlsCert, tlsKey;
    // Names besides the listen address, localhost and [::1] that a request on a loopback address may
    // give as its Host.
    std::vector<std::string> allowHosts;
};

// The body of every refusal: the reason and the status.
inline Json ErrorBody(int status, const std::string &message) { return Json{{"error", message}, {"status", status}}; }

// Routes that another part of the program serves beside the service's own (the Redfish tree), added
// to the server of every service that Start makes. Set once, before a service starts.
class Service;
struct ServiceRoute;
using ServeRoutes = std::function<void(Service &, httplib::Server &)>;
void SetServeRoutes(ServeRoutes routes);

// The contents of a secret file given with option: this user's own regular file of mode 0600, at most
// `most` bytes read (one more tells a longer file). Fail with a usage error otherwise.
std::string ReadPrivateFile(const std::string &option, const std::string &path, size_t most);

// What a change request or a refusal answers: an HTTP status and a JSON body.
struct Answer {
    int status = 200;
    Json body;
};

// One event as the service keeps it: what monitor reports, numbered and timed.
struct ServedEvent {
    uint64_t id = 0;
    double time = 0;  // seconds since the epoch
    Event event;
};

// The published state: the last snapshot and how its refresh went.
struct ServedState {
    Snapshot snapshot;
    bool ok = false;                                    // the last refresh succeeded
    std::string error;                                  // why it did not
    std::chrono::steady_clock::time_point refreshedAt;  // the last successful refresh
    double duration = 0;                                // seconds the last refresh took
    uint64_t refreshes = 0, failures = 0;
    // Seconds left of each rebuild under way, by controller name and RAID port, once a pace is known
    // (infinite when the last readings show no progress).
    std::map<std::pair<std::string, uint8_t>, double> rebuildLeft;
    // The answers made from the snapshot alone, made once when the state is published, since every
    // scrape and every page asks for them: the snapshot's metrics (the refresh's own are added per
    // answer) and the body of /api/v1/controllers.
    std::string metricsText;
    std::string controllersBody;
};

class Service {
public:
    // Reads the token file when changes are allowed (Fail when it is not a 0600 file of this user).
    Service(Session &session, ServeOptions options);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Binds the listen address; returns the port (for a port of 0, the one the system chose). Fail with
    // a usage error when the address cannot be bound.
    int Start();
    // The worker: the first refresh, then the HTTP threads, then refreshes and changes until Stop. Call
    // on the thread that owns the session.
    void Run();
    // Ends Run and the HTTP threads; callable from any thread.
    void Stop();

    // Runs job on the worker thread and waits for its answer. A ToolError becomes an answer with the
    // status that fits its exit code. The snapshot is refreshed after every job.
    Answer Do(std::function<Answer(Session &)> job);

    std::shared_ptr<const ServedState> State() const;
    const ServeOptions &Options() const { return m_Options; }
    bool ChangesAllowed() const { return m_Options.allowChanges; }
    // Whether the request's token is the service's, compared in constant time.
    bool TokenMatches(const std::string &given) const;
    // The events numbered after `after` (all kept when 0), and the number of the last.
    std::vector<ServedEvent> EventsAfter(uint64_t after) const;
    // Waits until an event after `event` is kept, a refresh after `refresh` is published, the service
    // stops, or the time is up.
    void WaitForChange(uint64_t event, uint64_t refresh, std::chrono::milliseconds most) const;
    bool Stopping() const;
    // Event stream listeners: at most a few at once, so that they cannot take every HTTP thread.
    bool AddListener();
    void RemoveListener();
    int Listeners() const;

private:
    struct Job {
        std::function<Answer(Session &)> run;
        std::optional<Answer> answer;
    };
    void Refresh();
    void StartServing();
    // Makes the server serve HTTPS with --tls-cert and --tls-key; Fail when they do not fit.
    void ServeTls();
    void GuardRequests();
    // Registers a route of the route table, with what it needs checked before its handler runs.
    void AddRoute(const ServiceRoute &route);
    // Every POST and DELETE no route took: 404, its body unread.
    void RefuseOtherChanges();
    void Publish(std::shared_ptr<ServedState> state, const std::vector<Event> &events);
    // Makes the state's answers that depend on its snapshot alone.
    static void Render(ServedState &state);

    Session &m_Session;
    ServeOptions m_Options;
    std::string m_Token;
    struct Http;
    std::shared_ptr<Http> m_Http;  // shared: its type is complete only beside the HTTP code

    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Wake;    // the worker: a job or Stop
    mutable std::condition_variable m_Done;    // a job's caller: its answer
    mutable std::condition_variable m_Events;  // stream listeners: an event, a refresh or Stop
    bool m_Stop = false;
    std::deque<std::shared_ptr<Job>> m_Jobs;
    std::shared_ptr<const ServedState> m_State;
    std::deque<ServedEvent> m_Recent;
    uint64_t m_LastEvent = 0;
    uint64_t m_Refreshes = 0;  // counts refreshes, so that listeners learn of each
    int m_Listeners = 0;
    // The last readings of each rebuild under way: the clock and the rebuilt sectors then.
    std::map<std::pair<std::string, uint8_t>, std::deque<std::pair<double, uint64_t>>> m_RebuildReadings;
    std::function<void(const std::shared_ptr<const ServedState> &)> m_OnPublish;

public:
    // Lets the one route of method at path take a body of up to bytes (a firmware image) from a request
    // whose line and headers admit accepts, judged before its body is read; every other request keeps
    // the small limit. Called by a route set, before the service serves.
    void AllowLargeBody(const std::string &method, const std::string &path, size_t bytes,
                        std::function<bool(const httplib::Request &)> admit);
    // Called on the worker after each refresh is published, with the state published (for the Redfish
    // tree's events). Set before Run.
    void OnPublish(std::function<void(const std::shared_ptr<const ServedState> &)> listener) {
        m_OnPublish = std::move(listener);
    }
    // How many refreshes were published.
    uint64_t RefreshCount() const;
};

// The HTTP status for a tool's exit code.
int StatusForExit(int code);

}  // namespace xqraid
