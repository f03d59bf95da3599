// The service under load while its state is replaced as fast as the worker can refresh: clients on
// kept-alive connections read every route while each refresh publishes a new state and lets the last
// one go. Every answer must be whole and right; under AddressSanitizer and ThreadSanitizer (the
// sanitizer and threads stages) a handler that reads a state it does not hold is caught.
//
// Bounded in count and in time: it ends after kRefreshes refreshes or kMostSeconds, whichever first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "serve_fixture.h"

// ThreadSanitizer sees only code built with it. Debian's cpp-httplib is not, so the library's own
// memory functions (memcmp, memcpy of its parser) on its function-local statics, whose first use
// another thread made, look unordered to it; those reports, and only those, are left out. Every
// access of this program's code, the service's handlers among them, is still checked.
extern "C" const char *__tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }

namespace {

constexpr int kRefreshes = 300;
constexpr int kReaders = 4;
constexpr double kMostSeconds = 20;

TEST(ServeStress, EveryRouteAnswersWholeWhileTheStateIsReplaced) {
    ServedMachine served;
    const std::vector<std::string> routes = {
        "/metrics",
        "/api/v1/controllers",
        "/api/v1/controllers/sata-a:0",
        "/api/v1/controllers/nvme-a:0",
        "/api/v1/controllers/sata-a:0/disks/0",
        "/api/v1/controllers/sata-a:0/disks/2/smart",
        "/api/v1/controllers/nvme-a:0/disks/1/smart",
        "/api/v1/controllers/sata-a:0/volumes/0",
        "/api/v1/controllers/sata-a:0/volumes/0/rebuild",
        "/api/v1/status",
        "/",
    };
    std::atomic<bool> stop{false};
    std::atomic<long> answers{0}, wrong{0};
    // Every route read once first, from this thread: the HTTP library's client keeps function-local
    // statics (its parsers' patterns) that its first use makes, in code ThreadSanitizer does not see,
    // so that made here they are ordered before the readers start.
    {
        httplib::Client warm("127.0.0.1", served.port);
        for (const std::string &route : routes) ASSERT_TRUE(warm.Get(route.c_str())) << route;
    }
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back([&, r] {
            httplib::Client client("127.0.0.1", served.port);
            client.set_keep_alive(true);
            client.set_read_timeout(30, 0);
            for (size_t i = static_cast<size_t>(r); !stop; ++i) {
                const std::string &route = routes[i % routes.size()];
                const httplib::Result result = client.Get(route.c_str());
                // Every answer is whole: its status and a body that ends as its kind does.
                const bool whole = result && result->status == 200 && !result->body.empty() &&
                                   (route == "/" || route == "/metrics" || result->body.back() == '\n');
                if (!whole) ++wrong;
                ++answers;
            }
        });
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kMostSeconds);
    int refreshes = 0;
    // Each job the worker does is followed by a refresh, which publishes a new state.
    while (refreshes < kRefreshes && std::chrono::steady_clock::now() < end) {
        served.service->Do([](xqraid::Session &) { return xqraid::Answer{}; });
        ++refreshes;
    }
    stop = true;
    for (std::thread &reader : readers) reader.join();
    std::printf("%ld answers over %d refreshes\n", answers.load(), refreshes);
    EXPECT_GT(refreshes, 0);
    EXPECT_GT(answers.load(), 0);
    EXPECT_EQ(wrong.load(), 0) << "of " << answers.load() << " answers over " << refreshes << " refreshes";
}

}  // namespace
