// xqraid serve over TLS: the service's own connections speak it however a client's bytes are cut, a
// handshake that stalls holds no thread and ends at its deadline, and a certificate or key that does not
// fit is refused at start.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "serve_fixture.h"

namespace {

// A self-signed certificate for 127.0.0.1 and its key (P-256), written as PEM files into folder; the
// key's file has the given mode.
struct Credentials {
    std::string certificate, key;
};

Credentials MakeCertificate(const TempFolder &folder, const std::string &name, mode_t keyMode = 0600) {
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME *subject = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(certificate, subject);
    X509_sign(certificate, key, EVP_sha256());
    Credentials made{folder.File(name + "-cert.pem", ""), folder.File(name + "-key.pem", "")};
    FILE *out = std::fopen(made.certificate.c_str(), "w");
    PEM_write_X509(out, certificate);
    std::fclose(out);
    out = std::fopen(made.key.c_str(), "w");
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    ::chmod(made.key.c_str(), keyMode);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return made;
}

// A TLS client of the service on a blocking socket, that trusts whatever certificate it is shown.
class TlsClient {
public:
    explicit TlsClient(int port) : m_Context(SSL_CTX_new(TLS_client_method())), m_Fd(Connect(port)) {
        SSL_CTX_set_min_proto_version(m_Context, TLS1_2_VERSION);
        m_Ssl = SSL_new(m_Context);
        SSL_set_fd(m_Ssl, m_Fd);
        timeval most = {10, 0};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &most, sizeof most);
        m_Connected = m_Fd >= 0 && SSL_connect(m_Ssl) == 1;
    }
    ~TlsClient() {
        SSL_free(m_Ssl);
        SSL_CTX_free(m_Context);
        if (m_Fd >= 0) ::close(m_Fd);
    }
    bool Connected() const { return m_Connected; }
    bool Send(const std::string &bytes) {
        return SSL_write(m_Ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }
    // The status of the next whole answer (0 when none came); its body in *body.
    int Answer(std::string *body = nullptr) {
        for (;;) {
            const size_t headEnd = m_Got.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const std::string head = m_Got.substr(0, headEnd);
                const size_t length = head.find("Content-Length: ");
                const size_t size =
                    length == std::string::npos ? 0 : std::strtoul(head.c_str() + length + 16, nullptr, 10);
                if (m_Got.size() >= headEnd + 4 + size) {
                    if (body) *body = m_Got.substr(headEnd + 4, size);
                    m_Got.erase(0, headEnd + 4 + size);
                    return std::atoi(head.c_str() + 9);
                }
            }
            char buffer[16384];
            const int got = SSL_read(m_Ssl, buffer, sizeof buffer);
            if (got <= 0) return 0;
            m_Got.append(buffer, static_cast<size_t>(got));
        }
    }

private:
    SSL_CTX *m_Context;
    SSL *m_Ssl = nullptr;
    int m_Fd;
    bool m_Connected = false;
    std::string m_Got;
};

// Whether the service closed fd within most seconds, whatever it sent before.
bool ClosedWithin(int fd, double most) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(most);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        if (::read(fd, buffer, sizeof buffer) <= 0) return true;
    }
    return false;
}

struct TlsMachine {
    explicit TlsMachine(const Credentials &credentials)
        : served([&] {
              xqraid::ServeOptions options;
              options.tlsCert = credentials.certificate;
              options.tlsKey = credentials.key;
              return options;
          }()) {}
    ServedMachine served;
};

