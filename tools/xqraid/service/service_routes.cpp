// The routes that other parts of the program add to the service's server (the Redfish tree).
#include <fmt/format.h>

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

// The service's own connections hold every request to one body limit: a larger body for one route is
// not taken yet, so that route keeps the limit every other has.
void Service::AllowLargeBody(const std::string &, size_t) {}

}  // namespace xqraid
