// The install steps of the Terminal windows, run for real with bash and
// curl against a loopback HTTPS server whose throw-away certificate curl
// trusts through CURL_CA_BUNDLE: a script runs only when it is one.

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include <gtest/gtest.h>

#include <thread>

#include "cli_providers/cli_providers.h"
#include "platform/process/process.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

constexpr const char* kFailed = "Install failed. Check your network connection and try again.";

class ScriptServer {
public:
    explicit ScriptServer(const fs::path& dir) {
        const auto certificate = test_support::make_test_certificate(dir);
        if (!certificate) return;
        m_cert = certificate->cert;
        m_server = std::make_unique<httplib::SSLServer>(m_cert.c_str(), certificate->key.c_str());
        const auto serve = [this](const std::string& path, std::string body) {
            m_server->Get(path, [body](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, "application/octet-stream");
            });
        };
        serve("/good.sh", "#!/bin/sh\necho installed > \"$HOME/installed\"\n");
        serve("/empty.sh", "");
        serve("/portal.sh", "\n  <!DOCTYPE html>\n<html><body>Sign in to the network<script>#!</script></body></html>\n");
        serve("/bare.sh", "<HTML><body>#!/bin/sh</body></HTML>");
        serve("/noshebang.sh", "echo installed > \"$HOME/installed\"\n");
        serve("/failing.sh", "#!/bin/sh\nexit 3\n");
        m_port = m_server->bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
    }
    ~ScriptServer() {
        if (!m_server) return;
        m_server->stop();
        m_thread.join();
    }
    bool ready() const { return m_server && m_port > 0; }
    const fs::path& cert() const { return m_cert; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    fs::path m_cert;
    std::unique_ptr<httplib::SSLServer> m_server;
    int m_port = -1;
    std::thread m_thread;
};

struct Ran {
    std::string out;
    bool installed = false;
    bool signed_in = false;
};

Ran run_steps(const TempDir& tmp, const ScriptServer& server, const std::string& url) {
    platform::process::Command c;
    c.program = "bash";
    c.args = {"-c", cli_providers::install_then_run_script(url, "sh", "echo signed-in > \"$HOME/signed-in\"")};
    c.env = {{"HOME", tmp.path().native()}, {"TMPDIR", tmp.path().native()}, {"CURL_CA_BUNDLE", server.cert().native()}};
    c.in = platform::process::Stdio::Null;
    c.out = platform::process::Stdio::Pipe;
    c.err = platform::process::Stdio::Pipe;
    const auto r = platform::process::run(c, {.timeout = std::chrono::seconds(60)});
    EXPECT_TRUE(r.ok());
    Ran ran;
    if (r.ok()) ran.out = r->out;
    ran.installed = fs::exists(tmp / "installed");
    ran.signed_in = fs::exists(tmp / "signed-in");
    return ran;
}

TEST(install_steps, run_a_downloaded_script_and_then_the_sign_in) {
    TempDir tmp;
    ScriptServer server(tmp.path());
    ASSERT_TRUE(server.ready());
    const Ran ran = run_steps(tmp, server, server.url("/good.sh"));
    EXPECT_TRUE(ran.installed) << ran.out;
    EXPECT_TRUE(ran.signed_in) << ran.out;
    EXPECT_EQ(ran.out.find(kFailed), std::string::npos) << ran.out;
    // The private folder of the download is gone.
    for (const auto& e : fs::directory_iterator(tmp.path()))
        EXPECT_NE(e.path().filename().native().rfind("vlx_install.", 0), 0u) << e.path();
}

TEST(install_steps, refuse_what_is_not_an_install_script_and_say_why) {
    TempDir tmp;
    ScriptServer server(tmp.path());
    ASSERT_TRUE(server.ready());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {server.url("/empty.sh"), "The downloaded install script is empty, so it was not run."},
        {server.url("/portal.sh"), "The download is a web page, not an install script, so it was not run."},
        {server.url("/bare.sh"), "The download is a web page, not an install script, so it was not run."},
        {server.url("/noshebang.sh"), "The downloaded install script does not start with \"#!\", so it was not run."},
        {server.url("/missing.sh"), "The install script could not be downloaded."},
        // Never over plain http, whatever the address says.
        {"http://127.0.0.1:1/good.sh", "The install script could not be downloaded."},
        {server.url("/failing.sh"), ""},
    };
    for (const auto& [url, why] : cases) {
        const Ran ran = run_steps(tmp, server, url);
        EXPECT_FALSE(ran.installed) << url;
        EXPECT_FALSE(ran.signed_in) << url;
        EXPECT_NE(ran.out.find(why + (why.empty() ? "" : "\n") + kFailed), std::string::npos) << url << "\n" << ran.out;
    }
}

}  // namespace
