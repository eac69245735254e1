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

#include "support/loopback_server.h"

namespace provider_test {

namespace fs = std::filesystem;

class ScriptServer {
public:
    explicit ScriptServer(const fs::path& dir) : m_https(test_support::LoopbackServer::Https{dir}) {
        if (m_https.cert().empty()) return;  // no certificate, no server
        const auto serve = [this](const std::string& path, std::string body) {
            m_https.routes().Get(path, [body](const httplib::Request&, httplib::Response& res) {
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
        m_https.start();
    }
    bool ready() const { return m_https.ok(); }
    const fs::path& cert() const { return m_https.cert(); }
    std::string url(const std::string& path) const { return m_https.url(path); }

private:
    test_support::LoopbackServer m_https;
};

}  // namespace provider_test
