// xqraid serve seen by what it is for: a Prometheus server from Debian scrapes it on the loopback
// address, and a headless Chromium from Debian opens its page as a person would, at a laptop's and a
// phone's width: both controllers of the built-in machine with their disks and health, then an event
// the simulator caused; a mirror being rebuilt with its bar and time left; the changes offered only
// where they are allowed. Each takes a few seconds. A missing program skips its test with a message, except under CI=true, where it fails.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

#define REQUIRE_PROGRAM(found, what)                                                   \
    do {                                                                               \
        if (!(found)) {                                                                \
            if (OnCi()) FAIL() << what << " is missing, and CI must have it";          \
            GTEST_SKIP() << what << " is not installed (scripts/deps.sh installs it)"; \
        }                                                                              \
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
                                           "      - targets: ['127.0.0.1:" +
                                               std::to_string(served.port) + "']\n");
    Child server({prometheus, "--config.file=" + config, "--storage.tsdb.path=" + folder.Path() + "/data",
                  "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"},
                 folder.Path() + "/prometheus.log");
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1, 0);
    std::string up, degraded;
    for (int i = 0; i < 300 && (up != "1" || degraded.empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        up = QueryValue(client, "up{job=\"xqraid\"}");
        degraded = QueryValue(client, "xqraid_volume_degraded{controller=\"sata-a/1\",raid_port=\"0\"}");
    }
    EXPECT_EQ(up, "1") << "the target is up";
    EXPECT_EQ(degraded, "0") << "the mirror's gauge, queried back";
    EXPECT_EQ(QueryValue(client, "xqraid_refresh_success"), "1");
}

// What a person would find wrong with the page at the width it has now: the page scrolling sideways, an
// element reaching past the screen's edge or cut off by its own box, and a word broken across lines.
const char *const kLayoutProblems = R"js((() => {
  const problems = [], width = window.innerWidth;
  const name = (e) => `${e.tagName.toLowerCase()}${e.className ? '.' + String(e.className).trim().replace(/ +/g, '.') : ''}` +
    ` "${e.textContent.trim().slice(0, 40)}"`;
  if (document.documentElement.scrollWidth > width)
    problems.push(`the page is ${document.documentElement.scrollWidth} px wide in ${width}`);
  for (const e of document.body.querySelectorAll('*')) {
    const box = e.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) continue;
    if (box.left < -0.5 || box.right > width + 0.5)
      problems.push(`${name(e)} reaches past the screen: ${Math.round(box.left)} to ${Math.round(box.right)}`);
    if (getComputedStyle(e).overflowX !== 'visible' && e.scrollWidth > e.clientWidth + 1)
      problems.push(`${name(e)} is cut: ${e.scrollWidth} px shown in ${e.clientWidth}`);
  }
  const texts = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = texts.nextNode(); node; node = texts.nextNode())
    for (const word of node.data.matchAll(/\S+/g)) {
      const range = document.createRange();
      range.setStart(node, word.index);
      range.setEnd(node, word.index + word[0].length);
      if (new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1)
        problems.push(`"${word[0]}" is broken across lines in ${name(node.parentElement)}`);
    }
  return problems;
})())js";

// The tool's identifiers that the page shows in words, found in its text.
const char *const kCodeNames = R"js((() => {
  const text = document.body.innerText;
  return ['CHIP_', 'RPORT', 'state-', 'critical_warning', 'percentage_used']
    .filter((name) => text.includes(name))
    .concat(text.match(/\b[A-Z][a-z]+[A-Z][a-z]\w*|\braid[015]\b/g) || []);
})())js";

// The page's text includes each of texts.
std::string Shows(const std::vector<std::string> &texts) {
    return "(" + json(texts).dump() + ").every((t) => document.body.innerText.includes(t))";
}

