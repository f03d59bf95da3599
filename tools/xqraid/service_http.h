// What the service's HTTP files share: the server and its thread, the paths' common part, and the
// JSON answers every route gives.
#pragma once

#include <memory>
#include <thread>

#include <httplib.h>

#include "service.h"

namespace xqraid {

// A change's body is a few fields; anything larger is no request of ours.
inline constexpr size_t kMostBodyBytes = 4096;
// A controller's path, its name the first match.
inline constexpr const char *kControllerPath = R"(/api/v1/controllers/([a-z0-9-]+:[0-9]+))";

struct Service::Http {
    explicit Http(std::unique_ptr<httplib::Server> made) : owned(std::move(made)), server(*owned) {}
    std::unique_ptr<httplib::Server> owned;  // an httplib::SSLServer with --tls-cert
    httplib::Server &server;
    std::thread thread;
    bool loopbackOnly = false;
    // The route that takes a larger body, and how large (AllowLargeBody).
    std::string largeBodyPath;
    size_t largeBodyBytes = 0;
};

// The service's server: HTTPS with the options' certificate and key, plain HTTP without. Fail with a
// usage error when the certificate or the key cannot be used.
std::unique_ptr<httplib::Server> MakeServer(const ServeOptions &options);
// Adds the routes set with SetServeRoutes, when any; Fail when options ask for a tree this program
// does not serve.
void AddServeRoutes(Service &service, httplib::Server &server);

// Refuses (413, 411) a request whose body is over the small limit where only one route takes more.
bool BodyRefused(const std::string &largePath, size_t largeBytes, const httplib::Request &req, httplib::Response &res);

inline void SendJson(httplib::Response &res, int status, const Json &body) {
    res.status = status;
    res.set_content(body.dump(2, ' ', false, Json::error_handler_t::replace) + "\n", "application/json");
}

inline void SendError(httplib::Response &res, int status, const std::string &message) {
    SendJson(res, status, Json{{"error", message}, {"status", status}});
}

}  // namespace xqraid
