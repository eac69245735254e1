/*
 * Sends every POST to one handler on the server's threads, while the test sets answers, reads the
 * log and releases held replies from its own thread. One mutex guards all the state they share. A
 * path needs its answer before the request comes; without one it gets a 404 but is still logged.
 */
#pragma once
// A loopback stand-in for the three provider APIs: it records every
// request and answers what the test set for its path.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.h"

namespace test_support {

class MockApi {
public:
    struct Seen {
        std::string method, path, query, body;
        std::multimap<std::string, std::string> headers;
        // Ignores the case of the name; a missing header looks the same as an empty one.
        std::string header(const std::string& name) const {
            for (const auto& [k, v] : headers)
                if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
            return "";
        }
    };
    struct Answer {
        int status = 200;
        std::string body;
        std::string type = "application/json";
        bool slow = false;  // held until the server is released or stopped
    };

    MockApi() {
        m_http.routes().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            Answer a;
            {
                std::unique_lock lock(m_mutex);
                Seen s{req.method, req.path, "", req.body, {}};
                // Rebuilt from the parsed parameters, so sorted by name with a trailing ampersand:
                // "b=2&a=1" becomes "a=1&b=2&".
                for (const auto& [k, v] : req.params) s.query += k + "=" + v + "&";
                for (const auto& [k, v] : req.headers) s.headers.emplace(k, v);
                m_seen.push_back(std::move(s));
                a = m_answers.count(req.path) ? m_answers[req.path] : Answer{404, "{\"error\":\"no route\"}"};
                // Waiting gives up the lock, so the test can already find this request in seen()
                // and call release(). The flag stays set, so later slow answers are not held.
                if (a.slow) m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
            }
            res.status = a.status;
            res.set_content(a.body, a.type);
        });
        m_http.start();
    }
    ~MockApi() {
        // Held handlers must wake first, because stop() waits for them to finish.
        release();
        m_http.stop();
    }
    MockApi(const MockApi&) = delete;
    MockApi& operator=(const MockApi&) = delete;

    void answer(const std::string& path, Answer a) {
        std::lock_guard lock(m_mutex);
        m_answers[path] = std::move(a);
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_cv.notify_all();
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    std::string base() const { return m_http.url(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
    std::map<std::string, Answer> m_answers;
    std::vector<Seen> m_seen;
    // Declared last, so it is destroyed before the members its handler uses.
    LoopbackServer m_http;
};

}  // namespace test_support
