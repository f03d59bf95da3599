// The service's server, plain or over TLS, and the routes that other parts of the program add to it.
#include <fmt/format.h>
#include <sys/stat.h>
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

void Service::AllowLargeBody(const std::string &path, size_t bytes) {
    m_Http->largeBodyPath = path;
    m_Http->largeBodyBytes = bytes;
    m_Http->server.set_payload_max_length(std::max(bytes, kMostBodyBytes));
}

bool BodyRefused(const std::string &largePath, size_t largeBytes, const httplib::Request &req, httplib::Response &res) {
    if (largeBytes == 0 || req.path == largePath) return false;
    // The server reads bodies up to the large limit: every other route is held to the small one
    // before its body is read, and a body of unknown length is not taken there.
    const std::string length = req.get_header_value("Content-Length");
    const bool chunked = req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    if (chunked) {
        SendError(res, 411, "a body here gives its Content-Length");
        return true;
    }
    if (!length.empty() && (length.size() > 18 || std::stoull(length) > kMostBodyBytes)) {
        SendError(res, 413, fmt::format("the body is larger than {} bytes", kMostBodyBytes));
        return true;
    }
    return false;
}

std::unique_ptr<httplib::Server> MakeServer(const ServeOptions &options) {
    if (options.tlsCert.empty()) return std::make_unique<httplib::Server>();
    for (const auto &[option, path] : {std::pair{"--tls-cert", options.tlsCert}, std::pair{"--tls-key", options.tlsKey}})
        if (::access(path.c_str(), R_OK) != 0)
            Fail(kExitUsage, fmt::format("{} {}: cannot be read", option, path));
    struct stat key;
    if (::stat(options.tlsKey.c_str(), &key) == 0 && (key.st_mode & 0004))
        Fail(kExitUsage, fmt::format("--tls-key {}: readable by every user; the private key must not be (chmod o-r)",
                                     options.tlsKey));
    auto server = std::make_unique<httplib::SSLServer>(options.tlsCert.c_str(), options.tlsKey.c_str());
    if (!server->is_valid())
        Fail(kExitUsage, fmt::format("--tls-cert {} --tls-key {}: not a PEM certificate and its private key",
                                     options.tlsCert, options.tlsKey));
    return server;
}

}  // namespace xqraid
