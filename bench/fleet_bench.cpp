// What xqraid serve costs a fleet: one scrape of /metrics (the service's CPU time and the bytes it
// sends) with 1, 10 and 50 hosts, each an `xqraid --simulate serve` process of its own, scraped in
// turn as Prometheus does; and one refresh per controller (wall and CPU time on the host's clock,
// where every exchange takes the waits the firmware prescribes).
//
// A scrape reads the last refresh and makes no device exchange: the figures check that the refresh
// count did not move while the hosts were scraped. The service's CPU time is the sum over its threads
// of the time they ran (/proc/PID/task/TID/schedstat, in nanoseconds).
//
//   fleet_bench --xqraid PATH [--runs N] [--hosts 1,10,50] [--scrapes N]
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"

namespace {

// The CPU time all threads of a process have had, in seconds.
double ProcessCPUSeconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    if (DIR *folder = opendir(tasks.c_str())) {
        while (dirent *entry = readdir(folder)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
            unsigned long long ran = 0;
            if (stat >> ran) total += static_cast<double>(ran) * 1e-9;
        }
        closedir(folder);
    }
    return total;
}

// The body of GET path from 127.0.0.1:port, "" when it could not be had.
std::string Get(int port, const std::string &path) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            ssize_t got;
            while ((got = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    const size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? "" : answer.substr(body + 4);
}

double Sample(const std::string &metrics, const std::string &name) {
    const size_t at = metrics.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::atof(metrics.c_str() + at + name.size() + 2);
}

// One xqraid serve on a simulated machine, on a port of the loopback address the system chose.
struct Served {
    pid_t pid = -1;
    int port = 0;
    Served(const std::string &xqraid, const std::vector<std::string> &simulate, const std::string &log,
           const std::string &interval) {
        pid = fork();
        if (pid == 0) {
            std::FILE *out = std::fopen(log.c_str(), "w");
            dup2(fileno(out), 2);
            std::vector<std::string> args = {xqraid};
            args.insert(args.end(), simulate.begin(), simulate.end());
            for (const char *arg : {"serve", "--listen", "127.0.0.1:0", "--interval"}) args.push_back(arg);
            args.push_back(interval);
            std::vector<char *> argv;
            for (std::string &arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        const std::regex listening("listening on http://[0-9.]+:([0-9]+)/");
        for (int i = 0; i < 600 && port == 0; ++i) {
            std::ifstream in(log);
            std::stringstream text;
            text << in.rdbuf();
            std::smatch match;
            const std::string got = text.str();
            if (std::regex_search(got, match, listening))
                port = std::stoi(match[1]);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Served() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

std::vector<int> Counts(const std::string &list) {
    std::vector<int> counts;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) counts.push_back(std::atoi(item.c_str()));
    return counts;
}

// A machine of n SATA controllers, each with four disks and a mirror of two of them.
std::string Machine(int controllers) {
    std::string drives;
    for (int k = 0; k < controllers; ++k) {
        std::string disks;
        for (int port = 0; port < 4; ++port)
            disks += std::string(port ? "," : "") + "{\"model\": \"XQSIM SATA SSD 8GB\", \"serial\": \"B" +
                     std::to_string(k) + "S" + std::to_string(port) +
                     "\", \"sectors\": 16777216, \"portState\": " + (port < 2 ? "2" : "1") + "}";
        drives += std::string(k ? "," : "") + "{\"name\": \"sim" + std::to_string(k) +
                  "\", \"sectors\": 2097152, \"controller\": {\"chip\": \"CHIP_SATA_A\", \"controllerNumber\": " +
                  std::to_string(k + 1) + ", \"disks\": [" + disks +
                  "], \"volumes\": [{\"model\": \"Mirror\", \"sectors\": 16777216, \"state\": 1, \"level\": 1, "
                  "\"members\": [{\"byte0\": 0, \"sectors\": 16777216}, {\"byte0\": 1, \"sectors\": 16777216}]}]}}";
    }
    return "{\"drives\": [" + drives + "]}";
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = bench::Runs(argc, argv);
    const std::string xqraid = bench::Option(argc, argv, "--xqraid", "");
    const std::vector<int> hostCounts = Counts(bench::Option(argc, argv, "--hosts", "1,10,50"));
    const int scrapes = std::max(1, std::atoi(bench::Option(argc, argv, "--scrapes", "20").c_str()));
    const std::string command = bench::CommandLine(argc, argv);
    if (xqraid.empty()) {
        std::fprintf(stderr, "usage: fleet_bench --xqraid PATH [--runs N] [--hosts 1,10,50] [--scrapes N]\n");
        return 2;
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/xqraid-fleet-bench.XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("fleet_bench: mkdtemp");
        return 1;
    }
    const std::string base = pattern;

    // ---- Scrapes, with 1, 10 and 50 hosts: the built-in machine (two controllers, six disks) each,
    // refreshed once at the start (the interval is longer than the measurement).
    double oneHost = 0, previous = 0;
    int previousHosts = 0;
    for (int hosts : hostCounts) {
        std::vector<std::unique_ptr<Served>> fleet;
        for (int h = 0; h < hosts; ++h)
            fleet.push_back(std::make_unique<Served>(xqraid, std::vector<std::string>{"--simulate"},
                                                     base + "/host" + std::to_string(h) + ".log", "3600"));
        bool up = true;
        for (const auto &host : fleet) up = up && host->port != 0;
        if (!up) {
            bench::Row("one scrape, " + std::to_string(hosts) + " hosts", "not measured: a service did not start", "",
                       command);
            continue;
        }
        std::vector<double> cpu, wall;
        size_t bytes = 0;
        bool exchanged = false;
        for (int run = 0; run < runs; ++run) {
            std::vector<double> before(fleet.size());
            std::vector<double> refreshesBefore(fleet.size());
            for (size_t h = 0; h < fleet.size(); ++h) {
                refreshesBefore[h] = Sample(Get(fleet[h]->port, "/metrics"), "xqraid_refreshes_total");
                before[h] = ProcessCPUSeconds(fleet[h]->pid);
            }
            const double start = bench::Now();
            // Round after round, every host once a round, as a Prometheus server scrapes its targets.
            for (int round = 0; round < scrapes; ++round)
                for (const auto &host : fleet) bytes = Get(host->port, "/metrics").size();
            wall.push_back((bench::Now() - start) / (scrapes * hosts));
            double spent = 0;
            for (size_t h = 0; h < fleet.size(); ++h) {
                spent += ProcessCPUSeconds(fleet[h]->pid) - before[h];
                if (Sample(Get(fleet[h]->port, "/metrics"), "xqraid_refreshes_total") != refreshesBefore[h])
                    exchanged = true;
            }
            cpu.push_back(spent / (scrapes * hosts) * 1e6);
        }
        const bench::Spread spread = bench::SpreadOf(cpu);
        if (hosts == hostCounts.front()) oneHost = spread.median;
        char extra[160];
        std::snprintf(extra, sizeof extra, "; %zu bytes; wall %.0f us%s", bytes, bench::SpreadOf(wall).median * 1e6,
                      exchanged ? "; a refresh came between (not a scrape's)" : "; no refresh, no device exchange");
        std::string figure = bench::Format(spread, 0, cpu.size()) + " us CPU of the service" + extra;
        // Against the first count and the one before: one host scraped back to back keeps its code and
        // data in the CPU's caches, which a fleet's scrapes, each host's far apart, never find warm.
        char ratio[96] = "";
        if (hosts != hostCounts.front() && oneHost > 0 && previous > 0) {
            std::snprintf(ratio, sizeof ratio, "; / %d host%s = %.2f", hostCounts.front(),
                          hostCounts.front() == 1 ? "" : "s", spread.median / oneHost);
            if (previousHosts != hostCounts.front())
                std::snprintf(ratio + std::strlen(ratio), sizeof ratio - std::strlen(ratio), "; / %d hosts = %.2f",
                              previousHosts, spread.median / previous);
        }
        figure += ratio;
        previous = spread.median;
        previousHosts = hosts;
        bench::Row("one scrape of /metrics, per host, " + std::to_string(hosts) + " host" + (hosts == 1 ? "" : "s"),
                   figure, hosts == hostCounts.front() ? "no device exchange" : "flat: about 1 host's", command);
    }

    // ---- One refresh per controller, on the host's clock: machines of 1 and of 4 SATA controllers.
    double oneController = 0;
    for (int controllers : {1, 4}) {
        const std::string machine = base + "/machine" + std::to_string(controllers) + ".json";
        std::ofstream(machine) << Machine(controllers);
        Served host(xqraid, {"--simulate=" + machine, "--real-time"},
                    base + "/refresh" + std::to_string(controllers) + ".log", "1");
        if (host.port == 0) {
            bench::Row("one refresh, " + std::to_string(controllers) + " controllers",
                       "not measured: the service did not start", "", command);
            continue;
        }
        std::vector<double> wall, cpu;
        for (int run = 0; run < runs; ++run) {
            // From one refresh's end to the next: the CPU the service spent over a whole refresh (and the
            // few scrapes of this loop, which looks every 50 ms).
            std::string metrics = Get(host.port, "/metrics");
            const double first = Sample(metrics, "xqraid_refreshes_total");
            if (first < 0) break;
            double count = first;
            while (count == first) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                count = Sample(Get(host.port, "/metrics"), "xqraid_refreshes_total");
            }
            const double before = ProcessCPUSeconds(host.pid);
            double last = count;
            while (last == count) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                metrics = Get(host.port, "/metrics");
                last = Sample(metrics, "xqraid_refreshes_total");
            }
            cpu.push_back((ProcessCPUSeconds(host.pid) - before) / controllers * 1e3);
            wall.push_back(Sample(metrics, "xqraid_refresh_duration_seconds") / controllers);
        }
        const bench::Spread spread = bench::SpreadOf(wall);
        if (controllers == 1) oneController = spread.median;
        std::string figure = bench::Format(spread, 3, wall.size()) + " s; CPU " +
                             bench::Format(bench::SpreadOf(cpu), 1, cpu.size()) + " ms";
        if (controllers != 1 && oneController > 0) {
            char ratio[64];
            std::snprintf(ratio, sizeof ratio, "; / 1 controller = %.2f", spread.median / oneController);
            figure += ratio;
        }
        bench::Row("one refresh, per controller (4 disks, 1 volume; host's clock), " + std::to_string(controllers) +
                       " controller" + (controllers == 1 ? "" : "s"),
                   figure, controllers == 1 ? "" : "at most 1 controller's", command);
    }
    std::system(("rm -rf '" + base + "'").c_str());
    return 0;
}