// At a laptop's and a phone's width: nothing cut, broken or wider than the screen, and no code names;
// a screenshot of each is left in the build folder as NAME.png and NAME-phone.png.
void ExpectReadable(Browser &browser, const std::string &name, std::vector<int> widths = {1280, 390}) {
    for (int width : widths) {
        const std::string file = name + (width == 1280 ? "" : width == 390 ? "-phone" : "-" + std::to_string(width));
        browser.Screenshot(std::string(XQ_BUILD_DIR) + "/" + file + ".png", width, width < 700 ? 844 : 900);
        EXPECT_EQ(browser.Evaluate(kLayoutProblems), json::array()) << file << ", " << width << " px wide";
        EXPECT_EQ(browser.Evaluate(kCodeNames), json::array()) << file;
    }
}

TEST(ServeStack, ThePageShowsBothControllersAndAnEventAsItComes) {
    const std::string chromium = FindChromium();
    REQUIRE_PROGRAM(!chromium.empty(), "chromium (set XQ_CHROMIUM or put it on the PATH)");
    ServedMachine served;
    TempFolder profile;
    Browser browser(chromium, profile.Path());
    browser.Open("http://127.0.0.1:" + std::to_string(served.port) + "/", 1280, 900);
    const std::string shown =
        "document.querySelectorAll('section.card').length === 2 && " +
        Shows({"sata-a:0", "nvme-a:0", "SATA RAID controller, chip family A", "NVMe RAID controller, chip family A",
               "XQSIM", "passed", "failing", "5 Reallocated_Sector_Ct (value", "RAID 1 (mirrored)", "normal",
               "port 0, port 1", "SMART attribute at its threshold · sata-a:0, disk port 2"});
    ASSERT_TRUE(browser.WaitFor(shown, 15)) << browser.Evaluate("document.body.innerText").dump();
    // Each controller's card lists its five disk ports with their health.
    EXPECT_EQ(
        browser.Evaluate(
            "[...document.querySelectorAll('section.card')].map((c) => c.querySelectorAll('tbody')[0].rows.length)"),
        json({5, 5}));
    EXPECT_EQ(browser.Evaluate("document.getElementById('changes').hidden"), true) << "no changes offered";
    EXPECT_EQ(browser.Evaluate("document.querySelectorAll('button, fieldset').length"), 0) << "no changes offered";
    ExpectReadable(browser, "serve-page");

    browser.Resize(1280, 900);
    served.FailMember("sim0", 0, 1);
    EXPECT_TRUE(browser.WaitFor(
        "document.getElementById('events').innerText.includes('Disk failed · sata-a:0, disk port 1 · XQSIM')", 10))
        << browser.Evaluate("document.getElementById('events').innerText").dump();
    EXPECT_TRUE(browser.WaitFor(
        Shows({"Volume degraded · sata-a:0, RAID port 0 · RAID 1 (mirrored) volume", "port 1 (failed)"}), 10))
        << browser.Evaluate("document.body.innerText").dump();
    ExpectReadable(browser, "serve-page-event", {1280});
}

