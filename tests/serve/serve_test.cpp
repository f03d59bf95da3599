// xqraid serve on the simulator: the API answers what the tool's --json prints, the metrics pass
// promtool, changes need --allow-changes and the token, the monitor's events reach the stream, and
// bad requests get a JSON refusal with a status that fits without holding the service.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "route_table.h"
#include "serve_fixture.h"
#include "tool/tool_runner.h"

namespace {

using nlohmann::json;

const std::string kToken = "0123456789abcdef-serve-test-token";

json Get(ServedMachine &served, const std::string &path, int status = 200) {
    const httplib::Result result = served.client->Get(path.c_str());
    EXPECT_TRUE(result) << path;
    if (!result) return json();
    EXPECT_EQ(result->status, status) << path << "\n" << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << path;
    return json::parse(result->body);
}

httplib::Result Post(ServedMachine &served, const std::string &path, const json &body, const std::string &token,
                     const char *method = "POST") {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    const std::string text = body.dump();
    if (std::string(method) == "DELETE") return served.client->Delete(path.c_str(), headers, text, "application/json");
    return served.client->Post(path.c_str(), headers, text, "application/json");
}

// What the service answers on a raw connection until it closes it, sends enough, or most seconds pass.
std::string ReadUntilClosed(int fd, double most, const std::string &enough = "") {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(most);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0) return got;
        got.append(buffer, static_cast<size_t>(n));
        if (!enough.empty() && got.find(enough) != std::string::npos) return got;
    }
    return got + "(still open)";
}

// A whole answer read from a raw connection: its status line's code, its headers and its body. Interim
// answers (100 Continue) are passed over.
struct RawAnswer {
    int status = 0;
    std::string head, body;
};

// `got` keeps what came after the answer, the start of the next one on the connection.
RawAnswer ReadAnswer(int fd, std::string &got, double most = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(most);
    RawAnswer answer;
    while (std::chrono::steady_clock::now() < end) {
        const size_t headEnd = got.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            answer.head = got.substr(0, headEnd);
            answer.status = std::atoi(got.c_str() + 9);
            if (answer.status == 100) {
                got.erase(0, headEnd + 4);
                continue;
            }
            const size_t length = answer.head.find("Content-Length: ");
            const size_t size =
                length == std::string::npos ? 0 : std::strtoul(answer.head.c_str() + length + 16, nullptr, 10);
            if (got.size() >= headEnd + 4 + size) {
                answer.body = got.substr(headEnd + 4, size);
                got.erase(0, headEnd + 4 + size);
                return answer;
            }
        }
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    answer.status = 0;
    return answer;
}

RawAnswer ReadAnswer(int fd, double most = 10) {
    std::string got;
    return ReadAnswer(fd, got, most);
}

bool SendAll(int fd, const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// One request as bytes on a connection of its own, and its answer.
RawAnswer Exchange(int port, const std::string &request) {
    const int fd = Connect(port);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    SendAll(fd, request);
    RawAnswer answer = ReadAnswer(fd);
    ::close(fd);
    return answer;
}

std::string HostHeader(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// A service that allows changes to those that carry kToken.
xqraid::ServeOptions ChangesAllowed(const TempFolder &folder) {
    xqraid::ServeOptions options;
    options.allowChanges = true;
    options.tokenFile = TokenFile(folder, kToken);
    return options;
}

// The resident memory this process has had at most, in KiB (VmHWM).
long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

TEST(ServeApi, AnswersWhatTheToolsJsonPrints) {
    ServedMachine served;
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"/api/v1/controllers", {"list"}},
        {"/api/v1/controllers/sata-a:0", {"show", "sata-a:0"}},
        {"/api/v1/controllers/nvme-a:0", {"show", "nvme-a:0"}},
        {"/api/v1/controllers/sata-a:0/disks/1", {"disk", "sata-a:0", "1"}},
        {"/api/v1/controllers/sata-a:0/disks/4", {"disk", "sata-a:0", "4"}},
        {"/api/v1/controllers/sata-a:0/volumes/0", {"volume", "sata-a:0", "0"}},
        {"/api/v1/controllers/sata-a:0/disks/0/smart", {"smart", "sata-a:0", "0"}},
        {"/api/v1/controllers/nvme-a:0/disks/1/smart", {"smart", "nvme-a:0", "1"}},
        {"/api/v1/controllers/sata-a:0/volumes/0/rebuild", {"rebuild", "progress", "sata-a:0", "0"}},
    };
    for (const auto &[path, args] : cases) {
        SCOPED_TRACE(path);
        std::vector<std::string> tool = {"--simulate", "--json"};
        tool.insert(tool.end(), args.begin(), args.end());
        const ToolRun run = RunTool(tool);
        ASSERT_EQ(run.code, 0) << run.err;
        json served_ = Get(served, path), printed = run.Json();
        // A simulated NVMe disk counts the commands that reading it sends, and the service has sent
        // more of them than one run of the tool.
        for (json *each : {&served_, &printed})
            if (each->contains("smart_log"))
                for (const char *key : {"host_read_commands", "host_write_commands"}) (*each)["smart_log"].erase(key);
        EXPECT_EQ(served_, printed);
    }
}

