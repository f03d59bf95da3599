// The service's HTTP side: /metrics, the JSON API under /api/v1/, the event stream and the embedded
// page (the changes are in service_changes.cpp). Handlers read the published state and hand changes to
// the worker; none calls the library.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include "changes.h"
#include "metrics.h"
#include "page_files.h"
#include "print.h"
#include "route_table.h"
#include "service_http.h"

namespace xqraid {

namespace {

// An event stream sends a comment this often, so that a proxy or a browser keeps it open.
constexpr auto kStreamKeepAlive = std::chrono::seconds(15);

std::string LowerCase(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The Host values a request to a loopback address may carry: the listen address, localhost and [::1],
// and the names the administrator allowed, each with the listen port (or without one on port 80, as
// clients send it there). Any other name, such as one of another site pointed at 127.0.0.1, is refused,
// so that a page of that site cannot read the API.
std::vector<std::string> ServiceHosts(const std::string &listenHost, int port,
                                      const std::vector<std::string> &allowed) {
    std::vector<std::string> names = {listenHost.find(':') != std::string::npos ? "[" + listenHost + "]" : listenHost,
                                      "localhost", "[::1]"};
    names.insert(names.end(), allowed.begin(), allowed.end());
    std::vector<std::string> hosts;
    for (const std::string &name : names) {
        hosts.push_back(LowerCase(name) + ":" + std::to_string(port));
        if (port == 80) hosts.push_back(LowerCase(name));
    }
    return hosts;
}

// "ADDR:PORT", "[ADDR]:PORT" or ":PORT" (every address).
bool SplitListen(const std::string &listen, std::string *host, int *port) {
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos) return false;
    std::string address = listen.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    const std::string digits = listen.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *port = std::stoi(digits);
    *host = address.empty() ? "0.0.0.0" : address;
    return *port <= 65535;
}

bool IsLoopbackAddress(const std::string &host) {
    return host == "::1" || host == "localhost" || host.rfind("127.", 0) == 0;
}

const ControllerView *FindController(const ServedState &state, const std::string &name) {
    return state.snapshot.Controller(name);
}

// The number in a path, within 0 to most; -1 when it is not.
int PortNumber(const std::string &text, size_t most) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    const int value = std::stoi(text);
    return static_cast<size_t>(value) <= most ? value : -1;
}

}  // namespace

Service::~Service() {
    Stop();
    if (m_Http) {
        m_Http->server.stop();
        if (m_Http->thread.joinable()) m_Http->thread.join();
        // Before the members the handlers use are gone.
        m_Http->server.Shutdown();
    }
}

