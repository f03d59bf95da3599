// The service's connections: parked between requests and while a request arrives, answered by a fixed
// number of threads once whole (service_server.h).
#include "service_server.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace xqraid {

using Clock = std::chrono::steady_clock;

struct ServiceServer::Connection {
    explicit Connection(int socket) : fd(socket) {}
    ~Connection() {
        if (ssl) SSL_free(ssl);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    const int fd;
    std::string bytes;           // received and not yet parsed: the start of the next request
    Clock::time_point deadline;  // of the request under way, or of the wait for one
    bool requestBegun = false;
    bool continueSent = false;  // "100 Continue" went out for the request under way
    bool watched = false;       // added to the epoll set
    bool closing = false;       // answered for the last time: what still comes is read and dropped
    size_t served = 0;
    // With TLS: the connection's session, whether its handshake is done, and whether the session
    // waits for the socket to take bytes (rather than to bring them).
    SSL *ssl = nullptr;
    bool handshaken = false;
    bool wantsWrite = false;
    // The request under way: whether its route was asked about a large body, and what it allowed.
    bool judged = false;
    size_t largeBody = 0;
};

namespace {

thread_local bool t_CloseAfterAnswer = false;
thread_local bool t_LargeBodyAdmitted = false;

constexpr const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// How long a connection answered for the last time is read from before it is closed.
constexpr auto kLinger = std::chrono::seconds(1);

// A large body admitted (a firmware image from an Administrator) may take longer to arrive than a
// request's deadline allows on a slow link: each piece of it that comes moves the deadline on by the
// time the piece takes at this rate, so that a client that keeps sending at least so fast is never cut,
// and one that stops is closed at the deadline as any other.
constexpr size_t kLeastLargeBodyRate = 256 * 1024;  // bytes a second

std::chrono::microseconds LargeBodyTime(size_t bytes) {
    return std::chrono::microseconds(bytes * 1000000 / kLeastLargeBodyRate);
}

// The bytes of framing a body may bring beside its own (chunk sizes, their extensions and ends).
size_t FramingAllowance(const ConnectionLimits &limits) {
    return std::min<size_t>(limits.bodyBytes * 8, size_t(1) << 20) + 1024;
}

// The threads that write to connections: a TLS session writes with write(2), which raises SIGPIPE on a
// connection the client closed; blocked, the write fails with EPIPE instead.
void IgnoreBrokenPipes() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

// Sends what the socket takes at once, through the connection's TLS session where it has one: for the
// short words the service says outside an answer (a refusal, "go on").
void SendAtOnce(ServiceServer::Connection &connection, const char *data, size_t size) {
    if (!connection.ssl) {
        (void)::send(connection.fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        return;
    }
    if (!connection.handshaken) return;
    ERR_clear_error();
    (void)SSL_write(connection.ssl, data, static_cast<int>(size));
}

// One read of what the connection brings: the bytes read, 0 when the client closed its side, -1 when
// nothing is there yet (wantsWrite then says whether a TLS session waits to write first), -2 when the
// connection failed.
ssize_t ReadSome(ServiceServer::Connection &connection, char *into, size_t most) {
    if (!connection.ssl) {
        const ssize_t got = ::recv(connection.fd, into, most, MSG_DONTWAIT);
        if (got >= 0) return got;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : -2;
    }
    ERR_clear_error();
    const int got = SSL_read(connection.ssl, into, static_cast<int>(std::min<size_t>(most, 1 << 30)));
    if (got > 0) return got;
    const int error = SSL_get_error(connection.ssl, got);
    connection.wantsWrite = error == SSL_ERROR_WANT_WRITE;
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return -1;
    return error == SSL_ERROR_ZERO_RETURN ? 0 : -2;
}

// Whether the connection's TLS session holds bytes read from the socket but not yet taken.
bool Pending(const ServiceServer::Connection &connection) {
    return connection.ssl && SSL_has_pending(connection.ssl) == 1;
}

// An answer sent without the parser, for a request it never sees.
std::string CannedAnswer(int status, const char *reason, const std::string &message) {
    const std::string body = "{\n  \"error\": \"" + message + "\",\n  \"status\": " + std::to_string(status) + "\n}\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nConnection: close\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
           "X-Content-Type-Options: nosniff\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool EqualsLower(const std::string &text, size_t at, size_t length, const char *lower) {
    const size_t size = std::strlen(lower);
    if (length != size) return false;
    for (size_t i = 0; i < size; ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != lower[i]) return false;
    return true;
}

std::string Trimmed(const std::string &text, size_t from, size_t to) {
    while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
    while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t')) --to;
    return text.substr(from, to - from);
}

std::string Lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void AddressOf(const sockaddr_storage &address, std::string &ip, int &port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

int MillisecondsUntil(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

// One request's bytes for the parser: first those the watcher gathered, then, should the parser want
// more (a request whose extent was misjudged), what the socket brings before the request's deadline.
// A request without a body framing ends with its header block: the parser, which would read such a
// request's body until the connection closes, reads its end there instead.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(ServiceServer::Connection &connection, const ConnectionLimits &limits, const RequestExtent &extent)
        : m_Connection(connection),
          m_Limits(limits),
          m_End(extent.framed ? extent.headerEnd + FramingAllowance(limits) + limits.bodyBytes : extent.headerEnd),
          m_EndIsEof(!extent.framed) {}
    ~ConnectionStream() override { m_Connection.bytes.erase(0, m_Read); }

    bool is_readable() const override {
        return m_Read < m_Connection.bytes.size() || Pending(m_Connection) || Wait(POLLIN);
    }
    bool is_writable() const override { return Wait(POLLOUT); }

    ssize_t read(char *ptr, size_t size) override {
        if (m_Read >= m_End) return m_EndIsEof ? 0 : -1;
        std::string &bytes = m_Connection.bytes;
        if (m_Read == bytes.size()) {
            char chunk[16384];
            for (;;) {
                const ssize_t got = ReadSome(m_Connection, chunk, sizeof chunk);
                if (got == 0 || got == -2) return got == 0 ? 0 : -1;
                if (got > 0) {
                    bytes.append(chunk, static_cast<size_t>(got));
                    break;
                }
                if (!Wait(m_Connection.wantsWrite ? POLLOUT : POLLIN)) return -1;
            }
        }
        const size_t n = std::min({size, bytes.size() - m_Read, m_End - m_Read});
        std::memcpy(ptr, bytes.data() + m_Read, n);
        m_Read += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override {
        // The connections alone tell a client to go on: a request reaches the parser once its body is
        // all there, when the word came already or was never needed, or when its body is refused, which
        // the client must then not send.
        if (size == sizeof kContinue - 1 && std::memcmp(ptr, kContinue, size) == 0) {
            m_Connection.continueSent = false;
            return static_cast<ssize_t>(size);
        }
        if (m_Connection.ssl) {
            for (;;) {
                ERR_clear_error();
                const int sent = SSL_write(m_Connection.ssl, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
                if (sent > 0) return sent;
                const int error = SSL_get_error(m_Connection.ssl, sent);
                if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) return -1;
                if (!Wait(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, m_Limits.write)) return -1;
            }
        }
        for (;;) {
            if (!Wait(POLLOUT)) return -1;
            const ssize_t sent = ::send(m_Connection.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return sent;
        }
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        sockaddr_storage address = {};
        socklen_t length = sizeof address;
        if (::getpeername(m_Connection.fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            AddressOf(address, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override {
        sockaddr_storage address = {};
        socklen_t length = sizeof address;
        if (::getsockname(m_Connection.fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            AddressOf(address, ip, port);
    }
    socket_t socket() const override { return m_Connection.fd; }

private:
    // Reading waits until the request's deadline, writing for the write time at most per piece.
    bool Wait(short what) const {
        return Wait(what, what == POLLIN ? std::chrono::milliseconds(MillisecondsUntil(m_Connection.deadline))
                                         : m_Limits.write);
    }
    bool Wait(short what, std::chrono::milliseconds within) const {
        const int most = static_cast<int>(within.count());
        if (most <= 0) return false;
        pollfd p = {m_Connection.fd, what, 0};
        int ready;
        do ready = ::poll(&p, 1, most);
        while (ready < 0 && errno == EINTR);
        return ready > 0 && (p.revents & what) != 0;
    }

    ServiceServer::Connection &m_Connection;
    const ConnectionLimits &m_Limits;
    const size_t m_End;
    const bool m_EndIsEof;
    size_t m_Read = 0;
};

}  // namespace

RequestExtent MeasureRequest(const std::string &bytes, const ConnectionLimits &limits) {
    RequestExtent extent;
    const size_t blockEnd = bytes.find("\r\n\r\n");
    if (blockEnd == std::string::npos || blockEnd + 4 > limits.headerBytes) {
        extent.state = bytes.size() >= limits.headerBytes ? RequestExtent::TooLarge : RequestExtent::More;
        return extent;
    }
    extent.headerEnd = blockEnd + 4;
    // The header lines that frame a body, after the request line.
    bool chunked = false, lengthGiven = false, lengthOver = false;
    uint64_t length = 0;
    for (size_t at = bytes.find("\r\n") + 2; at < blockEnd + 2;) {
        const size_t end = bytes.find("\r\n", at);
        const size_t colon = bytes.find(':', at);
        if (colon != std::string::npos && colon < end) {
            const std::string value = Lower(Trimmed(bytes, colon + 1, end));
            if (EqualsLower(bytes, at, colon - at, "transfer-encoding"))
                chunked = chunked || value.find("chunked") != std::string::npos;
            if (EqualsLower(bytes, at, colon - at, "expect")) extent.expectsContinue = value == "100-continue";
            if (EqualsLower(bytes, at, colon - at, "content-length") && !lengthGiven) {
                lengthGiven = true;
                // A length that is no number, or over the limit, is refused from the headers alone.
                if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos)
                    lengthOver = true;
                else
                    length = std::stoull(value);
            }
        }
        at = end + 2;
    }
    extent.framed = chunked || (lengthGiven && (lengthOver || length > 0));
    extent.state = RequestExtent::Whole;
    const size_t body = bytes.size() - extent.headerEnd;
    if (chunked) {
        if (body >= FramingAllowance(limits) + limits.bodyBytes) return extent;
        size_t at = extent.headerEnd, data = 0;
        for (;;) {
            const size_t eol = bytes.find("\r\n", at);
            if (eol == std::string::npos) break;
            size_t digits = 0, size = 0;
            while (at + digits < eol && std::isxdigit(static_cast<unsigned char>(bytes[at + digits])) && digits < 8) {
                const int c = std::tolower(static_cast<unsigned char>(bytes[at + digits]));
                size = size * 16 + static_cast<size_t>(c <= '9' ? c - '0' : c - 'a' + 10);
                ++digits;
            }
            // Framing the parser will refuse, or a body over the limit: it is answered as it is.
            if (digits == 0 || data + size > limits.bodyBytes) return extent;
            if (size == 0) {
                // The trailer lines, to the empty line that ends the request.
                for (at = eol + 2;;) {
                    const size_t line = bytes.find("\r\n", at);
                    if (line == std::string::npos) break;
                    if (line == at) return extent;
                    at = line + 2;
                }
                break;
            }
            data += size;
            at = eol + 2 + size + 2;
            if (at > bytes.size()) break;
        }
        extent.state = RequestExtent::More;
    } else if (lengthGiven && !lengthOver && length <= limits.bodyBytes && body < length) {
        extent.state = RequestExtent::More;
    }
    return extent;
}

ServiceServer::ServiceServer(ConnectionLimits limits) : m_Limits(limits) {
    m_Epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_Wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Level-triggered and never read: once written, it wakes every thread to end.
    epoll_event wake = {};
    wake.events = EPOLLIN;
    wake.data.fd = m_Wake;
    ::epoll_ctl(m_Epoll, EPOLL_CTL_ADD, m_Wake, &wake);
    // The library's accept loop hands each connection to process_and_close_socket on its own thread,
    // which only parks it.
    struct InPlace : httplib::TaskQueue {
        void enqueue(std::function<void()> fn) override { fn(); }
        void shutdown() override {}
    };
    new_task_queue = [] { return new InPlace; };
    set_keep_alive_timeout(static_cast<time_t>(std::max<long long>(1, m_Limits.idle.count() / 1000)));
    set_keep_alive_max_count(m_Limits.requestsPerConnection);
    set_payload_max_length(m_Limits.bodyBytes);
    set_tcp_nodelay(true);
    m_Clock = std::thread([this] {
        IgnoreBrokenPipes();
        Expire();
    });
    for (size_t i = 0; i < m_Limits.threads; ++i)
        m_Threads.emplace_back([this] {
            IgnoreBrokenPipes();
            Loop();
        });
}

ServiceServer::~ServiceServer() {
    Shutdown();
    ::close(m_Epoll);
    ::close(m_Wake);
    if (m_Tls) SSL_CTX_free(m_Tls);
}

namespace {

// OpenSSL's reason for the last failure, for the line that refuses a file.
std::string TlsReason() {
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    if (error == 0) return "";
    const char *reason = ERR_reason_error_string(error);
    return reason ? std::string(" (") + reason + ")" : "";
}

// A key with a passphrase is refused, never asked for on the terminal.
int NoPassphrase(char *, int, int, void *) { return -1; }

}  // namespace

std::string ServiceServer::ServeTls(const std::string &certificateFile, const std::string &keyPem) {
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (!context) return "certificate: TLS could not be set up" + TlsReason();
    std::string why;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // A write may end part-way (the socket took some), and is taken up again from wherever the rest is.
    SSL_CTX_set_mode(context,
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_default_passwd_cb(context, NoPassphrase);
    ERR_clear_error();
    if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1)
        why = "certificate: not a PEM certificate that can be read" + TlsReason();
    if (why.empty()) {
        BIO *bio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
        EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, NoPassphrase, nullptr) : nullptr;
        if (bio) BIO_free(bio);
        if (!key)
            why = "key: not an unencrypted PEM private key" + TlsReason();
        else if (SSL_CTX_use_PrivateKey(context, key) != 1 || SSL_CTX_check_private_key(context) != 1)
            why = "key: not the private key of the certificate" + TlsReason();
        if (key) EVP_PKEY_free(key);
    }
    if (!why.empty()) {
        SSL_CTX_free(context);
        return why;
    }
    if (m_Tls) SSL_CTX_free(m_Tls);
    m_Tls = context;
    return "";
}

void ServiceServer::AllowLargeBody(const std::string &method, const std::string &path, size_t bytes, Admission admit) {
    m_LargeBodyRoutes.push_back(LargeBodyRoute{method, path, bytes, std::move(admit)});
    // The parser takes the largest body of any route; the connections hold each request to its own.
    size_t largest = m_Limits.bodyBytes;
    for (const LargeBodyRoute &route : m_LargeBodyRoutes) largest = std::max(largest, route.bytes);
    set_payload_max_length(largest);
}

bool ServiceServer::TakesLargeBody(const std::string &method, const std::string &path) const {
    for (const LargeBodyRoute &route : m_LargeBodyRoutes)
        if (route.method == method && route.path == path) return true;
    return false;
}

bool ServiceServer::LargeBodyAdmitted() { return t_LargeBodyAdmitted; }

ConnectionLimits ServiceServer::LimitsOf(const Connection &connection) const {
    ConnectionLimits limits = m_Limits;
    if (connection.largeBody > limits.bodyBytes) limits.bodyBytes = connection.largeBody;
    return limits;
}

void ServiceServer::Admit(Connection &connection) {
    connection.judged = true;
    if (m_LargeBodyRoutes.empty()) return;
    // The request line and the headers, as the parser would read them; the body is not looked at.
    const std::string &bytes = connection.bytes;
    const size_t lineEnd = bytes.find("\r\n");
    const size_t methodEnd = bytes.find(' ');
    if (lineEnd == std::string::npos || methodEnd == std::string::npos || methodEnd > lineEnd) return;
    const size_t targetEnd = bytes.find(' ', methodEnd + 1);
    if (targetEnd == std::string::npos || targetEnd > lineEnd) return;
    httplib::Request request;
    request.method = bytes.substr(0, methodEnd);
    request.target = bytes.substr(methodEnd + 1, targetEnd - methodEnd - 1);
    request.path = request.target.substr(0, request.target.find('?'));
    const LargeBodyRoute *route = nullptr;
    for (const LargeBodyRoute &each : m_LargeBodyRoutes)
        if (each.method == request.method && each.path == request.path) route = &each;
    if (!route) return;
    const size_t blockEnd = bytes.find("\r\n\r\n");
    for (size_t at = lineEnd + 2; at < blockEnd + 2;) {
        const size_t end = bytes.find("\r\n", at);
        const size_t colon = bytes.find(':', at);
        if (colon != std::string::npos && colon < end)
            request.headers.emplace(bytes.substr(at, colon - at), Trimmed(bytes, colon + 1, end));
        at = end + 2;
    }
    sockaddr_storage address = {};
    socklen_t length = sizeof address;
    if (::getpeername(connection.fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        AddressOf(address, request.remote_addr, request.remote_port);
    if (route->admit(request)) connection.largeBody = route->bytes;
}

void ServiceServer::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Ending && !m_Clock.joinable()) return;
        m_Ending = true;
    }
    const uint64_t one = 1;
    (void)!::write(m_Wake, &one, sizeof one);
    m_EndingCv.notify_all();
    if (m_Clock.joinable()) m_Clock.join();
    for (std::thread &thread : m_Threads)
        if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Parked.clear();
}

void ServiceServer::WidenBacklog() {
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
}

void ServiceServer::CloseAfterAnswer(httplib::Response &res) {
    if (!res.has_header("Connection")) res.set_header("Connection", "close");
    t_CloseAfterAnswer = true;
}

bool ServiceServer::process_and_close_socket(socket_t sock) {
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto connection = std::make_unique<Connection>(sock);
    connection->deadline = Clock::now() + m_Limits.idle;
    if (m_Tls) {
        // The session reads and writes the socket itself: without blocking, so that a thread waits for
        // none of its bytes.
        ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
        connection->ssl = SSL_new(m_Tls);
        if (!connection->ssl || SSL_set_fd(connection->ssl, sock) != 1) return true;
        SSL_set_accept_state(connection->ssl);
    }
    bool full;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        full = m_Parked.size() + m_Taken >= m_Limits.connections;
    }
    if (full)
        Drop(std::move(connection), Refusal::Busy);
    else
        Rest(std::move(connection));
    return true;
}

void ServiceServer::Drop(std::unique_ptr<Connection> connection, Refusal refusal) {
    std::string text;
    if (refusal == Refusal::Timeout)
        text = CannedAnswer(408, "Request Timeout", "the request did not arrive whole in time");
    else if (refusal == Refusal::TooLarge)
        text = CannedAnswer(431, "Request Header Fields Too Large", "the request's headers are too large");
    else if (refusal == Refusal::Busy)
        text = CannedAnswer(503, "Service Unavailable", "too many connections are open");
    // Nothing is said on a TLS connection whose handshake did not end: it closes as it is destroyed.
    if (text.empty() || (connection->ssl && !connection->handshaken)) return;
    SendAtOnce(*connection, text.data(), text.size());
    Linger(std::move(connection));
}

void ServiceServer::Linger(std::unique_ptr<Connection> connection) {
    // Closed at once, a socket with bytes unread would reset the connection, and the client could lose
    // the answer before it read it: the service stops sending, then reads and drops what still comes,
    // until the client closes or the linger is over.
    if (connection->ssl && connection->handshaken) {
        ERR_clear_error();
        (void)SSL_shutdown(connection->ssl);
    }
    ::shutdown(connection->fd, SHUT_WR);
    connection->wantsWrite = false;
    connection->closing = true;
    connection->requestBegun = false;
    connection->bytes.clear();
    connection->deadline = Clock::now() + kLinger;
    Rest(std::move(connection));
}

bool ServiceServer::Drain(Connection &connection) {
    char chunk[16384];
    for (int i = 0; i < 16; ++i) {
        const ssize_t got = ::recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got == 0) return false;
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    return true;
}

void ServiceServer::Rest(std::unique_ptr<Connection> connection) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Ending) return;
    // One-shot: the connection's next bytes wake one thread, which has it to itself until it rests again.
    epoll_event event = {};
    event.events = (connection->wantsWrite ? EPOLLOUT : EPOLLIN) | EPOLLRDHUP | EPOLLONESHOT;
    event.data.fd = connection->fd;
    if (::epoll_ctl(m_Epoll, connection->watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, connection->fd, &event) != 0) return;
    connection->watched = true;
    const int fd = connection->fd;
    m_Parked[fd] = std::move(connection);
}

std::unique_ptr<ServiceServer::Connection> ServiceServer::Take(int fd) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto found = m_Parked.find(fd);
    if (found == m_Parked.end()) return nullptr;
    std::unique_ptr<Connection> connection = std::move(found->second);
    m_Parked.erase(found);
    ++m_Taken;
    return connection;
}

bool ServiceServer::Handshake(Connection &connection) {
    // The handshake has a request's time from its first byte.
    if (!connection.requestBegun) {
        connection.requestBegun = true;
        connection.deadline = Clock::now() + m_Limits.request;
    }
    ERR_clear_error();
    const int done = SSL_do_handshake(connection.ssl);
    if (done == 1) {
        connection.handshaken = true;
        connection.wantsWrite = false;
        connection.requestBegun = false;
        connection.deadline = Clock::now() + m_Limits.idle;
        return true;
    }
    const int error = SSL_get_error(connection.ssl, done);
    connection.wantsWrite = error == SSL_ERROR_WANT_WRITE;
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
}

bool ServiceServer::Gather(Connection &connection) {
    const ConnectionLimits limits = LimitsOf(connection);
    const size_t most = limits.headerBytes + FramingAllowance(limits) + limits.bodyBytes;
    char chunk[16384];
    connection.wantsWrite = false;
    while (connection.bytes.size() < most) {
        const ssize_t got = ReadSome(connection, chunk, std::min(sizeof chunk, most - connection.bytes.size()));
        if (got == 0 || got == -2) return false;
        if (got < 0) return true;
        if (!connection.requestBegun) {
            connection.requestBegun = true;
            connection.deadline = Clock::now() + m_Limits.request;
        } else if (connection.largeBody > 0) {
            connection.deadline += std::chrono::duration_cast<Clock::duration>(LargeBodyTime(static_cast<size_t>(got)));
        }
        connection.bytes.append(chunk, static_cast<size_t>(got));
    }
    return true;
}

void ServiceServer::Loop() {
    for (;;) {
        epoll_event event;
        const int count = ::epoll_wait(m_Epoll, &event, 1, 1000);
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Ending) return;
        }
        if (count != 1 || event.data.fd == m_Wake) continue;
        std::unique_ptr<Connection> connection = Take(event.data.fd);
        if (!connection) continue;
        if (connection->closing) {
            if (Drain(*connection)) Rest(std::move(connection));
        } else if (connection->ssl && !connection->handshaken) {
            // Once the handshake ends, the request may already be there behind it.
            if (!Handshake(*connection)) {
                // A handshake that failed is closed as it is.
            } else if (!connection->handshaken) {
                Rest(std::move(connection));
            } else {
                const bool open = Gather(*connection);
                Handle(std::move(connection), open);
            }
        } else {
            const bool open = Gather(*connection);
            Handle(std::move(connection), open);
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        --m_Taken;
    }
}

void ServiceServer::Handle(std::unique_ptr<Connection> connection, bool open) {
    for (;;) {
        RequestExtent extent = MeasureRequest(connection->bytes, LimitsOf(*connection));
        // A body on its way to a route that may take a large one: the route judges the headers before
        // the body is gathered beyond the small limit.
        if (extent.headerEnd > 0 && extent.framed && !connection->judged) {
            Admit(*connection);
            if (connection->largeBody > 0) {
                if (open) open = Gather(*connection);
                extent = MeasureRequest(connection->bytes, LimitsOf(*connection));
            }
        }
        // A request that came whole is answered even when the client closed its side after it; one
        // after another while whole ones follow on the connection.
        if (!connection->bytes.empty() && extent.state == RequestExtent::Whole) {
            if (!Serve(*connection)) return open ? Linger(std::move(connection)) : void();
            continue;
        }
        if (!open) return;
        if (extent.state == RequestExtent::TooLarge) return Drop(std::move(connection), Refusal::TooLarge);
        // A TLS session may hold bytes it read from the socket already: no wake-up comes for those.
        if (Pending(*connection)) {
            const size_t before = connection->bytes.size();
            open = Gather(*connection);
            if (connection->bytes.size() > before || !open) continue;
        }
        if (extent.headerEnd > 0 && extent.expectsContinue && !connection->continueSent) {
            connection->continueSent = true;
            SendAtOnce(*connection, kContinue, sizeof kContinue - 1);
        }
        return Rest(std::move(connection));
    }
}

bool ServiceServer::Serve(Connection &connection) {
    const ConnectionLimits limits = LimitsOf(connection);
    const RequestExtent extent = MeasureRequest(connection.bytes, limits);
    ++connection.served;
    const bool last = connection.served >= m_Limits.requestsPerConnection;
    bool closed = false, answered;
    t_CloseAfterAnswer = false;
    t_LargeBodyAdmitted = connection.largeBody > 0;
    {
        ConnectionStream stream(connection, limits, extent);
        answered = process_request(stream, last, closed, {});
    }
    t_LargeBodyAdmitted = false;
    // The next request is judged on its own.
    connection.judged = false;
    connection.largeBody = 0;
    if (!answered || closed || last || t_CloseAfterAnswer || svr_sock_ == INVALID_SOCKET) return false;
    connection.requestBegun = !connection.bytes.empty();
    connection.continueSent = false;
    connection.deadline = Clock::now() + (connection.requestBegun ? m_Limits.request : m_Limits.idle);
    return true;
}

void ServiceServer::Expire() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Ending) {
        m_EndingCv.wait_for(lock, std::chrono::milliseconds(50));
        // A request that did not come whole in time is answered so; an idle connection is closed.
        const auto now = Clock::now();
        std::vector<std::unique_ptr<Connection>> expired;
        for (auto it = m_Parked.begin(); it != m_Parked.end();) {
            if (it->second->deadline > now) {
                ++it;
                continue;
            }
            ::epoll_ctl(m_Epoll, EPOLL_CTL_DEL, it->first, nullptr);
            it->second->watched = false;
            expired.push_back(std::move(it->second));
            it = m_Parked.erase(it);
        }
        lock.unlock();
        for (auto &connection : expired) {
            const bool begun = connection->requestBegun;
            Drop(std::move(connection), begun ? Refusal::Timeout : Refusal::None);
        }
        lock.lock();
    }
}

}  // namespace xqraid