// A rebuild under way: its progress moves with the simulator's clock, and once two readings give a
// rate the time left is known.
TEST(ServeApi, ARebuildsProgressAndTimeLeft) {
    ServedMachine served({}, std::string(XQ_EXAMPLES_DIR) + "/degraded.json");
    const std::string path = "/api/v1/controllers/sata-a:0/volumes/0/rebuild";
    const json first = Get(served, path);
    EXPECT_EQ(first["rebuilding"], true);
    EXPECT_TRUE(first["seconds_left"].is_null()) << "no rate from one reading";
    served.service->Do([](xqraid::Session &session) {
        session.Pause(1);
        return xqraid::Answer{};
    });
    const json later = Get(served, path);
    ASSERT_EQ(later["rebuilding"], true) << later.dump();
    EXPECT_GT(later["rebuilt_sectors"].get<uint64_t>(), first["rebuilt_sectors"].get<uint64_t>());
    ASSERT_TRUE(later["seconds_left"].is_number()) << later.dump();
    // The rate is over at least the second waited (the readings themselves take simulated time too).
    const double most =
        static_cast<double>(later["rebuilt_sectors"].get<uint64_t>() - first["rebuilt_sectors"].get<uint64_t>());
    const double left =
        static_cast<double>(later["sectors"].get<uint64_t>() - later["rebuilt_sectors"].get<uint64_t>());
    EXPECT_GT(later["seconds_left"].get<double>(), 0);
    EXPECT_LE(left / later["seconds_left"].get<double>(), most * 1.0001);
}

TEST(ServeApi, MetricsAreTheToolsWithTheRefreshAndPassPromtool) {
    ServedMachine served;
    const httplib::Result result = served.client->Get("/metrics");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
    const ToolRun metrics = RunTool({"--simulate", "metrics"});
    ASSERT_EQ(metrics.code, 0);
    EXPECT_EQ(result->body.rfind(metrics.out, 0), 0u) << "the tool's metrics first, as it prints them";
    for (const char *family :
         {"xqraid_refresh_age_seconds ", "xqraid_refresh_duration_seconds ", "xqraid_refresh_success 1"})
        EXPECT_NE(result->body.find(family), std::string::npos) << family;
    if (std::system("command -v promtool >/dev/null") != 0) {
        if (const char *ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << "promtool missing on CI";
        GTEST_SKIP() << "promtool (Debian's prometheus) is not installed";
    }
    TempFolder folder;
    const std::string file = folder.File("metrics.txt", result->body);
    EXPECT_EQ(std::system(("promtool check metrics < " + file + " >/dev/null 2>&1").c_str()), 0) << result->body;
}

// The routes are declared once: the index hands the page the table the server registered, and the
// README's list of routes is that table, route for route, with the same ones marked as changes.
TEST(ServeRoutes, TheIndexAndTheReadmeListTheRouteTable) {
    ServedMachine served;
    EXPECT_EQ(Get(served, "/api/v1"), json::parse(xqraid::RouteIndex().dump()));
    std::set<std::string> declared, documented;
    for (const xqraid::ServiceRoute &route : xqraid::ServiceRoutes())
        declared.insert(std::string(route.method) + " " + route.path + (route.change ? " (change)" : ""));
    std::ifstream readme(XQ_README_PATH);
    ASSERT_TRUE(readme) << XQ_README_PATH;
    // "| `GET /api/v1/status` | | ...", "| `POST /api/v1/.../alarm/mute` | change | ...".
    const std::regex row(R"(^\| `(GET|POST|DELETE|PUT|PATCH) (/[^`]*)` \| *(change)? *\|)");
    for (std::string line; std::getline(readme, line);) {
        std::smatch match;
        if (std::regex_search(line, match, row))
            documented.insert(match[1].str() + " " + match[2].str() + (match[3].matched ? " (change)" : ""));
    }
    EXPECT_EQ(documented, declared);
}

// Every route of the table is served: each reading answers (not the 404 of a path no route takes) and
// each change is refused with 403 by a service that allows none, and with the token missing by one
// that does, before anything is changed.
TEST(ServeRoutes, EveryRouteIsServedAndEveryChangeNeedsWhatItDeclares) {
    const TempFolder folder;
    xqraid::ServeOptions allowing;
    allowing.allowChanges = true;
    allowing.tokenFile = TokenFile(folder, kToken);
    auto filled = [](std::string path) {
        for (const auto &[word, value] :
             {std::pair<std::string, std::string>{"CTRL", "sata-a:0"}, {"RPORT", "0"}, {"PORT", "0"}})
            for (size_t at; (at = path.find(word)) != std::string::npos;) path.replace(at, word.size(), value);
        return path;
    };
    // One service at a time: the simulated machine is the process's.
    for (const xqraid::ServeOptions &options : {xqraid::ServeOptions{}, allowing}) {
        SCOPED_TRACE(options.allowChanges ? "changes allowed, no token given" : "changes not allowed");
        ServedMachine served(options);
        const json before = Get(served, "/api/v1/controllers");
        for (const xqraid::ServiceRoute &route : xqraid::ServiceRoutes()) {
            const std::string path = filled(route.path);
            SCOPED_TRACE(std::string(route.method) + " " + path);
            if (!route.change) {
                ASSERT_STREQ(route.method, "GET");
                EXPECT_EQ(route.needs, xqraid::kNeedsNothing);
                if (std::string(route.name) == "events") continue;  // a stream: it answers as it goes
                const httplib::Result result = served.client->Get(path.c_str());
                ASSERT_TRUE(result);
                EXPECT_EQ(result->status, 200) << result->body;
                continue;
            }
            EXPECT_EQ(route.needs, xqraid::kNeedsChangesAllowed | xqraid::kNeedsToken);
            EXPECT_GT(route.bodyBytes, 0u);
            const httplib::Result result = Post(served, path, json::object(), "", route.method);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->status, 403) << result->body;
        }
        EXPECT_EQ(Get(served, "/api/v1/controllers"), before) << "nothing changed";
    }
}

