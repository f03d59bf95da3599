/*
 * Holds the service's routes as one static table and derives two views from it: the regular
 * expression the server matches each path with, and the JSON index a client reads. Both views are
 * computed from the same rows, so a route added or changed in the table shows up in each without
 * further edits. The table is filled on first use and never altered afterwards, while patterns and
 * index are built anew on every call.
 */
#include "route_table.h"

#include <regex>

#include "page_files.h"
#include "service_http.h"

namespace xqraid {

// The static local is initialised once, even when several threads make the first call together, so
// the returned reference stays valid and can be read without a lock.
const std::vector<ServiceRoute> &ServiceRoutes() {
    // Both bits, 1 | 2 = 3: every POST and DELETE row below asks for the two together, and every
    // GET row for neither.
    constexpr unsigned kChange = kNeedsChangesAllowed | kNeedsToken;
    // Rows are filled by position, so their values must follow the field order of ServiceRoute.
    // The change flag and the needs are separate fields that nothing here ties together: a new
    // change has to set both. One path may appear twice under different methods, as GET and DELETE
    // of a volume do.
    static const std::vector<ServiceRoute> kRoutes = {
        {"GET",
         "/metrics",
         "metrics",
         "the metrics of the last refresh, with the refresh's own",
         false,
         kNeedsNothing,
         {},
         0,
         routes::Metrics},
        {"GET", "/api/v1", "index", "these routes", false, kNeedsNothing, {}, 0, routes::Index},
        {"GET", "/api/v1/controllers", "controllers", "list --json", false, kNeedsNothing, {}, 0, routes::Controllers},
        {"GET",
         "/api/v1/controllers/CTRL",
         "controller",
         "show CTRL --json",
         false,
         kNeedsNothing,
         {},
         0,
         routes::Controller},
        {"GET",
         "/api/v1/controllers/CTRL/disks/PORT",
         "disk",
         "disk CTRL PORT --json",
         false,
         kNeedsNothing,
         {},
         0,
         routes::Disk},
        {"GET",
         "/api/v1/controllers/CTRL/disks/PORT/smart",
         "smart",
         "smart CTRL PORT --json",
         false,
         kNeedsNothing,
         {},
         0,
         routes::Smart},
        {"GET",
         "/api/v1/controllers/CTRL/volumes/RPORT",
         "volume",
         "volume CTRL RPORT --json",
         false,
         kNeedsNothing,
         {},
         0,
         routes::Volume},
        {"GET",
         "/api/v1/controllers/CTRL/volumes/RPORT/rebuild",
         "rebuild",
         "rebuild progress CTRL RPORT --json",
         false,
         kNeedsNothing,
         {},
         0,
         routes::Rebuild},
        {"GET",
         "/api/v1/status",
         "status",
         "the refresh, whether changes are allowed, the recent events",
         false,
         kNeedsNothing,
         {},
         0,
         routes::Status},
        {"GET",
         "/api/v1/events",
         "events",
         "server-sent events: monitor and refresh",
         false,
         kNeedsNothing,
         {},
         0,
         routes::Events},
        {"GET", "/", "page", "the page and its files", false, kNeedsNothing, {}, 0, routes::Page},
        {"POST",
         "/api/v1/controllers/CTRL/alarm/mute",
         "alarm-mute",
         "alarm mute CTRL --json",
         true,
         kChange,
         {},
         kMostBodyBytes,
         routes::AlarmMute},
        {"POST",
         "/api/v1/controllers/CTRL/disks/PORT/identify",
         "identify",
         "identify CTRL PORT --seconds S --json",
         true,
         kChange,
         {"seconds"},
         kMostBodyBytes,
         routes::Identify},
        {"POST",
         "/api/v1/controllers/CTRL/spares",
         "spares",
         "spare add CTRL PORT --volume R --json",
         true,
         kChange,
         {"ports", "volume"},
         kMostBodyBytes,
         routes::AddSpares},
        {"POST",
         "/api/v1/controllers/CTRL/volumes",
         "create",
         "create CTRL --level L --ports P --json",
         true,
         kChange,
         {"level", "ports", "name", "mode"},
         kMostBodyBytes,
         routes::CreateVolume},
        {"DELETE",
         "/api/v1/controllers/CTRL/volumes/RPORT",
         "delete",
         "delete CTRL RPORT --json",
         true,
         kChange,
         {"confirm"},
         kMostBodyBytes,
         routes::DeleteVolume},
    };
    return kRoutes;
}

// Walks the path segment by segment and swaps placeholders for groups, so
// /api/v1/controllers/CTRL/disks/PORT gives two: the controller, then the port. Digits are not
// limited in number or value, so 999 matches as a port too.
std::string RoutePattern(const ServiceRoute &route) {
    const std::string path = route.path;
    if (path == "/") {
        std::string files;
        // Each file becomes one more alternative with its dots escaped, since a bare dot would
        // match any character: a file a.js gives (/|/a\.js). index.html gets no alternative, as
        // "/" already stands for the page.
        for (const PageFile &file : PageFiles())
            if (std::string(file.name) != "index.html")
                files += "|/" + std::regex_replace(file.name, std::regex(R"(\.)"), R"(\.)");
        return "(/" + files + ")";
    }
    std::string pattern;
    // Starts at 1 to step over the leading slash. The last segment has no slash after it, so the
    // end is capped at the path's size; for /metrics that is 8, and the next start, 9, ends the
    // loop.
    for (size_t at = 1; at <= path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string segment = path.substr(at, end - at);
        // Fixed segments are copied unescaped, so a path in the table must not hold characters
        // special to a regular expression.
        pattern += "/";
        if (segment == "CTRL")
            pattern += "([a-z0-9-]+:[0-9]+)";
        else if (segment == "PORT" || segment == "RPORT")
            pattern += "([0-9]+)";
        else
            pattern += segment;
        at = end + 1;
    }
    return pattern;
}

Json RouteIndex() {
    Json routes = Json::array();
    for (const ServiceRoute &route : ServiceRoutes()) {
        // Begun as an empty array so that a reading, which needs nothing, lists [] instead of
        // null.
        Json needs = Json::array();
        if (route.needs & kNeedsChangesAllowed) needs.push_back("changes allowed");
        if (route.needs & kNeedsToken) needs.push_back("token");
        // The handler is left out, being a function pointer with no meaning to a client.
        routes.push_back({{"method", route.method},
                          {"path", route.path},
                          {"name", route.name},
                          {"change", route.change},
                          {"needs", needs},
                          {"keys", route.keys},
                          {"body_bytes", route.bodyBytes},
                          {"what", route.what}});
    }
    return Json{{"routes", routes}};
}

}  // namespace xqraid
