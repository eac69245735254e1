/*
 * Checks the HTTP client against a real server on the loopback interface, and the texts for status
 * codes. The server's handlers share a mutex, a condition variable and a flag with the test: /slow
 * holds its reply until the destructor sets the flag, which keeps a request in flight for as long
 * as a test needs. /echo sends the X-Key header back, so a test sees what arrived.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/http/http.h"
#include "support/loopback_server.h"

namespace {

namespace http = platform::http;

// A loopback server with one slow route that waits until released.
class SlowServer {
public:
    SlowServer() {
        m_http.routes().Post("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(m_mutex);
            // Waiting gives up the mutex, so the destructor can take it. The 30 seconds bound the
            // wait should no release come.
            m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
            res.set_content("{}", "application/json");
        });
        m_http.routes().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("X-Key"), "text/plain");
        });
        m_http.start();
    }
    ~SlowServer() {
        {
            // Setting the flag under the mutex keeps a handler from missing the wake-up between
            // its check and its sleep. The release comes before stop() so that no handler is left
            // waiting for it.
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_cv.notify_all();
        m_http.stop();
    }
    std::string url(const std::string& path) const { return m_http.url(path); }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
    // Declared last and so destroyed first, while the mutex and condition variable its handlers
    // use still exist.
    test_support::LoopbackServer m_http;
};

TEST(http_send, a_stop_abandons_a_request_in_flight) {
    SlowServer server;
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    http::Request req;
    req.method = "POST";
    req.url = server.url("/slow");
    // Longer than the 10 seconds allowed below, so a timeout cannot pass for a stop.
    req.timeout = std::chrono::seconds(20);
    req.should_stop = [&] { return stop.load(); };
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = http::send(req);
    // Join before the first ASSERT, which returns on failure: destroying a joinable thread ends
    // the program.
    stopper.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), http::kStoppedMessage);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST(http_send, refuses_header_texts_with_line_breaks_without_showing_them) {
    SlowServer server;
    // The explicit length 4 keeps the null byte and the y after it in the value.
    for (const std::string& value : std::vector<std::string>{"key\r\nX-Injected: 1", "key\n", std::string("ke\0y", 4), "k\x7f"}) {
        const auto r = http::post(server.url("/echo"), "", {{"X-Key", value}});
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.message().find("\"X-Key\""), std::string::npos) << r.message();
        // The header's own name does not match here, since the search respects case and X-Key has
        // a capital K.
        EXPECT_EQ(r.message().find("key"), std::string::npos) << r.message();
    }
    // A tab is the one control character here that must get through unchanged.
    const auto ok = http::post(server.url("/echo"), "", {{"X-Key", "plain\tvalue"}});
    ASSERT_TRUE(ok.ok()) << ok.message();
    EXPECT_EQ(ok->body, "plain\tvalue");
}

TEST(reason_phrase, names_common_codes_and_marks_unknown_ones) {
    EXPECT_EQ(http::reason_phrase(429), "Too Many Requests");
    EXPECT_EQ(http::reason_phrase(503), "Service Unavailable");
    EXPECT_EQ(http::reason_phrase(599), "<unknown status code>");
}

}  // namespace