TEST(ServeApi, UnknownAndBadPathsAreJsonRefusals) {
    ServedMachine served;
    const std::vector<std::pair<std::string, int>> cases = {
        {"/nothing", 404},
        {"/api/v1/controllers/sata-b:0", 404},
        {"/api/v1/controllers/sata-a:0/disks/5", 404},
        {"/api/v1/controllers/sata-a:0/disks/4/smart", 404},
        {"/api/v1/controllers/sata-a:0/volumes/3", 404},
        {"/api/v1/controllers/sata-a:0/alarm/mute", 404},  // a change is never a GET
    };
    for (const auto &[path, status] : cases) {
        SCOPED_TRACE(path);
        const json body = Get(served, path, status);
        EXPECT_TRUE(body["error"].is_string());
        EXPECT_EQ(body["status"], status);
    }
}

TEST(ServeApi, MalformedOversizedAndSlowRequestsDoNotHoldTheService) {
    ServedMachine served;
    // A request line that is no request.
    int fd = Connect(served.port);
    ASSERT_GE(fd, 0);
    const std::string garbage = "THIS IS NOT HTTP\r\n\r\n";
    ASSERT_EQ(::write(fd, garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
    EXPECT_EQ(ReadUntilClosed(fd, 5, "\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
    ::close(fd);
    // A body over the limit, refused before it reaches a handler.
    const httplib::Result big =
        Post(served, "/api/v1/controllers/sata-a:0/alarm/mute", json{{"x", std::string(10000, 'x')}}, "");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    // A client that sends half a request and stops: dropped after the timeout, while others are served.
    fd = Connect(served.port);
    ASSERT_GE(fd, 0);
    const std::string half = "GET /api/v1/controllers HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ASSERT_EQ(::write(fd, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Get(served, "/api/v1/controllers")["controllers"].size(), 2u);
    const std::string answer = ReadUntilClosed(fd, 10);
    EXPECT_EQ(answer.find("(still open)"), std::string::npos) << "a slow client was kept";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    ::close(fd);
    // A name other than the loopback's, as a page of another site pointed at 127.0.0.1 sends.
    const httplib::Result rebound = served.client->Get("/api/v1/controllers", {{"Host", "attacker.example:80"}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
}

TEST(ServeChanges, RefusedWithoutAllowChangesOrTheTokenAndDoneWithIt) {
    TempFolder folder;
    {
        ServedMachine readOnly;
        const httplib::Result result =
            Post(readOnly, "/api/v1/controllers/sata-a:0/alarm/mute", json::object(), kToken);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 403) << "no changes without --allow-changes, whatever the token";
        EXPECT_EQ(Get(readOnly, "/api/v1/status")["changes_allowed"], false);
    }
    xqraid::ServeOptions options;
    options.allowChanges = true;
    options.tokenFile = TokenFile(folder, kToken);
    ServedMachine served(options);
    EXPECT_EQ(Get(served, "/api/v1/status")["changes_allowed"], true);
    const json create = {{"level", "raid1"}, {"ports", {2, 3}}, {"name", "served"}};
    const std::string volumes = "/api/v1/controllers/sata-a:0/volumes";
    for (const std::string &token :
         {std::string(), std::string("wrong"), kToken.substr(0, kToken.size() - 1), kToken + "x"}) {
        SCOPED_TRACE("token '" + token + "'");
        const httplib::Result result = Post(served, volumes, create, token);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 403);
    }
    EXPECT_EQ(Get(served, "/api/v1/controllers/sata-a:0")["controllers"][0]["volumes"].size(), 1u) << "nothing made";

    const httplib::Result made = Post(served, volumes, create, kToken);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->status, 201) << made->body;
    const json answer = json::parse(made->body);
    EXPECT_EQ(answer["controller"], "sata-a:0");
    const int raidPort = answer["created"];
    EXPECT_EQ(Get(served, volumes + "/" + std::to_string(raidPort))["volume"]["model"], "served")
        << "the view shows the change at once";

    // As the tool asks a person, a delete goes on only for "yes".
    const std::string volume = volumes + "/" + std::to_string(raidPort);
    for (const json &body : {json::object(), json{{"confirm", "y"}}}) {
        const httplib::Result refused = Post(served, volume, body, kToken, "DELETE");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400) << refused->body;
    }
    const httplib::Result deleted = Post(served, volume, json{{"confirm", "yes"}}, kToken, "DELETE");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 200) << deleted->body;
    Get(served, volume, 404);

    // What the controller cannot do is refused in the tool's words.
    const httplib::Result busy = Post(served, volumes, json{{"level", "raid1"}, {"ports", {0, 1}}}, kToken);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 400);
    EXPECT_NE(json::parse(busy->body)["error"].get<std::string>().find("a member of RAID port 0"), std::string::npos);
    const httplib::Result muted = Post(served, "/api/v1/controllers/sata-a:0/alarm/mute", json::object(), kToken);
    ASSERT_TRUE(muted);
    EXPECT_EQ(json::parse(muted->body), (json{{"controller", "sata-a:0"}, {"alarm", "muted"}}));
    const httplib::Result text = served.client->Post("/api/v1/controllers/sata-a:0/alarm/mute",
                                                     {{"Authorization", "Bearer " + kToken}}, "x", "text/plain");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->status, 415);
}

