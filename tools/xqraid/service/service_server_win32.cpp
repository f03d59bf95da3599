// The service's connections on Windows: cpp-httplib's own, a pool of answering threads of the limits'
// size, each connection held by one thread while it lasts, with the limits' timeouts for a request's
// bytes, an answer's and an idle connection. Linux's epoll layer (service_server.cpp), which keeps a
// slow or idle client from holding a thread, has no form here: a client that trickles its bytes holds
// a thread for the read timeout.
#include "service_server.h"

#include <algorithm>

namespace xqraid {

// No connection is parked here: the library's threads hold them.
struct ServiceServer::Connection {};

namespace {

time_t Seconds(std::chrono::milliseconds time) {
    return static_cast<time_t>(std::max<long long>(1, time.count() / 1000));
}

}  // namespace

ServiceServer::ServiceServer(ConnectionLimits limits) : m_Limits(limits) {
    const size_t threads = m_Limits.threads;
    new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    set_read_timeout(Seconds(m_Limits.request), 0);
    set_write_timeout(Seconds(m_Limits.write), 0);
    set_keep_alive_timeout(Seconds(m_Limits.idle));
    set_keep_alive_max_count(m_Limits.requestsPerConnection);
    set_payload_max_length(m_Limits.bodyBytes);
    set_tcp_nodelay(true);
}

ServiceServer::~ServiceServer() { Shutdown(); }

// The library's pool ends its threads when listen_after_bind returns.
void ServiceServer::Shutdown() {}

void ServiceServer::WidenBacklog() {
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
}

void ServiceServer::CloseAfterAnswer(httplib::Response &res) {
    if (!res.has_header("Connection")) res.set_header("Connection", "close");
}

// Debian has no OpenSSL for mingw: the Windows build serves plain HTTP only.
std::string ServiceServer::ServeTls(const std::string &, const std::string &) {
    return "certificate: TLS is not available in the Windows build of xqraid";
}

// Every request keeps the small limit here: the firmware push that alone takes a large body belongs to
// the Redfish tree, which the Windows build lacks.
void ServiceServer::AllowLargeBody(const std::string &, const std::string &, size_t, Admission) {}
bool ServiceServer::TakesLargeBody(const std::string &, const std::string &) const { return false; }
bool ServiceServer::LargeBodyAdmitted() { return false; }

}  // namespace xqraid
