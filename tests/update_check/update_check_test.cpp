/*
 * Runs the update check and the HTTP client against servers on the loopback address and compares
 * the JSON that comes back. ManifestServer holds one answer under a mutex: a test sets it with
 * answer(), check() then makes the request, and the handler reads the answer on the server's
 * thread. So answer() has to come before the request it is meant for. Failures of the network, the
 * status or the manifest are expected inside structuredContent, with checked false and an error
 * text. The current version is taken to be 2.0.5, so the expected values move with that number.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "files/update_check.h"
#include "platform/http/http.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;

// A loopback server whose answer the test sets before each request.
class ManifestServer {
public:
    // Routes are set up before start(), so no request can meet a half-built table. The manifest
    // handler reads the stored answer under the lock and notes the User-Agent, which lets a test
    // check how the program names itself.
    ManifestServer() {
        m_http.routes().Get("/manifest.json", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            m_user_agent = req.get_header_value("User-Agent");
            res.status = m_status;
            res.set_content(m_body, m_type);
        });
        // Hands over the ten bytes whole; cpp-httplib itself cuts the body down and answers 206
        // when the request carries a Range header.
        m_http.routes().Get("/range", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("0123456789", "application/octet-stream");
            (void)req;
        });
        m_http.routes().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("X-Test") + ":" + req.body, "text/plain");
        });
        m_http.start();
    }
    void answer(int status, std::string body, std::string type = "application/json") {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_body = std::move(body);
        m_type = std::move(type);
    }
    std::string url(const std::string& path = "/manifest.json") const {
        return m_http.url(path);
    }
    std::string user_agent() {
        std::lock_guard lock(m_mutex);
        return m_user_agent;
    }

private:
    std::mutex m_mutex;
    int m_status = 200;
    std::string m_body, m_type = "application/json", m_user_agent;
    // Declared last, so it is destroyed first, while the mutex and strings its handlers use still
    // exist.
    test_support::LoopbackServer m_http;
};

json check(const std::string& url) { return files::check_app_update(json{{"url", url}}); }

TEST(parse_version, reads_three_numbers_skipping_other_pieces) {
    using V = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
    // Pieces that are not numbers are skipped rather than counted as zero: "2.x.7" gives 2, 7, 0.
    // One small v and then one capital V may lead, in that order, so "vV1.2" gives 1, 2, 0, while
    // "Vv1.2" is left with the piece "v1", loses it and starts at 2. A number beyond 64 bits is
    // skipped too, leaving 1 of "99999999999999999999.1"; 18446744073709551615, the largest that
    // fits, is kept.
    const std::vector<std::pair<std::string, V>> cases = {
        {"2.0.5", {2, 0, 5}},      {" v2.1 ", {2, 1, 0}},         {"V3", {3, 0, 0}},
        {"vV1.2", {1, 2, 0}},      {"Vv1.2", {2, 0, 0}},          {"2.0.5-beta.1", {2, 0, 5}},
        {"2.x.7", {2, 7, 0}},      {"", {0, 0, 0}},               {"   ", {0, 0, 0}},
        {"+1.+2.3.4", {1, 2, 3}},  {"99999999999999999999.1", {1, 0, 0}},
        {"18446744073709551615", {18446744073709551615ull, 0, 0}}, {"1..2", {1, 2, 0}},
    };
    for (const auto& [text, v] : cases) EXPECT_EQ(files::parse_version(text), v) << text;
}

TEST(check_app_update, compares_the_manifest_version_with_the_current_one) {
    ManifestServer server;
    // Against the current 2.0.5, "2.1" reads as 2, 1, 0 and is newer, "2.0" as 2, 0, 0 and is
    // older, and "2.x.7" as 2, 7, 0 and is newer. "2.0.5-beta.1" counts as equal, so it is no
    // update.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"2.0.5", false}, {"2.0.6", true}, {"2.1", true},          {"V3", true},  {"2.0.4", false},
        {"2.0", false},   {"10.0.0", true}, {"2.0.5-beta.1", false}, {"2.x.7", true}, {" ", false},
    };
    for (const auto& [version, newer] : cases) {
        server.answer(200, json{{"version", version}, {"notes", "  fixes \n"}, {"pageUrl", " https://example.test/dl "}}.dump());
        const auto sc = check(server.url())["structuredContent"];
        EXPECT_EQ(sc["checked"], true) << version;
        EXPECT_EQ(sc["hasUpdate"], newer) << version;
        EXPECT_EQ(sc["latestVersion"], version == " " ? "" : version) << version;  // trimmed
        EXPECT_EQ(sc["currentVersion"], "2.0.5");
        EXPECT_EQ(sc["notes"], "fixes");
        EXPECT_EQ(sc["downloadUrl"], "https://example.test/dl");
    }
    EXPECT_EQ(server.user_agent(), "Kestrova/2.0.5");
}

TEST(check_app_update, prefers_the_platform_entry_and_falls_back_step_by_step) {
    ManifestServer server;
    struct Case {
        json manifest;
        std::string latest, download;
    };
    const auto page = files::update_download_page_url();
    // The rows step down from a full platform entry to manifests that are no object at all. In the
    // first, 3.0.0 under downloads.linux wins over the top-level 9.0.0. With no usable version the
    // current one is reported, and with no usable address the built-in download page.
    const std::vector<Case> cases = {
        {{{"version", "9.0.0"}, {"downloads", {{"linux", {{"version", "3.0.0"}, {"url", "https://e.test/linux"}}}}}},
         "3.0.0", "https://e.test/linux"},
        // A platform version that is not text means the current version,
        // even when a top-level version exists.
        {{{"version", "9.0.0"}, {"downloads", {{"linux", {{"version", 3}}}}}, {"pageUrl", "https://e.test/page"}},
         "2.0.5", "https://e.test/page"},
        {{{"pageUrl", "https://e.test/page"}}, "2.0.5", "https://e.test/page"},
        {json::object(), "2.0.5", page},
        {json::array({1, 2}), "2.0.5", page},
        {json(7), "2.0.5", page},
        {{{"version", 9}, {"downloads", {{"linux", "x"}}}, {"notes", 5}}, "2.0.5", page},
    };
    for (const auto& c : cases) {
        server.answer(200, c.manifest.dump());
        const auto answer = check(server.url());
        // size() of a JSON object counts its keys, so an added isError would fail here.
        ASSERT_EQ(answer.size(), 1u) << "only structuredContent";
        const auto& sc = answer["structuredContent"];
        EXPECT_EQ(sc["checked"], true) << c.manifest;
        EXPECT_EQ(sc["latestVersion"], c.latest) << c.manifest;
        EXPECT_EQ(sc["downloadUrl"], c.download) << c.manifest;
        EXPECT_EQ(sc["notes"], "") << c.manifest;
        EXPECT_EQ(sc["hasUpdate"], c.latest != "2.0.5") << c.manifest;
    }
}

TEST(check_app_update, answers_failures_with_checked_false) {
    ManifestServer server;
    struct Case {
        int status;
        std::string body, type;
        std::string error;
    };
    const std::vector<Case> cases = {
        {500, "{\"version\":\"9.0.0\"}", "application/json", "HTTP 500"},
        {404, "nope", "text/plain", "HTTP 404"},
        {200, "<html><body>Update page</body></html>", "text/html", "Invalid update manifest format"},
        {200, "", "application/json", "Invalid update manifest format"},
    };
    for (const auto& c : cases) {
        server.answer(c.status, c.body, c.type);
        const auto answer = check(server.url());
        EXPECT_FALSE(answer.contains("isError"));
        // Compares the whole object: a failed answer carries no latestVersion, notes or
        // downloadUrl.
        EXPECT_EQ(answer["structuredContent"],
                  (json{{"checked", false}, {"hasUpdate", false}, {"currentVersion", "2.0.5"}, {"error", c.error}}));
    }
}

TEST(check_app_update, refuses_addresses_that_are_not_http) {
    // The last entry has a host and a port but no scheme, and is refused like the rest.
    for (const char* url : {"file:///etc/passwd", "ftp://example.test/m.json", "gopher://x", "/etc/passwd", "127.0.0.1:80/m"}) {
        const auto sc = check(url)["structuredContent"];
        EXPECT_EQ(sc["checked"], false) << url;
        EXPECT_EQ(sc["error"], "Only http:// and https:// update addresses are allowed.") << url;
    }
}

TEST(check_app_update, reports_the_client_error_when_nothing_answers) {
    // A port that was just free: the connection is refused at once.
    const int port = test_support::LoopbackServer::refusing_port();
    const auto sc = check("http://127.0.0.1:" + std::to_string(port) + "/m.json")["structuredContent"];
    EXPECT_EQ(sc["checked"], false);
    // The client's own wording is not pinned down; the test asks just for some text.
    EXPECT_FALSE(sc["error"].get<std::string>().empty());
}

TEST(check_app_update, gives_up_after_five_seconds_without_an_answer) {
    // A socket that listens but never accepts: the connection completes in
    // the backlog and the request is never answered.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    // The port was left at 0, so bind() let the kernel choose one; getsockname() reads back which.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const auto started = std::chrono::steady_clock::now();
    const auto sc = check("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/m.json")["structuredContent"];
    const auto took = std::chrono::steady_clock::now() - started;
    ::close(fd);
    EXPECT_EQ(sc["checked"], false);
    // Leaves out the first letter, so "Timed out" and "timed out" both match.
    EXPECT_NE(sc["error"].get<std::string>().find("imed out"), std::string::npos) << sc["error"];
    // Allows 100 ms of slack under the five seconds; the wide upper limit leaves room for a slow
    // machine.
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(check_app_update, blank_url_uses_the_built_in_address) {
    ManifestServer server;
    server.answer(200, R"({"version":"7.0.0"})");
    // The variable stands in for the built-in address, which keeps the test on the loopback
    // server. A blank url and one that is not text both lead there.
    test_support::ScopedEnv manifest("VLX_UPDATE_MANIFEST_URL", server.url());
    const auto sc = files::check_app_update(json{{"url", "   "}})["structuredContent"];
    const auto sc_num = files::check_app_update(json{{"url", 5}})["structuredContent"];
    EXPECT_EQ(sc["latestVersion"], "7.0.0");
    EXPECT_EQ(sc_num["latestVersion"], "7.0.0");
}

TEST(http_client, sends_headers_bodies_and_byte_ranges) {
    ManifestServer server;
    auto posted = platform::http::post(server.url("/echo"), "body!", {{"X-Test", "hdr"}});
    ASSERT_TRUE(posted.ok()) << posted.message();
    EXPECT_EQ(posted->status, 200);
    EXPECT_EQ(posted->body, "hdr:body!");
    EXPECT_EQ(posted->header("content-type"), "text/plain");

    platform::http::Request ranged;
    ranged.url = server.url("/range");
    // Both ends are inclusive: bytes 2 to 4 of "0123456789" are "234".
    ranged.range = {{2, 4}};
    auto part = platform::http::send(ranged);
    ASSERT_TRUE(part.ok()) << part.message();
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "234");

    platform::http::Request small = ranged;
    small.range.reset();
    // Ten bytes against a limit of four: the call fails instead of returning a shortened body.
    small.max_body_bytes = 4;
    EXPECT_FALSE(platform::http::send(small).ok());
}

}  // namespace