TEST(ServeTls, RequestsAreAnsweredWholeHoweverTheirBytesAreCut) {
    TempFolder folder;
    TlsMachine machine(MakeCertificate(folder, "service"));
    const int port = machine.served.port;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string get = "GET /api/v1/status HTTP/1.1\r\n" + host + "\r\n";
    const std::string mute = "POST /api/v1/controllers/sata-a:0/alarm/mute HTTP/1.1\r\n" + host +
                             "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n";
    // Each case: the pieces sent one after another on one connection, and the statuses answered.
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<int>>> cases = {
        {"one request", {get}, {200}},
        {"two requests on one connection, one after the other's answer", {get, get}, {200, 200}},
        {"two requests in one piece", {get + "GET /nothing HTTP/1.1\r\n" + host + "\r\n"}, {200, 404}},
        {"a request a byte at first, then the rest", {get.substr(0, 1), get.substr(1)}, {200}},
        {"a body after its headers", {mute, "{}"}, {403}},
        {"a body over the limit", {mute.substr(0, mute.size() - 5) + "99999\r\n\r\n"}, {413}},
    };
    for (const auto &[what, pieces, statuses] : cases) {
        SCOPED_TRACE(what);
        TlsClient client(port);
        ASSERT_TRUE(client.Connected());
        size_t answered = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            ASSERT_TRUE(client.Send(pieces[i]));
            // Each piece but the last is left to arrive on its own; two whole requests wait for their answers.
            if (i + 1 < pieces.size() && pieces.size() == statuses.size()) {
                EXPECT_EQ(client.Answer(), statuses[answered++]);
            } else if (i + 1 < pieces.size()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        while (answered < statuses.size()) EXPECT_EQ(client.Answer(), statuses[answered++]);
    }
    // Plain HTTP to the TLS port is no handshake: the connection is closed unanswered.
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    EXPECT_TRUE(ClosedWithin(fd, 10));
    ::close(fd);
}

// More clients stalling in the handshake than the service has threads, some having sent nothing and
// some half a ClientHello: another client is answered while they are all still connected, and each is
// closed at its deadline.
TEST(ServeTls, AHandshakeThatStallsHoldsNoThread) {
    TempFolder folder;
    TlsMachine machine(MakeCertificate(folder, "service"));
    const int port = machine.served.port;
    // The first bytes of a real ClientHello: those of a client whose handshake goes nowhere.
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    SSL *ssl = SSL_new(context);
    BIO *in = BIO_new(BIO_s_mem()), *out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_connect(ssl);
    char hello[512];
    const int helloBytes = BIO_read(out, hello, sizeof hello);
    ASSERT_GT(helloBytes, 10);
    SSL_free(ssl);
    SSL_CTX_free(context);
    std::vector<int> stalled;
    for (int i = 0; i < 40; ++i) {
        const int fd = Connect(port);
        ASSERT_GE(fd, 0);
        if (i % 2) {
            ASSERT_EQ(::send(fd, hello, static_cast<size_t>(helloBytes / 2), MSG_NOSIGNAL), helloBytes / 2);
        }
        stalled.push_back(fd);
    }
    TlsClient client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"));
    EXPECT_EQ(client.Answer(), 200);
    int open = 0;
    for (int fd : stalled) {
        pollfd p = {fd, POLLIN, 0};
        open += ::poll(&p, 1, 0) == 0;
    }
    EXPECT_EQ(open, 40) << "stalled handshakes closed before another client was answered";
    for (int fd : stalled) {
        EXPECT_TRUE(ClosedWithin(fd, 15)) << "a stalled handshake was kept past its deadline";
        ::close(fd);
    }
}

TEST(ServeTls, ACertificateOrKeyThatDoesNotFitIsRefusedAtStart) {
    TempFolder folder;
    const Credentials good = MakeCertificate(folder, "good");
    const Credentials other = MakeCertificate(folder, "other");
    const Credentials open = MakeCertificate(folder, "open", 0644);
    const std::string none = folder.File("none.pem", "no PEM here\n");
    ::chmod(none.c_str(), 0600);
    const std::vector<std::tuple<std::string, Credentials, std::string>> cases = {
        {"a key others may read", {open.certificate, open.key}, "it must be 0600"},
        {"a key of another certificate", {good.certificate, other.key}, "not the private key of the certificate"},
        {"a certificate that is none", {none, good.key}, "--tls-cert " + none + ": not a PEM certificate"},
        {"a key that is none", {good.certificate, none}, "--tls-key " + none + ": not an unencrypted PEM private key"},
        {"a certificate without its key", {good.certificate, ""}, "give both or neither"},
    };
    xqraid::GlobalOptions global;
    global.simulate = true;
    xqraid::Session session(global);
    for (const auto &[what, credentials, words] : cases) {
        SCOPED_TRACE(what);
        xqraid::ServeOptions options;
        options.listen = "127.0.0.1:0";
        options.tlsCert = credentials.certificate;
        options.tlsKey = credentials.key;
        try {
            xqraid::Service service(session, options);
            service.Start();
            ADD_FAILURE() << "started";
        } catch (const xqraid::ToolError &error) {
            EXPECT_EQ(error.code, xqraid::kExitUsage);
            EXPECT_NE(error.message.find(words), std::string::npos) << error.message;
        }
    }
    xqraid::ServeOptions options;
    options.listen = "127.0.0.1:0";
    options.tlsCert = good.certificate;
    options.tlsKey = good.key;
    xqraid::Service service(session, options);
    EXPECT_GT(service.Start(), 0);
}

}  // namespace