// A mirror being rebuilt, on a service that allows changes: the bar and the time left show what the
// API reports, and the disks and volumes read on a phone as on a laptop, with their buttons.
TEST(ServeStack, ThePageShowsARebuildsProgressAndTimeLeftAtEveryWidth) {
    const std::string chromium = FindChromium();
    REQUIRE_PROGRAM(!chromium.empty(), "chromium (set XQ_CHROMIUM or put it on the PATH)");
    TempFolder folder;
    xqraid::ServeOptions options;
    options.allowChanges = true;
    options.tokenFile = TokenFile(folder, "page-test-token-0123456789");
    ServedMachine served(options, std::string(XQ_EXAMPLES_DIR) + "/degraded.json");
    // A second reading a simulated second later gives the service a pace, and so a time left.
    served.service->Do([](xqraid::Session &session) {
        session.Pause(1);
        return xqraid::Answer{};
    });
    const httplib::Result answer = served.client->Get("/api/v1/controllers/sata-a:0/volumes/0/rebuild");
    ASSERT_TRUE(answer);
    const json rebuild = json::parse(answer->body);
    ASSERT_EQ(rebuild["rebuilding"], true) << rebuild.dump();
    ASSERT_TRUE(rebuild["seconds_left"].is_number()) << rebuild.dump();
    const int percent = rebuild["rebuild_percent"];
    const long left = std::lround(rebuild["seconds_left"].get<double>());
    ASSERT_GT(percent, 50);
    ASSERT_LT(percent, 100);
    ASSERT_LT(left, 60) << "said in seconds";

    TempFolder profile;
    Browser browser(chromium, profile.Path());
    browser.Open("http://127.0.0.1:" + std::to_string(served.port) + "/", 1280, 900);
    const std::string rebuilt = std::to_string(percent) + " % rebuilt";
    ASSERT_TRUE(browser.WaitFor("document.querySelector('[role=progressbar]') !== null && " +
                                    Shows({rebuilt, "about " + std::to_string(std::max(1L, left)) + " s left"}),
                                15))
        << browser.Evaluate("document.body.innerText").dump();
    EXPECT_EQ(browser.Evaluate("document.querySelector('[role=progressbar]').getAttribute('aria-valuenow')"),
              std::to_string(percent));
    EXPECT_EQ(browser.Evaluate("document.querySelector('[role=progressbar] > span').style.width"),
              std::to_string(percent) + "%");
    EXPECT_EQ(browser.Evaluate(Shows(
                  {"rebuilding", "port 0, port 1 (rebuilding)", "failed", "free", "no disk", "8.0 GiB", "Add as spare",
                   "Identify", "Delete",
                   "Rebuild started · sata-a:0, RAID port 0 · RAID 1 (mirrored) volume \"Mirror\", 50 % rebuilt"})),
              true)
        << browser.Evaluate("document.body.innerText").dump();
    // The free disk is offered for a new volume by its port, model and size.
    EXPECT_EQ(browser.Evaluate("[...document.querySelectorAll('.create .choice')].map((c) => c.innerText.trim())"),
              json({"port 3 · XQSIM SATA SSD 8GB · 8.0 GiB"}));
    ExpectReadable(browser, "serve-page-rebuild", {1280, 860, 800, 390});
    // On the phone each field is labelled, the rebuild's bar and time left among them, and every
    // button is on the screen.
    EXPECT_EQ(browser.Evaluate("getComputedStyle(document.querySelector('.volumes thead')).display"), "none");
    EXPECT_EQ(
        browser.Evaluate("[...document.querySelectorAll('.volumes td[data-label]')].map((td) => td.dataset.label)"),
        json({"RAID port", "Name", "Level", "State", "Size", "Members", "Rebuild"}));
    EXPECT_EQ(browser.Evaluate("document.querySelector('[role=progressbar]').getBoundingClientRect().width > 50"),
              true);
    EXPECT_EQ(browser.Evaluate("[...document.querySelectorAll('button')].every((b) => {"
                               "const r = b.getBoundingClientRect(); return r.width > 0 && r.right <= innerWidth; })"),
              true);
}

// A machine of the test's own with the longest names the controllers hold (40-character models and
// volume names, 20-character serials), a RAID 5 volume of four disks, and an NVMe disk with critical
// warnings and its rated life used up: on a phone nothing is cut or broken, and the warnings read as
// words in the disk's health and in the event.
const char *const kLongNamesMachine = R"({"drives": [
  {"name": "sim0", "sectors": 2097152, "controller": {"chip": "CHIP_SATA_B", "controllerNumber": 7,
    "disks": [
      {"model": "XQSIM DATACENTER WUH721818ALE6L4 HDD 18T", "serial": "XQS0A1B2C3D4E5F6G7H0", "sectors": 16777216, "smart": {"media": "hdd", "temperature": 41}},
      {"model": "XQSIM DATACENTER WUH721818ALE6L4 HDD 18T", "serial": "XQS0A1B2C3D4E5F6G7H1", "sectors": 16777216, "smart": {"media": "hdd", "temperature": 42}},
      {"model": "XQSIM DATACENTER WUH721818ALE6L4 HDD 18T", "serial": "XQS0A1B2C3D4E5F6G7H2", "sectors": 16777216, "smart": {"media": "hdd", "temperature": 43}},
      {"model": "XQSIM DATACENTER WUH721818ALE6L4 HDD 18T", "serial": "XQS0A1B2C3D4E5F6G7H3", "sectors": 16777216, "smart": {"media": "hdd", "temperature": 44}}],
    "volumes": [{"model": "Archive of the accounting department 26", "serial": "XQV0A1B2C3D4E5F6G7H8", "sectors": 50331648,
      "state": 1, "level": 5, "members": [{"byte0": 0, "sectors": 16777216}, {"byte0": 1, "sectors": 16777216},
      {"byte0": 2, "sectors": 16777216}, {"byte0": 3, "sectors": 16777216}]}]}},
  {"name": "sim1", "sectors": 2097152, "controller": {"chip": "CHIP_NVME_A",
    "disks": [{"model": "XQSIM NVME WORN 2TB", "serial": "XQN0A1B2C3D4E5F6G7H8", "sectors": 4194304,
      "smart": {"criticalWarning": 5, "percentageUsed": 103, "compositeTemperature": 318}}]}}]})";