TEST(ServeChanges, TheTokenFileMustBeThisUsersAndPrivate) {
    TempFolder folder;
    const std::vector<std::tuple<std::string, mode_t, bool>> cases = {
        {kToken, 0600, true},  {kToken, 0644, false},  {kToken, 0640, false},
        {kToken, 0400, false}, {"short", 0600, false}, {"has space in it ok?", 0600, false},
    };
    for (const auto &[token, mode, taken] : cases) {
        SCOPED_TRACE(token + " " + std::to_string(mode));
        xqraid::ServeOptions options;
        options.allowChanges = true;
        options.tokenFile = TokenFile(folder, token, mode);
        bool made = false;
        try {
            ServedMachine served(options);
            made = true;
        } catch (const xqraid::ToolError &error) {
            EXPECT_EQ(error.code, xqraid::kExitUsage);
            EXPECT_EQ(error.message.find(token), std::string::npos) << "the refusal shows no token";
        }
        EXPECT_EQ(made, taken);
    }
}

// The token is never in a log line, a page or an answer, whatever is asked.
TEST(ServeChanges, TheTokenIsNeverShownOrLogged) {
    TempFolder folder;
    xqraid::ServeOptions options;
    options.allowChanges = true;
    options.tokenFile = TokenFile(folder, kToken);
    std::fflush(stderr);
    const int saved = ::dup(2);
    const std::string log = folder.File("stderr.txt");
    std::FILE *sink = std::fopen(log.c_str(), "w");
    ::dup2(::fileno(sink), 2);
    std::string seen;
    {
        ServedMachine served(options);
        for (const char *path : {"/", "/app.js", "/style.css", "/metrics", "/api/v1/status", "/api/v1/controllers"})
            if (httplib::Result result = served.client->Get(path)) seen += result->body;
        for (const std::string &token : {kToken, std::string("wrong-token-wrong-token")})
            if (httplib::Result result = Post(served, "/api/v1/controllers/sata-a:0/alarm/mute", json::object(), token))
                seen += result->body;
    }
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(sink);
    std::ifstream in(log);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("POST /api/v1/controllers/sata-a:0/alarm/mute: 403"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(kToken), std::string::npos) << logged;
    EXPECT_EQ(logged.find("wrong-token"), std::string::npos) << logged;
    EXPECT_EQ(seen.find(kToken), std::string::npos);
    EXPECT_FALSE(seen.empty());
}

// No answer lets a page of another origin read it or send a change.
TEST(ServeChanges, NoHeaderLetsAnotherOriginIn) {
    ServedMachine served;
    const httplib::Headers origin = {{"Origin", "http://attacker.example"}};
    for (const httplib::Result &result : {served.client->Get("/api/v1/controllers", origin),
                                          served.client->Options("/api/v1/controllers/sata-a:0/volumes", origin)}) {
        ASSERT_TRUE(result);
        for (const auto &[name, value] : result->headers)
            EXPECT_NE(name.rfind("Access-Control-", 0), 0u) << name << ": " << value;
    }
}

