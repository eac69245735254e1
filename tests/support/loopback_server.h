#pragma once
// A test's own HTTP server on a free loopback port, serving on a thread of
// its own from start() until stop() or the object's end. HTTPS (with a
// throw-away certificate) is there for the files that include the HTTP
// library with CPPHTTPLIB_OPENSSL_SUPPORT defined.
//
// Handlers often reach into their owner: declare the server after what they
// use (so it stops first), or stop() it first in the owner's destructor.

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace test_support {

class LoopbackServer {
public:
    /// Plain HTTP.
    LoopbackServer() : m_server(std::make_unique<httplib::Server>()), m_scheme("http") {}
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    /// HTTPS for 127.0.0.1 with a certificate made in `dir` (see cert());
    /// not ok() when openssl could not make one.
    struct Https {
        std::filesystem::path dir;
    };
    explicit LoopbackServer(const Https& https) : m_scheme("https") {
        const auto certificate = make_test_certificate(https.dir);
        if (!certificate) return;
        m_cert = certificate->cert;
        m_server = std::make_unique<httplib::SSLServer>(m_cert.c_str(), certificate->key.c_str());
    }
#endif
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    /// Where the routes are set, before start().
    httplib::Server& routes() { return *m_server; }

    /// Binds a free port and serves. The socket listens from the bind on, so
    /// a request sent at once waits in its queue; the loop is running when
    /// this returns, so a stop right after is not lost.
    bool start() {
        if (!m_server || m_thread.joinable()) return ok();
        m_port = m_server->bind_to_any_port("127.0.0.1");
        if (m_port <= 0) return false;
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    /// Stops serving and waits for the loop to end (a handler that is still
    /// answering finishes first).
    void stop() {
        if (!m_thread.joinable()) return;
        m_server->stop();
        m_thread.join();
    }

    bool ok() const { return m_server && m_port > 0; }
    int port() const { return m_port; }
    /// "http://127.0.0.1:N" (or https), with `path` after it.
    std::string url(const std::string& path = "") const {
        return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + path;
    }
    /// The certificate an HTTPS server shows, for the client to trust.
    const std::filesystem::path& cert() const { return m_cert; }

    /// A loopback port that was free a moment ago and on which nothing
    /// listens: a connection to it is refused at once.
    static int refusing_port() {
        httplib::Server probe;
        return probe.bind_to_any_port("127.0.0.1");
    }

private:
    std::unique_ptr<httplib::Server> m_server;
    std::string m_scheme;
    std::filesystem::path m_cert;
    std::thread m_thread;
    int m_port = 0;
};

}  // namespace test_support
