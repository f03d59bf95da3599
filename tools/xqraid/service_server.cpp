// The service's server, plain or over TLS, and the routes that other parts of the program add to it.
#include <fmt/format.h>
#include <unistd.h>

#include "service_http.h"

namespace xqraid {

namespace {

ServeRoutes &Routes() {
    static ServeRoutes routes;
    return routes;
}

}  // namespace

void SetServeRoutes(ServeRoutes routes) { Routes() = std::move(routes); }

void AddServeRoutes(Service &service, httplib::Server &server) {
    if (!service.Options().redfishAccounts.empty() && !Routes())
        Fail(kExitUsage, "--redfish-accounts: this program was built without the Redfish tree");
    if (Routes()) Routes()(service, server);
}

std::unique_ptr<httplib::Server> MakeServer(const ServeOptions &options) {
    if (options.tlsCert.empty()) return std::make_unique<httplib::Server>();
    for (const auto &[option, path] : {std::pair{"--tls-cert", options.tlsCert}, std::pair{"--tls-key", options.tlsKey}})
        if (::access(path.c_str(), R_OK) != 0)
            Fail(kExitUsage, fmt::format("{} {}: cannot be read", option, path));
    auto server = std::make_unique<httplib::SSLServer>(options.tlsCert.c_str(), options.tlsKey.c_str());
    if (!server->is_valid())
        Fail(kExitUsage, fmt::format("--tls-cert {} --tls-key {}: not a PEM certificate and its private key",
                                     options.tlsCert, options.tlsKey));
    return server;
}

}  // namespace xqraid