// A member failed through the simulator: the monitor's events reach an open event stream.
TEST(ServeEvents, AFailedDiskReachesTheStream) {
    ServedMachine served;
    std::string stream;
    std::mutex mutex;
    std::atomic<bool> done{false};
    httplib::Client listener("127.0.0.1", served.port);
    listener.set_read_timeout(20, 0);
    std::thread reader([&] {
        listener.Get("/api/v1/events", [&](const char *data, size_t length) {
            std::lock_guard<std::mutex> lock(mutex);
            stream.append(data, length);
            return !done && stream.find("\"event\":\"DiskFailed\"") == std::string::npos;
        });
    });
    // The stream is open once the service counts it.
    for (int i = 0; i < 200 && served.service->Listeners() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(served.service->Listeners(), 1);
    served.FailMember("sim0", 0, 1);
    reader.join();
    done = true;
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_NE(stream.find("event: monitor\ndata: {\"event\":\"DiskFailed\",\"controller\":\"sata-a:0\",\"port\":1,"),
              std::string::npos)
        << stream;
    EXPECT_NE(stream.find("\"event\":\"VolumeDegraded\""), std::string::npos) << stream;
    EXPECT_NE(stream.find("event: refresh"), std::string::npos) << stream;
    const json status = Get(served, "/api/v1/status");
    bool kept = false;
    for (const json &event : status["events"]) kept |= event["event"] == "DiskFailed";
    EXPECT_TRUE(kept) << status.dump(2);
}

// The value of a sample in the metrics text, or "" when there is none.
std::string SampleValue(const std::string &metrics, const std::string &sample) {
    const size_t at = metrics.find("\n" + sample + " ");
    if (at == std::string::npos) return "";
    const size_t begin = at + sample.size() + 2;
    return metrics.substr(begin, metrics.find('\n', begin) - begin);
}

std::string Metrics(ServedMachine &served) {
    const httplib::Result result = served.client->Get("/metrics");
    return result ? result->body : "";
}

// The time left of a rebuild comes from the pace of its last readings: finite while it moves, +Inf
// (and null in the API) once the readings show it held still, never an average from its start.
TEST(ServeMetrics, ARebuildsTimeLeftFollowsItsPaceAndSaysWhenItIsHeld) {
    ServedMachine served({}, std::string(XQ_EXAMPLES_DIR) + "/degraded.json");
    const std::string sample = R"(xqraid_volume_rebuild_seconds_remaining{controller="sata-a/1",raid_port="0"})";
    EXPECT_EQ(SampleValue(Metrics(served), sample), "") << "no pace from one reading";
    const auto wait = [&](double seconds) {
        served.service->Do([seconds](xqraid::Session &session) {
            session.Pause(seconds);
            return xqraid::Answer{};
        });
    };
    wait(0.1);
    const std::string moving = SampleValue(Metrics(served), sample);
    ASSERT_FALSE(moving.empty());
    EXPECT_GT(std::stod(moving), 0);
    served.service->Do([](xqraid::Session &session) {
        session.Simulator()->FindDrive("sim0")->GetController()->volumes[0].rebuildCount = 0;
        return xqraid::Answer{};
    });
    // The readings of the pace are a handful: after that many held, none of them shows progress.
    for (int reading = 0; reading < 12; ++reading) wait(1);
    const std::string metrics = Metrics(served);
    EXPECT_EQ(SampleValue(metrics, sample), "+Inf");
    EXPECT_EQ(SampleValue(metrics, R"(xqraid_volume_rebuilding{controller="sata-a/1",raid_port="0"})"), "1");
    EXPECT_TRUE(Get(served, "/api/v1/controllers/sata-a:0/volumes/0/rebuild")["seconds_left"].is_null());
}

// Both families' disks report their temperature under one name (the NVMe-only name is still there for
// a release), in the metrics and in the disk's JSON.
TEST(ServeMetrics, TemperaturesOfBothFamiliesUnderOneName) {
    ServedMachine served;
    const std::string metrics = Metrics(served);
    for (const char *disk : {R"({controller="sata-a/1",port="0"})", R"({controller="sata-a/1",port="3"})",
                             R"({controller="nvme-a/2",port="1"})"}) {
        SCOPED_TRACE(disk);
        const std::string value = SampleValue(metrics, std::string("xqraid_disk_temperature_celsius") + disk);
        ASSERT_FALSE(value.empty());
        EXPECT_GT(std::stod(value), 0);
    }
    EXPECT_EQ(SampleValue(metrics, R"(xqraid_nvme_temperature_celsius{controller="nvme-a/2",port="1"})"),
              SampleValue(metrics, R"(xqraid_disk_temperature_celsius{controller="nvme-a/2",port="1"})"));
    EXPECT_NE(metrics.find("# HELP xqraid_nvme_temperature_celsius Deprecated"), std::string::npos);
    const json disk = Get(served, "/api/v1/controllers/nvme-a:0/disks/1")["disk"];
    EXPECT_EQ(std::to_string(disk["temperature_celsius"].get<int>()),
              SampleValue(metrics, R"(xqraid_disk_temperature_celsius{controller="nvme-a/2",port="1"})"));
    EXPECT_TRUE(Get(served, "/api/v1/controllers/nvme-a:0/disks/4")["disk"]["temperature_celsius"].is_null());
}

// A scrape while the worker is busy (a refresh slower than the interval, a controller slow to answer)
// is answered at once from the last refresh, which it says is the last one: the count of refreshes
// stands still and their age grows.
TEST(ServeMetrics, AScrapeDuringARefreshAnswersFromTheLastOne) {
    ServedMachine served;
    const std::string before = Metrics(served);
    std::promise<void> release, started;
    std::shared_future<void> released = release.get_future().share();
    std::thread busy([&] {
        served.service->Do([&started, released](xqraid::Session &) {
            started.set_value();
            released.wait();
            return xqraid::Answer{};
        });
    });
    started.get_future().wait();
    const std::string during = Metrics(served);
    const std::string later = Metrics(served);
    release.set_value();
    busy.join();
    EXPECT_EQ(SampleValue(during, "xqraid_refreshes_total"), SampleValue(before, "xqraid_refreshes_total"));
    EXPECT_EQ(SampleValue(during, "xqraid_refresh_success"), "1");
    EXPECT_GE(std::stod(SampleValue(later, "xqraid_refresh_age_seconds")),
              std::stod(SampleValue(during, "xqraid_refresh_age_seconds")));
    EXPECT_EQ(std::stod(SampleValue(Metrics(served), "xqraid_refreshes_total")),
              std::stod(SampleValue(before, "xqraid_refreshes_total")) + 1);
}

// A controller that stops answering: the next refresh no longer reports it (no stale reading of it is
// served as fresh), reports the other one, and succeeds.
TEST(ServeMetrics, AControllerThatStopsAnsweringIsNoLongerReported) {
    ServedMachine served;
    ASSERT_NE(Metrics(served).find(R"(xqraid_controller_info{controller="sata-a/1")"), std::string::npos);
    served.service->Do([](xqraid::Session &session) {
        session.Simulator()->FindDrive("sim0")->GetFirmware()->knobs.noAnswer = true;
        return xqraid::Answer{};
    });
    const std::string metrics = Metrics(served);
    EXPECT_EQ(metrics.find(R"(controller="sata-a/1")"), std::string::npos);
    EXPECT_NE(metrics.find(R"(xqraid_controller_info{controller="nvme-a/2")"), std::string::npos);
    EXPECT_EQ(SampleValue(metrics, "xqraid_refresh_success"), "1");
    const json events = Get(served, "/api/v1/status")["events"];
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const json &e) {
        return e["event"] == "ControllerGone" && e["controller"] == "sata-a:0";
    })) << events.dump();
}

