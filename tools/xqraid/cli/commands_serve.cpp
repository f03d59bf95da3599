// serve: the service (service.h) as a command: its options, and its end on SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <pthread.h>

#include "commands.h"
#include "service.h"

namespace xqraid {

namespace {

int RunServe(Session &session, const Printer &, const ServeOptions &options) {
    // The termination signals are taken by one thread with sigwait; every other thread, the HTTP ones
    // made after this, has them blocked, so that none is cut off in the middle of a library call.
    sigset_t signals, previous;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    Service service(session, options);
    const int port = service.Start();
    const std::string address = options.listen.substr(0, options.listen.rfind(':'));
    std::fprintf(stderr, "xqraid: serve: listening on %s://%s:%d/%s%s\n", options.tlsCert.empty() ? "http" : "https",
                 address.empty() ? "0.0.0.0" : address.c_str(), port,
                 options.allowChanges && !options.tokenFile.empty() ? " (changes allowed with the token)" : "",
                 options.redfishAccounts.empty() ? "" : " (Redfish at /redfish/v1/)");
    std::fflush(stderr);
    std::thread waiter([&service, signals] {
        int received = 0;
        sigwait(&signals, &received);
        service.Stop();
    });
    service.Run();
    // The waiter may still wait when Run ended otherwise.
    pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::fprintf(stderr, "xqraid: serve: stopped\n");
    return kExitOk;
}

}  // namespace

void AddServeCommand(CLI::App &app, Commands &commands) {
    auto options = std::make_shared<ServeOptions>();
    CLI::App *serveApp = app.add_subcommand(
        "serve", "Serve metrics, a JSON API, monitor events and a page over HTTP until SIGTERM or SIGINT");
    serveApp->add_option("--listen", options->listen,
                         fmt::format("Address and port to listen on (default {}, the loopback interface only)",
                                     kServeDefaultListen))
        ->type_name("ADDR:PORT");
    serveApp->add_option("--interval", options->interval,
                         fmt::format("Seconds between refreshes, {} (default 30)", kIntervalRange))
        ->check(SecondsCheck(kLeastInterval, kMostInterval));
    serveApp->add_flag("--allow-changes", options->allowChanges,
                       "Carry out changes (identify, alarm mute, spare add, create, delete) for requests with the token, and "
                       "for Redfish Administrators");
    serveApp->add_option("--token-file", options->tokenFile,
                         "File (mode 0600) holding the token that changes carry in their Authorization header")
        ->type_name("FILE");
    serveApp->add_option("--redfish-accounts", options->redfishAccounts,
                         "Serve the Redfish tree at /redfish/v1/ for the accounts of FILE (mode 0600, NAME:HASH:ROLE a "
                         "line, HASH of crypt(3), ROLE Administrator or ReadOnly)")
        ->type_name("FILE");
    serveApp->add_option("--tls-cert", options->tlsCert, "Serve HTTPS with this PEM certificate (with --tls-key; refused until the service serves TLS)")
        ->type_name("FILE");
    serveApp->add_option("--tls-key", options->tlsKey, "The PEM private key of --tls-cert")->type_name("FILE");
    serveApp->add_option("--allow-host", options->allowHosts,
                         "A name, besides the listen address, localhost and [::1], that requests to a loopback "
                         "address may give as their Host (repeat for more)")
        ->type_name("NAME")
        ->expected(1)
        ->take_all();
    commands.push_back({serveApp, [options](Session &s, const Printer &p) { return RunServe(s, p, *options); }});
}

}  // namespace xqraid
