#pragma once
// A loopback HTTPS server standing in for the vendors' install-script
// addresses, with a throw-away certificate that curl trusts through
// CURL_CA_BUNDLE. Each path answers one kind of download.

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace provider_test {

namespace fs = std::filesystem;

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
        // Installs a codex that writes its arguments into the home folder.
        serve("/codex.sh", "#!/bin/sh\nmkdir -p \"$HOME/.local/bin\"\n"
                           "printf '#!/bin/sh\\necho \"$*\" > \"$HOME/codex-ran\"\\n' > \"$HOME/.local/bin/codex\"\n"
                           "chmod 755 \"$HOME/.local/bin/codex\"\n");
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

}  // namespace provider_test