TEST(ServeStack, ThePageFitsTheLongestNamesAndSaysWarningsInWords) {
    const std::string chromium = FindChromium();
    REQUIRE_PROGRAM(!chromium.empty(), "chromium (set XQ_CHROMIUM or put it on the PATH)");
    TempFolder folder;
    ServedMachine served({}, folder.File("machine.json", kLongNamesMachine));
    TempFolder profile;
    Browser browser(chromium, profile.Path());
    browser.Open("http://127.0.0.1:" + std::to_string(served.port) + "/", 390, 844);
    const std::string warnings = "spare capacity below its threshold; reliability degraded";
    ASSERT_TRUE(browser.WaitFor(Shows({"SATA RAID controller, chip family B", "Archive of the accounting department 26",
                                       "RAID 5 (striped with parity)", "port 0, port 1, port 2, port 3", "24.0 GiB",
                                       "XQS0A1B2C3D4E5F6G7H3", warnings + "; rated life used up (103 %)",
                                       "NVMe critical warning · nvme-a:0, disk port 0 · " + warnings}),
                                15))
        << browser.Evaluate("document.body.innerText").dump();
    // Each temperature the API reports for a disk is on the page with its unit, and no other.
    const httplib::Result list = served.client->Get("/api/v1/controllers");
    ASSERT_TRUE(list);
    const json controllers = json::parse(list->body)["controllers"];
    json reported = json::array();
    for (const json &controller : controllers)
        for (const json &disk : controller["disks"])
            if (disk["present"] == true && disk.value("temperature_celsius", json()).is_number())
                reported.push_back(controller["name"].get<std::string>() + " " + disk["port"].dump() + " " +
                                   disk["temperature_celsius"].dump() + " °C");
    EXPECT_EQ(browser.Evaluate(
                  "[...document.querySelectorAll('section.card')].flatMap((card) =>"
                  "[...card.querySelectorAll('.disks td[data-label=Temperature]')].map((td) =>"
                  "`${card.dataset.controller} ${td.parentElement.cells[0].innerText.trim()} ${td.innerText.trim()}`))"
                  ".filter((t) => !t.endsWith('—'))"),
              reported);
    ExpectReadable(browser, "serve-page-long", {390, 360, 1280});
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
    ASSERT_TRUE(
        browser.WaitFor("document.getElementById('changes').hidden === false && "
                        "[...document.querySelectorAll('button')].some((b) => b.textContent === 'Delete')",
                        15));
    ExpectReadable(browser, "serve-page-changes");
    // What the delete asks names the volume by its level, name and size.
    browser.Evaluate(
        "window.asked = ''; window.prompt = (question) => { window.asked = question; return ''; };"
        "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Delete').click(); true");
    const std::string asked = browser.Evaluate("window.asked");
    EXPECT_NE(asked.find("RAID 1 (mirrored) volume"), std::string::npos) << asked;
    EXPECT_NE(asked.find("RAID port 0 of sata-a:0"), std::string::npos) << asked;
    const std::string clickDelete =
        "document.getElementById('token').value = '" + token +
        "';"
        "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Delete').click(); true";
    // Changes the page sends, counted as it sends them (a click's handler calls fetch before it waits).
    browser.Evaluate(
        "window.sent = 0; const plain = window.fetch; window.fetch = (url, options) => {"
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
