// What the service's HTTP files share: the server and its thread, the paths' common part, and the
// JSON answers every route gives.
#pragma once

#include <atomic>
#include <thread>

#include <httplib.h>

#include "service.h"
#include "service_server.h"

namespace xqraid {

// A change's body is a few fields; anything larger is no request of ours.
inline constexpr size_t kMostBodyBytes = 4096;

struct Service::Http {
    ServiceServer server{[] {
        ConnectionLimits limits;
        limits.bodyBytes = kMostBodyBytes;
        return limits;
    }()};
    std::thread thread;
    std::atomic<bool> listenEnded{false};  // listen_after_bind returned
    bool loopbackOnly = false;
    // On a loopback address, the Host values a request may carry (lower case): the service's own names
    // with its port.
    std::vector<std::string> hosts;
};

// Adds the routes set with SetServeRoutes, when any; Fail when options ask for a tree this program
// does not serve.
void AddServeRoutes(Service &service, httplib::Server &server);

// Whether the request brings a body at all (its framing says so; an absent framing is no body).
inline bool HasBody(const httplib::Request &req) {
    return req.has_header("Transfer-Encoding") ||
           (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

inline std::string JsonText(const Json &body) {
    return body.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

inline void SendJson(httplib::Response &res, int status, const Json &body) {
    res.status = status;
    res.set_content(JsonText(body), "application/json");
}

inline void SendError(httplib::Response &res, int status, const std::string &message) {
    SendJson(res, status, ErrorBody(status, message));
}

}  // namespace xqraid
