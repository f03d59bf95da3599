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

void Service::AllowLargeBody(const std::string &method, const std::string &path, size_t bytes,
                             std::function<bool(const httplib::Request &)> admit) {
    m_Http->server.AllowLargeBody(method, path, bytes, std::move(admit));
}

}  // namespace xqraid