// What every request is held to before any route sees it (its Host, its framing, the body's size),
// the headers every answer carries, the answers of the errors, and the log of the changes.
void Service::GuardRequests() {
    ServiceServer &server = m_Http->server;
    server.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        // Headers every answer carries: nothing is framed, sniffed or cached, and the page loads only
        // its own files. No header lets another origin read an answer or send a change.
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                       "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
        auto refuse = [&res](int status, const std::string &message) {
            SendError(res, status, message);
            // Whatever body the request brought is not read: the connection ends with the answer.
            ServiceServer::CloseAfterAnswer(res);
            return httplib::Server::HandlerResponse::Handled;
        };
        if (req.get_header_value_count("Host") > 1)
            return refuse(400, "a request carries one Host header, not several");
        if (m_Http->loopbackOnly) {
            const std::string given = LowerCase(req.get_header_value("Host"));
            if (std::find(m_Http->hosts.begin(), m_Http->hosts.end(), given) == m_Http->hosts.end())
                return refuse(403,
                              "this service answers to its own names only (the listen address, localhost, [::1] "
                              "and those of --allow-host, with its port)");
        }
        // The body's framing, judged before any of it is read.
        const bool chunked = req.has_header("Transfer-Encoding");
        if (chunked && LowerCase(req.get_header_value("Transfer-Encoding")) != "chunked")
            return refuse(400, "Transfer-Encoding: only chunked is taken");
        if (req.has_header("Content-Length")) {
            const std::string length = req.get_header_value("Content-Length");
            if (chunked) return refuse(400, "a body is framed by Content-Length or chunked, not both");
            if (req.get_header_value_count("Content-Length") > 1 || length.empty() || length.size() > 12 ||
                length.find_first_not_of("0123456789") != std::string::npos)
                return refuse(400, "Content-Length: not one number");
            // A route that takes a large body from some senders judges the sender itself, before the body.
            if (std::stoull(length) > kMostBodyBytes && !m_Http->server.TakesLargeBody(req.method, req.path))
                return refuse(413, fmt::format("the body is larger than {} bytes", kMostBodyBytes));
        }
        // A reading request's body would be left unread, to be taken for the next request.
        if ((req.method == "GET" || req.method == "HEAD") && HasBody(req))
            return refuse(400, fmt::format("a {} carries no body", req.method));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
        // After a request the parser could not take whole, what follows it on the connection is no
        // request of its own.
        if (res.status == 400 || res.status == 413 || res.status == 414 || res.status == 415)
            ServiceServer::CloseAfterAnswer(res);
        if (!res.body.empty()) return;  // a handler's own refusal
        if (res.status == 404)
            SendError(res, 404, fmt::format("no such page: {}", req.path));
        else if (res.status == 413)
            SendError(res, 413, fmt::format("the body is larger than {} bytes", kMostBodyBytes));
        else if (res.status == 415)
            SendError(res, 415,
                      fmt::format("Content-Encoding {}: not taken", req.get_header_value("Content-Encoding")));
        else
            SendError(res, res.status,
                      res.status == 400 ? "malformed request" : fmt::format("HTTP status {}", res.status));
    });
    server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        SendError(res, 500, "the service failed to answer");
    });
    // Changes are logged with their answer; a request's headers, where the token travels, never are.
    server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
        if (req.method == "GET" || req.method == "HEAD") return;
        std::fprintf(stderr, "xqraid: serve: %s %s: %d\n", req.method.c_str(), Escaped(req.path).c_str(), res.status);
    });
}

int Service::Start() {
    std::string host;
    int port = 0;
    if (!SplitListen(m_Options.listen, &host, &port))
        Fail(kExitUsage,
             fmt::format("--listen {}: not ADDRESS:PORT (such as {})", m_Options.listen, kServeDefaultListen));
    m_Http = std::make_shared<Http>();
    m_Http->loopbackOnly = IsLoopbackAddress(host);
    for (const std::string &name : m_Options.allowHosts) {
        if (!m_Http->loopbackOnly)
            Fail(kExitUsage, fmt::format("--allow-host {}: applies where --listen is a loopback address (elsewhere "
                                         "every name is answered)",
                                         name));
        const bool bracketed = name.size() > 2 && name.front() == '[' && name.back() == ']' &&
                               name.find_first_not_of("0123456789abcdefABCDEF:.", 1) == name.size() - 1;
        if (!bracketed && (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                  "0123456789.-") != std::string::npos))
            Fail(kExitUsage, fmt::format("--allow-host {}: not a host name (letters, digits, dots and hyphens, or "
                                         "[IPv6], without a port)",
                                         Escaped(name)));
    }
    ServiceServer &server = m_Http->server;
    // One service per address: the address is not shared with another process (no SO_REUSEPORT), so
    // that a second service on it fails to start instead of taking half of the first one's requests.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
#ifdef _WIN32
        // There SO_REUSEADDR would let a second service take the address; it is kept exclusive.
        ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&yes), sizeof yes);