// Every refusal, whoever makes it (the parser, the framing checks, the routes, the changes), is the
// same JSON shape with the status it was sent with; and a request is answered for what it is, at once,
// whatever its framing: a POST without a body or a Content-Length is not waited on for one.
TEST(ServeErrors, EveryRefusalHasOneShapeAndTheStatusOfItsCause) {
    TempFolder folder;
    ServedMachine served(ChangesAllowed(folder));
    const std::string host = HostHeader(served.port), token = "Authorization: Bearer " + kToken + "\r\n";
    const std::string mute = "POST /api/v1/controllers/sata-a:0/alarm/mute HTTP/1.1\r\n" + host;
    const std::string jsonType = "Content-Type: application/json\r\n";
    const std::string chunkedEmpty = "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n";
    // The NVMe controller's disk 0 cannot have its SMART data read.
    served.service->Do([](xqraid::Session &session) {
        session.Simulator()->FindDrive("sim1")->GetController()->FailCommand({0x06, 0x07});
        return xqraid::Answer{};
    });
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"an unknown path", "GET /nothing HTTP/1.1\r\n" + host + "\r\n", 404},
        {"no request at all", "THIS IS NOT HTTP\r\n\r\n", 400},
        {"two Host headers", "GET /metrics HTTP/1.1\r\n" + host + host + "\r\n", 400},
        {"a name of another site", "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1.nip.io\r\n\r\n", 403},
        {"a length that is no number", mute + token + jsonType + "Content-Length: 12abc\r\n\r\n", 400},
        {"a length and chunks at once", mute + token + jsonType + "Content-Length: 5\r\n" + chunkedEmpty, 400},
        {"a framing other than chunks", mute + token + jsonType + "Transfer-Encoding: gzip\r\n\r\n", 400},
        {"a GET with a body", "GET /metrics HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}", 400},
        {"a body over the limit", mute + token + jsonType + "Content-Length: 999999\r\n\r\n", 413},
        {"a header block over the limit",
         "GET /metrics HTTP/1.1\r\n" + host + "X: " + std::string(20000, 'x') + "\r\n\r\n", 431},
        {"a change without the token", mute + "\r\n", 403},
        {"a body of another type", mute + token + "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}", 415},
        {"a body that is no JSON object", mute + token + jsonType + "Content-Length: 2\r\n\r\n[]", 400},
        {"a key the change does not take", mute + token + jsonType + "Content-Length: 12\r\n\r\n{\"extra\": 1}", 400},
        {"a DELETE not confirmed", "DELETE /api/v1/controllers/sata-a:0/volumes/0 HTTP/1.1\r\n" + host + token + "\r\n",
         400},
        {"SMART data the controller refused",
         "GET /api/v1/controllers/nvme-a:0/disks/0/smart HTTP/1.1\r\n" + host + "\r\n", 502},
        // Answered for what they are.
        {"a POST without a body or a length", mute + token + "\r\n", 200},
        {"a POST with an empty body", mute + token + "Content-Length: 0\r\n\r\n", 200},
        {"a chunked change", mute + token + jsonType + chunkedEmpty, 200},
        {"JSON in other letters, with a parameter",
         mute + token +
             "Content-Type: Application/JSON; charset=utf-8\r\n"
             "Content-Length: 2\r\n\r\n{}",
         200},
    };
    for (const auto &[what, request, status] : cases) {
        SCOPED_TRACE(what);
        const RawAnswer answer = Exchange(served.port, request);
        ASSERT_EQ(answer.status, status) << answer.head << "\n" << answer.body;
        EXPECT_NE(answer.head.find("Content-Type: application/json"), std::string::npos) << answer.head;
        const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << answer.body;
        if (status >= 400) {
            EXPECT_EQ(body["status"], status) << answer.body;
            EXPECT_TRUE(body["error"].is_string() && !body["error"].get<std::string>().empty()) << answer.body;
        }
    }
    // The refusal of unknown keys names them, and nothing was made.
    const httplib::Result extra =
        Post(served, "/api/v1/controllers/sata-a:0/volumes",
             json{{"level", "raid1"}, {"ports", {2, 3}}, {"extra", 1}, {"nmae", "x"}}, kToken);
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->status, 400);
    const std::string error = json::parse(extra->body)["error"];
    EXPECT_NE(error.find("\"extra\""), std::string::npos) << error;
    EXPECT_NE(error.find("\"nmae\""), std::string::npos) << error;
    EXPECT_EQ(Get(served, "/api/v1/controllers/sata-a:0")["controllers"][0]["volumes"].size(), 1u) << "nothing made";
}

