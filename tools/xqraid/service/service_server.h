// The service's HTTP server: cpp-httplib's request parsing, routing and answers, over connections that
// this class keeps itself, so that no client can hold a thread by being slow or idle.
//
// A connection between requests, and a request still arriving, is parked in one epoll set that a
// fixed number of threads wait on. Its next bytes wake one of them (one-shot), which gathers what has
// come and, once the request is whole (its header block and the body its framing announces, up to the
// body limit), parses and answers it from those bytes on the spot; otherwise the connection is parked
// again. So a thread is busy only while an answer is made, never while a client is slow or idle, and
// an answer costs no hand-over between threads. Each request has a deadline from its first byte to its
// last; a request not whole by then is answered 408 and its connection closed, however steadily its
// bytes trickle. A connection idle longer than the idle time is closed. Answers go out with
// TCP_NODELAY, so that an answer on a kept-alive connection never waits for the client's
// acknowledgement of the one before.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace xqraid {

struct ConnectionLimits {
    std::chrono::milliseconds request{3000};  // from a request's first byte to its last
    std::chrono::milliseconds idle{3000};     // before a connection's first request, and between two
    std::chrono::milliseconds write{3000};    // the longest a client may take no byte of its answer
    size_t headerBytes = 16384;               // the request line and the headers
    size_t bodyBytes = 4096;                  // a request's body, in any framing
    size_t threads = 32;                      // the threads that answer
    size_t connections = 4096;                // connections kept at once; a new one beyond is closed
    size_t requestsPerConnection = 1000;
};

class ServiceServer : public httplib::Server {
public:
    explicit ServiceServer(ConnectionLimits limits);
    ~ServiceServer() override;
    ServiceServer(const ServiceServer &) = delete;
    ServiceServer &operator=(const ServiceServer &) = delete;

    // Ends the watcher and the answering threads and closes every connection. Call once the server
    // was stopped and listen_after_bind returned; the destructor does it too.
    void Shutdown();

    // Lets the kernel queue as many connections as it takes while the service accepts them (the
    // library listens with a queue of 5, beyond which a burst of clients waits seconds for the
    // kernel's retries). Call after binding.
    void WidenBacklog();

    // From a handler: the connection is closed after this answer (a body that was not read, a request
    // the service could not frame), and the answer says so.
    static void CloseAfterAnswer(httplib::Response &res);

    const ConnectionLimits &Limits() const { return m_Limits; }

    struct Connection;

private:
    // Called by the library's accept loop for each new connection: the connection is parked at once.
    bool process_and_close_socket(socket_t sock) override;

    // Each answering thread: waits for a parked connection's bytes, gathers them, and answers each
    // request that is whole.
    void Loop();
    void Handle(std::unique_ptr<Connection> connection, bool open);
    // Answers the whole request at the start of the connection's bytes; false when the connection is
    // to be closed.
    bool Serve(Connection &connection);
    // Reads what a connection has; false when the client closed its side.
    bool Gather(Connection &connection);
    // Parks a connection until its next bytes.
    void Rest(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> Take(int fd);
    // The clock: closes connections past their deadline.
    void Expire();
    // Closes a connection that was answered for the last time, once the client has read the answer.
    void Linger(std::unique_ptr<Connection> connection);
    // Reads and drops what a lingering connection has; false when the client closed its side.
    bool Drain(Connection &connection);
    // Closes the connection, first answering why where there is a request to answer.
    enum class Refusal { None, Timeout, TooLarge, Busy };
    void Drop(std::unique_ptr<Connection> connection, Refusal refusal);

    const ConnectionLimits m_Limits;
    int m_Epoll = -1;
    int m_Wake = -1;  // an eventfd that wakes the threads to end
    std::mutex m_Mutex;
    std::condition_variable m_EndingCv;
    bool m_Ending = false;
    std::map<int, std::unique_ptr<Connection>> m_Parked;
    size_t m_Taken = 0;  // connections a thread has
    std::thread m_Clock;
    std::vector<std::thread> m_Threads;
};

// Where a request whose bytes begin `bytes` ends, or why it is not known yet. Whole when the header
// block and the body its framing announces are all there, or when the body is already beyond the
// limit (the parser then refuses it); More while bytes are missing; TooLarge when the header block
// is over its limit. `headerEnd` is the size of the header block with its empty line, and `framed`
// whether the request announces a body at all (Content-Length or chunked).
struct RequestExtent {
    enum { More, Whole, TooLarge } state = More;
    size_t headerEnd = 0;
    bool framed = false;
    bool expectsContinue = false;
};
RequestExtent MeasureRequest(const std::string &bytes, const ConnectionLimits &limits);

}  // namespace xqraid