#else
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    });

    GuardRequests();
    for (const ServiceRoute &route : ServiceRoutes()) AddRoute(route);
    // Before the refusal of every other POST and DELETE.
    AddServeRoutes(*this, server);
    RefuseOtherChanges();

    if (!m_Options.tlsCert.empty()) ServeTls();

    errno = 0;
    const int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    if (bound < 0 && errno == EADDRINUSE)
        Fail(kExitUsage,
             fmt::format("--listen {}: the address is in use (another service listens there)", m_Options.listen));
    if (bound < 0)
        Fail(kExitUsage, fmt::format("--listen {}: cannot listen there{}", m_Options.listen,
                                     errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
    server.WidenBacklog();
    m_Http->hosts = ServiceHosts(host, bound, m_Options.allowHosts);
    return bound;
}

void Service::ServeTls() {
    // The private key is a secret as the token is: this user's own file of mode 0600.
    constexpr size_t kMostKeyBytes = 64 * 1024;
    std::string key = ReadPrivateFile("--tls-key", m_Options.tlsKey, kMostKeyBytes);
    const std::string why = m_Http->server.ServeTls(m_Options.tlsCert, key);
    std::fill(key.begin(), key.end(), '\0');
    if (why.rfind("certificate: ", 0) == 0)
        Fail(kExitUsage, fmt::format("--tls-cert {}: {}", m_Options.tlsCert, why.substr(13)));
    if (!why.empty())
        Fail(kExitUsage, fmt::format("--tls-key {}: {}", m_Options.tlsKey, why.substr(why.find(' ') + 1)));
}

// ---- The readings: each answers from the last published state --------------------------------------
namespace routes {

namespace {

// Seconds since the state's last successful refresh; 0 before the first.
double RefreshAge(const ServedState &state) {
    return state.refreshes == 0
               ? 0
               : std::chrono::duration<double>(std::chrono::steady_clock::now() - state.refreshedAt).count();
}

// The controller a path names, or a 404 sent.
const ControllerView *NamedController(const ServedState &state, const httplib::Request &req, httplib::Response &res) {
    const ControllerView *controller = FindController(state, req.matches[1]);
    if (!controller) SendError(res, 404, fmt::format("controller {}: not found", std::string(req.matches[1])));
    return controller;
}

// The port number a path names after its controller, within the controller's count of such ports
// (what: "disk port", "RAID port"), or -1 with a 404 sent.
int NamedPort(const ServedState &state, const httplib::Request &req, httplib::Response &res, size_t count,
              const char *what, const ControllerView **controller) {
    *controller = NamedController(state, req, res);
    if (!*controller) return -1;
    const int port = PortNumber(req.matches[2], count - 1);
    if (port < 0)
        SendError(res, 404,
                  fmt::format("{} {}: out of range ({})", what, std::string(req.matches[2]), RangeText(0, count - 1)));
    return port;
}

// The disk a path names, or a 404 sent.
const DiskView *NamedDisk(const ServedState &state, const httplib::Request &req, httplib::Response &res,
                          const ControllerView **controller) {
    const int port = NamedPort(state, req, res, kDiskPorts, "disk port", controller);
    return port < 0 ? nullptr : &(*controller)->disks.at(static_cast<size_t>(port));
}

// The volume a path names, or a 404 sent.
const VolumeView *NamedVolume(const ServedState &state, const httplib::Request &req, httplib::Response &res,
                              const ControllerView **controller) {
    const int raidPort = NamedPort(state, req, res, kRaidPorts, "RAID port", controller);
    if (raidPort < 0) return nullptr;
    for (const VolumeView &each : (*controller)->volumes)
        if (each.raidPort == raidPort) return &each;
    SendError(res, 404, fmt::format("RAID port {} of {}: no volume", raidPort, (*controller)->name));
    return nullptr;
}

}  // namespace

void Metrics(Service &service, const httplib::Request &, httplib::Response &res, const Json &) {
    const std::shared_ptr<const ServedState> state = service.State();
    MetricSet set;
    set.Declare("xqraid_refresh_success", "gauge", "1 when the service's last refresh succeeded.");
    set.Declare("xqraid_refresh_age_seconds", "gauge", "Seconds since the service's last successful refresh.");
    set.Declare("xqraid_refresh_duration_seconds", "gauge", "Seconds the service's last refresh took.");
    set.Declare("xqraid_refresh_interval_seconds", "gauge", "Seconds between the service's refreshes.");
    set.Declare("xqraid_refreshes_total", "counter", "Refreshes of the service.");
    set.Declare("xqraid_refresh_failures_total", "counter", "Refreshes of the service that failed.");
    set.Add("xqraid_refresh_success", {}, state->ok);
    set.Add("xqraid_refresh_age_seconds", {}, RefreshAge(*state));
    set.Add("xqraid_refresh_duration_seconds", {}, state->duration);
    set.Add("xqraid_refresh_interval_seconds", {}, service.Options().interval);
    set.Add("xqraid_refreshes_total", {}, static_cast<double>(state->refreshes));
    set.Add("xqraid_refresh_failures_total", {}, static_cast<double>(state->failures));
    res.set_content(state->metricsText + set.Text(), "text/plain; version=0.0.4; charset=utf-8");
}

void Index(Service &, const httplib::Request &, httplib::Response &res, const Json &) {
    SendJson(res, 200, RouteIndex());
}

void Controllers(Service &service, const httplib::Request &, httplib::Response &res, const Json &) {
    // The state is held for the whole answer: a refresh may publish another one meanwhile.
    const std::shared_ptr<const ServedState> state = service.State();
    res.set_content(state->controllersBody, "application/json");
}

void Controller(Service &service, const httplib::Request &req, httplib::Response &res, const Json &) {
    const std::shared_ptr<const ServedState> state = service.State();
    const ControllerView *controller = NamedController(*state, req, res);
    if (!controller) return;
    Json out = ToJson(*controller);
    auto firmware = state->snapshot.firmware.find(controller->name);
    out["firmware"] = firmware == state->snapshot.firmware.end() ? Json() : ToJson(firmware->second);
    SendJson(res, 200, Json{{"controllers", Json::array({out})}});
}

void Disk(Service &service, const httplib::Request &req, httplib::Response &res, const Json &) {
    const std::shared_ptr<const ServedState> state = service.State();
    const ControllerView *controller = nullptr;
    if (const DiskView *disk = NamedDisk(*state, req, res, &controller))
        SendJson(res, 200, Json{{"controller", controller->name}, {"disk", ToJson(*disk)}});
}

void Smart(Service &service, const httplib::Request &req, httplib::Response &res, const Json &) {
    const std::shared_ptr<const ServedState> state = service.State();
    const ControllerView *controller = nullptr;
    const DiskView *disk = NamedDisk(*state, req, res, &controller);
    if (!disk) return;
    if (!disk->present)
        return SendError(res, 404, fmt::format("disk port {} of {}: no disk", disk->port, controller->name));
    const SmartView *smart = state->snapshot.Health(controller->name, disk->port);
    if (!smart)
        return SendError(
            res, 502, fmt::format("SMART data of disk port {} of {}: could not be read", disk->port, controller->name));
    SendJson(res, 200, ToJson(*smart));
}

void Volume(Service &service, const httplib::Request &req, httplib::Response &res, const Json &) {
    const std::shared_ptr<const ServedState> state = service.State();
    const ControllerView *controller = nullptr;
    if (const VolumeView *volume = NamedVolume(*state, req, res, &controller))
        SendJson(res, 200, Json{{"controller", controller->name}, {"volume", ToJson(*volume)}});
}

void Rebuild(Service &service, const httplib::Request &req, httplib::Response &res, const Json &) {
    const std::shared_ptr<const ServedState> state = service.State();
    const ControllerView *controller = nullptr;
    const VolumeView *volume = NamedVolume(*state, req, res, &controller);
    if (!volume) return;
    RebuildView rebuild;
    rebuild.controller = controller->name;
    rebuild.raidPort = volume->raidPort;
    rebuild.state = volume->state;
    rebuild.rebuilding = volume->rebuilding;
    rebuild.percent = static_cast<int>(volume->rebuildPercent);
    rebuild.rebuilt = volume->rebuiltSectors;
    rebuild.sectors = volume->sectors;
    auto left = state->rebuildLeft.find({controller->name, volume->raidPort});
    if (left != state->rebuildLeft.end() && std::isfinite(left->second)) rebuild.left = left->second;
    SendJson(res, 200, ToJson(rebuild));
}

void Status(Service &service, const httplib::Request &, httplib::Response &res, const Json &) {
    const std::shared_ptr<const ServedState> state = service.State();
    Json events = Json::array();
    for (const ServedEvent &event : service.EventsAfter(0)) {
        Json each = ToJson(event.event);
        each["id"] = event.id;
        each["time"] = event.time;
        events.push_back(each);
    }
    SendJson(res, 200,
             Json{{"refresh",
                   {{"ok", state->ok},
                    {"error", state->ok ? Json() : Json(state->error)},
                    {"age_seconds", RefreshAge(*state)},
                    {"duration_seconds", state->duration},
                    {"interval_seconds", service.Options().interval},
                    {"count", state->refreshes}}},
                  {"changes_allowed", service.ChangesAllowed()},
                  {"events", events}});
}

// What monitor reports, as it happens: "monitor" events with monitor's JSON objects, and a "refresh"
// event after every refresh so that a page reads the view anew.
void Events(Service &service, const httplib::Request &req, httplib::Response &res, const Json &) {
    if (!service.AddListener()) return SendError(res, 503, "too many event streams are open");
    uint64_t lastEvent = 0;
    const std::string resume = req.get_header_value("Last-Event-ID");
    if (!resume.empty() && resume.size() < 20 && resume.find_first_not_of("0123456789") == std::string::npos)
        lastEvent = std::stoull(resume);
    else
        for (const ServedEvent &event : service.EventsAfter(0)) lastEvent = event.id;
    auto refresh = std::make_shared<uint64_t>(service.RefreshCount());
    auto last = std::make_shared<uint64_t>(lastEvent);
    res.set_header("X-Accel-Buffering", "no");
    Service *served = &service;
    res.set_chunked_content_provider(
        "text/event-stream",
        [served, last, refresh](size_t, httplib::DataSink &sink) {
            std::string out;
            for (const ServedEvent &event : served->EventsAfter(*last)) {
                out += fmt::format("id: {}\nevent: monitor\ndata: {}\n\n", event.id,
                                   ToJson(event.event).dump(-1, ' ', false, Json::error_handler_t::replace));
                *last = event.id;
            }
            const uint64_t refreshes = served->RefreshCount();
            if (refreshes > *refresh) {
                out += fmt::format("event: refresh\ndata: {{\"count\": {}}}\n\n", refreshes);
                *refresh = refreshes;
            }
            if (out.empty()) out = ": waiting\n\n";
            if (!sink.write(out.data(), out.size())) return false;
            if (served->Stopping()) {
                sink.done();
                return true;
            }
            served->WaitForChange(*last, *refresh, kStreamKeepAlive);
            if (served->Stopping()) sink.done();
            return true;
        },
        [served](bool) { served->RemoveListener(); });
}

// The page: its files are part of the program.
void Page(Service &, const httplib::Request &req, httplib::Response &res, const Json &) {
    const std::string name = req.path == "/" ? "index.html" : req.path.substr(1);
    for (const PageFile &file : PageFiles())
        if (name == file.name) return res.set_content(file.content, file.size, file.type);
    SendError(res, 404, fmt::format("no such page: {}", req.path));
}

}  // namespace routes

void Service::Render(ServedState &state) {
    state.metricsText = SnapshotMetrics(state.snapshot, &state.rebuildLeft).Text();
    Json controllers = Json::array();
    for (const ControllerView &controller : state.snapshot.controllers) controllers.push_back(ToJson(controller));
    state.controllersBody = JsonText(Json{{"controllers", controllers}});
}

// Connections made before the first refresh wait in the socket's queue, so that no answer is given
// from a view not read yet.
void Service::StartServing() {
    if (!m_Http || m_Http->thread.joinable()) return;
    m_Http->thread = std::thread([this] {
        m_Http->server.listen_after_bind();
        m_Http->listenEnded = true;
    });
    // The server can be stopped only once it runs: a stop before would be lost, and it would serve on.
    // However long a loaded machine takes to start the thread, it is waited for.
    while (!m_Http->server.is_running() && !m_Http->listenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace xqraid
