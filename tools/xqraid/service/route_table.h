// Every route of the service's own API, declared once: its method, its path as the docs write it, the
// name the page knows it by, whether it is a change and what a change needs. The server registers
// these and nothing else of its own, the index at /api/v1 hands them to the page, which builds its
// requests from them, and a test holds the README's list of routes to them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <httplib.h>

#include "output.h"

namespace xqraid {

class Service;

// What a route needs before its handler runs, besides a request the server takes at all.
enum RouteNeeds : unsigned {
    kNeedsNothing = 0,
    kNeedsChangesAllowed = 1 << 0,  // the service runs with --allow-changes
    kNeedsToken = 1 << 1,           // the request carries the token (Authorization: Bearer TOKEN)
};

// A route's handler. A reading's body is an empty object; a change's is the JSON object it brought,
// already held to the route's keys.
using RouteHandler = void (*)(Service &service, const httplib::Request &req, httplib::Response &res, const Json &body);

struct ServiceRoute {
    const char *method;  // GET, POST or DELETE
    // The path, with CTRL for a controller's name, PORT for a disk port and RPORT for a RAID port; "/"
    // stands for the page and each of its files.
    const char *path;
    const char *name;  // what the page calls it
    const char *what;  // one line for the index
    bool change;
    unsigned needs;                 // RouteNeeds
    std::vector<std::string> keys;  // the keys a change's body may carry
    size_t bodyBytes;               // the largest body taken; 0: none
    RouteHandler handler;
};

// The routes, in the order the server tries them.
const std::vector<ServiceRoute> &ServiceRoutes();

// The pattern the server matches a route's path with: each placeholder one group, in order.
std::string RoutePattern(const ServiceRoute &route);

// The table as the index at /api/v1 gives it: {"routes": [{"method", "path", "name", "change",
// "needs", "keys", "body_bytes", "what"}]}.
Json RouteIndex();

// The handlers, beside the code they share (service_http.cpp for the readings, service_changes.cpp
// for the changes).
namespace routes {
void Metrics(Service &, const httplib::Request &, httplib::Response &, const Json &);
void Index(Service &, const httplib::Request &, httplib::Response &, const Json &);
void Controllers(Service &, const httplib::Request &, httplib::Response &, const Json &);
void Controller(Service &, const httplib::Request &, httplib::Response &, const Json &);
void Disk(Service &, const httplib::Request &, httplib::Response &, const Json &);
void Smart(Service &, const httplib::Request &, httplib::Response &, const Json &);
void Volume(Service &, const httplib::Request &, httplib::Response &, const Json &);
void Rebuild(Service &, const httplib::Request &, httplib::Response &, const Json &);
void Status(Service &, const httplib::Request &, httplib::Response &, const Json &);
void Events(Service &, const httplib::Request &, httplib::Response &, const Json &);
void Page(Service &, const httplib::Request &, httplib::Response &, const Json &);
void AlarmMute(Service &, const httplib::Request &, httplib::Response &, const Json &);
void Identify(Service &, const httplib::Request &, httplib::Response &, const Json &);
void AddSpares(Service &, const httplib::Request &, httplib::Response &, const Json &);
void CreateVolume(Service &, const httplib::Request &, httplib::Response &, const Json &);
void DeleteVolume(Service &, const httplib::Request &, httplib::Response &, const Json &);
}  // namespace routes

}  // namespace xqraid