// A chunked body is bounded as one with a length is: 300 MB sent as one chunk is refused once the
// limit is passed (403 before a byte of it is read without the token, 413 with it), and the service
// never holds more than a few of its kilobytes.
TEST(ServeHostile, AChunkedBodyOf300MBIsRefusedWithoutBeingRead) {
    TempFolder folder;
    ServedMachine served(ChangesAllowed(folder));
    const long before = PeakResidentKiB();
    constexpr size_t kBody = 300u << 20;
    for (const auto &[authorization, status] :
         std::vector<std::pair<std::string, int>>{{"", 403}, {"Authorization: Bearer " + kToken + "\r\n", 413}}) {
        SCOPED_TRACE(status);
        const int fd = Connect(served.port);
        ASSERT_GE(fd, 0);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", kBody);
        SendAll(fd, "POST /api/v1/controllers/sata-a:0/volumes HTTP/1.1\r\n" + HostHeader(served.port) + authorization +
                        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + size);
        std::atomic<size_t> sent{0};
        std::thread sender([&] {
            const std::string piece(1 << 20, ' ');
            while (sent < kBody && SendAll(fd, piece)) sent += piece.size();
        });
        const RawAnswer answer = ReadAnswer(fd, 60);
        ::shutdown(fd, SHUT_RDWR);
        sender.join();
        ::close(fd);
        EXPECT_EQ(answer.status, status) << answer.body;
        EXPECT_NE(answer.head.find("Connection: close"), std::string::npos) << answer.head;
        EXPECT_LT(sent, kBody) << "the service read the whole body";
    }
    EXPECT_LT(PeakResidentKiB() - before, 64 * 1024) << "KiB of peak memory for bodies it refused";
    EXPECT_EQ(Get(served, "/api/v1/controllers/sata-a:0")["controllers"][0]["volumes"].size(), 1u);
}

// A client that waits to be told to go on before it sends its body (Expect: 100-continue) is told so only
// when the body will be taken: one within the limit is asked for and answered, one over it is refused at
// once, and the client never sends it.
TEST(ServeHostile, AClientWaitingToGoOnIsToldOnlyWhenItsBodyIsTaken) {
    TempFolder folder;
    ServedMachine served(ChangesAllowed(folder));
    const std::string head = "POST /api/v1/controllers/sata-a:0/alarm/mute HTTP/1.1\r\n" + HostHeader(served.port) +
                             "Authorization: Bearer " + kToken + "\r\nContent-Type: application/json\r\n" +
                             "Expect: 100-continue\r\n";
    for (const auto &[length, first, last] : std::vector<std::tuple<std::string, std::string, int>>{
             {"2", "HTTP/1.1 100 Continue", 200}, {"999999", "HTTP/1.1 413", 413}}) {
        SCOPED_TRACE(length);
        const int fd = Connect(served.port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, head + "Content-Length: " + length + "\r\n\r\n"));
        std::string got = ReadUntilClosed(fd, 5, "\r\n\r\n");
        EXPECT_EQ(got.rfind(first, 0), 0u) << got;
        if (last == 200) {
            ASSERT_TRUE(SendAll(fd, "{}"));
            got.clear();
            EXPECT_EQ(ReadAnswer(fd, got).status, 200);
        }
        ::close(fd);
    }
}

