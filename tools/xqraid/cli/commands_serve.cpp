// serve: the service (service.h) as a command: its options, and its end on SIGTERM or SIGINT.
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "commands.h"
#include "host.h"
#include "service.h"

namespace xqraid {

namespace {

// Registers the serve subcommand and carries it out: AddServeCommand binds the options to a shared
// ServeOptions, and the runner it pushes hands them, once parsed, to RunServe. There the order
// matters: the StopWaiter exists before the Service makes its threads, Start gives the port to
// print, and only then is the waiter told to call Stop. Run holds this thread until the service
// ends, and End is called while the service that the callback refers to still exists.
int RunServe(Session &session, const Printer &, const ServeOptions &options) {
    // The requests to stop are taken by one thread (host.h); every other thread, the HTTP ones made
    // after this, is kept from them, so that none is cut off in the middle of a library call.
    host::StopWaiter waiter;
    Service service(session, options);
    const int port = service.Start();
    const std::string address = options.listen.substr(0, options.listen.rfind(':'));
    std::fprintf(stderr, "xqraid: serve: listening on %s://%s:%d/%s%s\n", options.tlsCert.empty() ? "http" : "https",
                 address.empty() ? "0.0.0.0" : address.c_str(), port,
                 options.allowChanges && !options.tokenFile.empty() ? " (changes allowed with the token)" : "",
                 options.redfishAccounts.empty() ? "" : " (Redfish at /redfish/v1/)");
    std::fflush(stderr);
    waiter.Begin([&service] { service.Stop(); });
    service.Run();
    waiter.End();
    std::fprintf(stderr, "xqraid: serve: stopped\n");
    return kExitOk;
}

}  // namespace

void AddServeCommand(CLI::App &app, Commands &commands) {
    // Shared, because the parser writes into these fields after this function has returned; the
    // runner's copy of the pointer keeps them alive until then.
    auto options = std::make_shared<ServeOptions>();
    CLI::App *serveApp = app.add_subcommand(
        "serve", "Serve metrics, a JSON API, monitor events and a page over HTTP until SIGTERM or SIGINT");
    serveApp
        ->add_option(
            "--listen", options->listen,
            fmt::format("Address and port to listen on (default {}, the loopback interface only)", kServeDefaultListen))
        ->type_name("ADDR:PORT");
    serveApp
        ->add_option("--interval", options->interval,
                     fmt::format("Seconds between refreshes, {} (default 30)", kIntervalRange))
        ->check(SecondsCheck(kLeastInterval, kMostInterval));
    serveApp->add_flag(
        "--allow-changes", options->allowChanges,
        "Carry out changes (identify, alarm mute, spare add, create, delete) for requests with the token, and "
        "for Redfish Administrators");
    serveApp
        ->add_option("--token-file", options->tokenFile,
                     "File (mode 0600) holding the token that changes carry in their Authorization header")
        ->type_name("FILE");
    serveApp
        ->add_option("--redfish-accounts", options->redfishAccounts,
                     "Serve the Redfish tree at /redfish/v1/ for the accounts of FILE (mode 0600, NAME:HASH:ROLE a "
                     "line, HASH of crypt(3), ROLE Administrator or ReadOnly)")
        ->type_name("FILE");
    serveApp
        ->add_option("--tls-cert", options->tlsCert,
                     "Serve HTTPS (TLS 1.2 or later) with this PEM certificate (with --tls-key)")
        ->type_name("FILE");
    serveApp
        ->add_option("--tls-key", options->tlsKey,
                     "The unencrypted PEM private key of --tls-cert (a 0600 file of this user)")
        ->type_name("FILE");
    // With expected(1) each --allow-host takes one name, so a word after it is not swallowed as a
    // second; take_all gathers the repeats, so "--allow-host a --allow-host b" gives both.
    serveApp
        ->add_option("--allow-host", options->allowHosts,
                     "A name, besides the listen address, localhost and [::1], that requests to a loopback "
                     "address may give as their Host (repeat for more)")
        ->type_name("NAME")
        ->expected(1)
        ->take_all();
    commands.push_back({serveApp, [options](Session &s, const Printer &p) { return RunServe(s, p, *options); }});
}

}  // namespace xqraid
