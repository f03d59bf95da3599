// xqraid serve seen by what it is for: a Prometheus server from Debian scrapes it on the loopback
// address, and a headless Chromium from Debian opens its page, which shows both controllers of the
// built-in machine with their disks and health and then an event the simulator caused. Each takes a
// few seconds. A missing program skips its test with a message, except under CI=true, where it fails.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "browser.h"
#include "serve_fixture.h"

namespace {

using nlohmann::json;

bool OnCi() {
    const char *ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

#define REQUIRE_PROGRAM(found, what)                                                \
    do {                                                                            \
        if (!(found)) {                                                             \
            if (OnCi()) FAIL() << what << " is missing, and CI must have it";       \
            GTEST_SKIP() << what << " is not installed (scripts/deps.sh installs it)"; \
        }                                                                           \
    } while (0)

// A port on the loopback address that no one listens on now: bound with port 0, then let go.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string OnPath(const std::string &name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0 ? name : "";
}

// A program of the test's own, ended with SIGTERM when the object goes.
struct Child {
    pid_t pid = -1;
    Child(const std::vector<std::string> &args, const std::string &log) {
        pid = ::fork();
        if (pid == 0) {
            std::FILE *out = std::fopen(log.c_str(), "w");
            ::dup2(::fileno(out), 1);
            ::dup2(::fileno(out), 2);
            std::vector<char *> argv;
            for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Child() {
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// The first sample's value of a Prometheus query, or "" while there is none.
std::string QueryValue(httplib::Client &prometheus, const std::string &query) {
    const httplib::Result result = prometheus.Get("/api/v1/query", {{"query", query}}, httplib::Headers());
    if (!result || result->status != 200) return "";
    const json body = json::parse(result->body, nullptr, false);
    if (body.is_discarded() || body["data"]["result"].empty()) return "";
    return body["data"]["result"][0]["value"][1];
}

TEST(ServeStack, PrometheusScrapesTheServiceAndAVolumeGaugeComesBack) {
    const std::string prometheus = OnPath("prometheus");
    REQUIRE_PROGRAM(!prometheus.empty(), "prometheus (Debian's prometheus)");
    ServedMachine served;
    TempFolder folder;
    const int port = FreePort();
    const std::string config = folder.File("prometheus.yml",
                                           "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                           "scrape_configs:\n  - job_name: xqraid\n    static_configs:\n"
                                           "      - targets: ['127.0.0.1:" + std::to_string(served.port) + "']\n");
    Child server({prometheus, "--config.file=" + config, "--storage.tsdb.path=" + folder.Path() + "/data",
                  "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"},
                 folder.Path() + "/prometheus.log");
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1, 0);
    std::string up, degraded;
    for (int i = 0; i < 300 && (up != "1" || degraded.empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        up = QueryValue(client, "up{job=\"xqraid\"}");
        degraded = QueryValue(client, "xqraid_volume_degraded{controller=\"sata-a:0\",raid_port=\"0\"}");
    }
    EXPECT_EQ(up, "1") << "the target is up";
    EXPECT_EQ(degraded, "0") << "the mirror's gauge, queried back";
    EXPECT_EQ(QueryValue(client, "xqraid_refresh_success"), "1");
}

TEST(ServeStack, ThePageShowsBothControllersAndAnEventAsItComes) {
    const std::string chromium = FindChromium();
    REQUIRE_PROGRAM(!chromium.empty(), "chromium (set XQ_CHROMIUM or put it on the PATH)");
    ServedMachine served;
    TempFolder profile;
    Browser browser(chromium, profile.Path());
    browser.Open("http://127.0.0.1:" + std::to_string(served.port) + "/", 1280, 900);
    const std::string shown =
        "document.querySelectorAll('section.card').length === 2 &&"
        "['sata-a:0', 'nvme-a:0', 'XQSIM', 'passed', 'failing', 'Reallocated_Sector_Ct', 'raid1', 'normal']"
        ".every((t) => document.body.innerText.includes(t))";
    ASSERT_TRUE(browser.WaitFor(shown, 15)) << browser.Evaluate("document.body.innerText").dump();
    // Each controller's card lists its five disk ports with their health.
    EXPECT_EQ(browser.Evaluate("[...document.querySelectorAll('section.card')].map((c) => c.querySelectorAll('tbody')[0].rows.length)"),
              json({5, 5}));
    EXPECT_EQ(browser.Evaluate("document.getElementById('changes').hidden"), true) << "no changes offered";
    browser.Screenshot(std::string(XQ_BUILD_DIR) + "/serve-page.png", 1280, 900);
    browser.Screenshot(std::string(XQ_BUILD_DIR) + "/serve-page-phone.png", 390, 844);
    // The page does not scroll sideways on a phone: its tables scroll inside their cards.
    EXPECT_EQ(browser.Evaluate("document.documentElement.scrollWidth <= window.innerWidth"), true);

    served.FailMember("sim0", 0, 1);
    EXPECT_TRUE(browser.WaitFor("document.getElementById('events').innerText.includes('DiskFailed sata-a:0 1')", 10))
        << browser.Evaluate("document.getElementById('events').innerText").dump();
    EXPECT_TRUE(browser.WaitFor("document.body.innerText.includes('degraded')", 10));
    browser.Screenshot(std::string(XQ_BUILD_DIR) + "/serve-page-event.png", 1280, 900);
}

// With changes allowed the page offers them, sends them with the token typed into it, and deletes a
// volume only when the question is answered with exactly "yes", as the tool asks.
TEST(ServeStack, ThePageOffersChangesOnlyWhenAllowedAndAsksFirst) {
    const std::string chromium = FindChromium();
    REQUIRE_PROGRAM(!chromium.empty(), "chromium (set XQ_CHROMIUM or put it on the PATH)");
    TempFolder folder;
    xqraid::ServeOptions options;
    options.allowChanges = true;
    const std::string token = "page-test-token-0123456789";
    options.tokenFile = TokenFile(folder, token);
    ServedMachine served(options);
    TempFolder profile;
    Browser browser(chromium, profile.Path());
    browser.Open("http://127.0.0.1:" + std::to_string(served.port) + "/", 1280, 900);
    ASSERT_TRUE(browser.WaitFor("document.getElementById('changes').hidden === false && "
                                "[...document.querySelectorAll('button')].some((b) => b.textContent === 'Delete')",
                                15));
    const std::string clickDelete =
        "document.getElementById('token').value = '" + token + "';"
        "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Delete').click(); true";
    // Changes the page sends, counted as it sends them (a click's handler calls fetch before it waits).
    browser.Evaluate("window.sent = 0; const plain = window.fetch; window.fetch = (url, options) => {"
                     "if (options && options.method && options.method !== 'GET') ++window.sent;"
                     "return plain(url, options); }; true");
    for (const char *answer : {"y", "YES", ""}) {
        browser.Evaluate(std::string("window.prompt = () => '") + answer + "'; " + clickDelete);
        EXPECT_EQ(browser.Evaluate("window.sent"), 0) << "answer '" << answer << "'";
    }
    browser.Evaluate("window.prompt = () => 'yes'; " + clickDelete);
    EXPECT_EQ(browser.Evaluate("window.sent"), 1);
    EXPECT_TRUE(browser.WaitFor("document.querySelector('section.card').innerText.includes('no volumes')", 10));
    EXPECT_EQ(served.service->State()->snapshot.Controller("sata-a:0")->volumes.size(), 0u);
    EXPECT_EQ(browser.Evaluate("document.body.innerText.includes('" + token + "')"), false);
}

}  // namespace