// On a loopback address only the service's own names pass: a name of another site pointed at
// 127.0.0.1 (DNS rebinding) cannot read the API.
TEST(ServeHostile, OnlyTheServicesOwnNamesPassTheHostCheck) {
    xqraid::ServeOptions options;
    options.allowHosts = {"raid.example"};
    ServedMachine served(options);
    const std::string port = std::to_string(served.port);
    const std::vector<std::pair<std::string, int>> cases = {
        {"127.0.0.1:" + port, 200},         {"localhost:" + port, 200},
        {"LocalHost:" + port, 200},         {"[::1]:" + port, 200},
        {"raid.example:" + port, 200},      {"127.0.0.1.nip.io:" + port, 403},
        {"127.1.2.3:" + port, 403},         {"127.0.0.1", 403},
        {"localhost:1" + port, 403},        {"localhost.:" + port, 403},
        {"raid.example.evil:" + port, 403}, {"", 403},
        {"attacker.example", 403},
    };
    for (const auto &[host, status] : cases) {
        SCOPED_TRACE("Host: " + host);
        const RawAnswer answer =
            Exchange(served.port, "GET /api/v1/controllers HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        EXPECT_EQ(answer.status, status) << answer.body;
    }
    // --allow-host is a name of this service's, never a way around the check elsewhere or a port.
    xqraid::ServeOptions wrong;
    wrong.allowHosts = {"raid.example:80"};
    xqraid::Service refused(*served.session, wrong);  // made only: the session stays the worker's
    EXPECT_THROW(refused.Start(), xqraid::ToolError);
}

// Slow clients hold no thread: 128 connections sending a header byte now and then leave a normal
// client answered within a second, and each is answered 408 at its request's deadline, however
// steadily it sends.
TEST(ServeHostile, SlowClientsDoNotKeepOthersWaiting) {
    ServedMachine served;
    constexpr int kSlow = 128;
    std::vector<int> slow;
    for (int i = 0; i < kSlow; ++i) {
        const int fd = Connect(served.port);
        ASSERT_GE(fd, 0);
        slow.push_back(fd);
    }
    const std::string dribble = "GET /api/v1/controllers HTTP/1.1\r\n" + HostHeader(served.port) + "X-Slow: ";
    std::atomic<bool> stop{false};
    std::thread dribbler([&] {
        for (size_t at = 0; !stop; ++at) {
            for (int fd : slow) (void)::send(fd, &dribble[at % dribble.size()], 1, MSG_NOSIGNAL);
            for (int i = 0; i < 25 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    const RawAnswer normal = Exchange(served.port, "GET /metrics HTTP/1.1\r\n" + HostHeader(served.port) + "\r\n");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(normal.status, 200);
    EXPECT_LT(waited, std::chrono::seconds(1)) << "a normal client waited behind the slow ones";
    int timedOut = 0;
    for (int fd : slow) timedOut += ReadAnswer(fd, 20).status == 408;
    stop = true;
    dribbler.join();
    for (int fd : slow) ::close(fd);
    EXPECT_EQ(timedOut, kSlow);
}

// One service per address: a second one on the port in use fails to start with the reason, and no
// socket can share the port with it.
TEST(ServeHostile, ASecondServiceOnTheSameAddressFailsToStart) {
    ServedMachine served;
    xqraid::ServeOptions options;
    options.listen = "127.0.0.1:" + std::to_string(served.port);
    xqraid::Service second(*served.session, options);  // made only: the session stays the worker's
    try {
        second.Start();
        ADD_FAILURE() << "a second service started on the same port";
    } catch (const xqraid::ToolError &error) {
        EXPECT_NE(error.message.find("in use"), std::string::npos) << error.message;
    }
    const int sharer = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(sharer, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(served.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(sharer, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << "the port is shared";
    ::close(sharer);
    EXPECT_EQ(Get(served, "/api/v1/controllers")["controllers"].size(), 2u);
}

// A kept-alive connection carries requests one after another, however their bytes are cut: two in one
// write are answered in order, and a body that comes later than its headers is waited for.
TEST(ServeHostile, RequestsAreAnsweredWholeHoweverTheirBytesAreCut) {
    ServedMachine served;
    const int fd = Connect(served.port);
    ASSERT_GE(fd, 0);
    const std::string get = "GET /api/v1/status HTTP/1.1\r\n" + HostHeader(served.port) + "\r\n";
    ASSERT_TRUE(SendAll(fd, get + "GET /nothing HTTP/1.1\r\n" + HostHeader(served.port) + "\r\n"));
    std::string pending;
    EXPECT_EQ(ReadAnswer(fd, pending).status, 200);
    EXPECT_EQ(ReadAnswer(fd, pending).status, 404);
    const std::string post = "POST /api/v1/controllers/sata-a:0/alarm/mute HTTP/1.1\r\n" + HostHeader(served.port) +
                             "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n";
    ASSERT_TRUE(SendAll(fd, post));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(SendAll(fd, "{}"));
    EXPECT_EQ(ReadAnswer(fd, pending).status, 403) << "a read-only service's answer to the whole change";
    ::close(fd);
}

}  // namespace
