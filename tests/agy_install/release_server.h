#pragma once
// A loopback HTTPS server standing in for the agy release server: the
// manifest at /manifests/{platform}.json and the archive at /archive/{name},
// answering ranged requests in the way a test asks for, with a throw-away
// certificate that the installer trusts through VLX_AGY_CA_FILE.

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agy_install/agy_install.h"
#include "state/ids.h"
#include "support/loopback_server.h"

namespace agy_test {

namespace fs = std::filesystem;

/// How the archive is served.
enum class ArchiveMode {
    Ranged,        // 206 for "bytes=N-", 200 without a range
    IgnoreRange,   // always the whole file with 200
    Satisfied,     // 416 for any range
    Failing,       // 500
    Slow,          // 200 with a large announced length, trickled out until the client goes
    CutShort,      // the first answer ends halfway through its announced length
    Trickle,       // as Ranged, but the body comes in small pieces with pauses, so progress can be watched
};

class ReleaseServer {
public:
    explicit ReleaseServer(const fs::path& dir) : m_https(test_support::LoopbackServer::Https{dir}) {
        if (m_https.cert().empty()) return;  // no certificate, no server
        m_https.routes().Get(R"(/manifests/(.+)\.json)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            if (req.matches[1] != std::string(agy_install::platform_key()) || m_manifest_status != 200) {
                res.status = req.matches[1] == std::string(agy_install::platform_key()) ? m_manifest_status : 404;
                return;
            }
            if (!m_manifest_redirect.empty()) {
                res.set_redirect(m_manifest_redirect);
                return;
            }
            res.set_content(m_manifest, "application/json");
        });
        m_https.routes().Get(R"(/archive/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            serve_archive(req, res);
        });
        m_https.start();
    }
    ~ReleaseServer() {
        // A trickled answer ends once it sees the stop, so the loop can end.
        m_stop = true;
        m_https.stop();
    }
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    bool ready() const { return m_https.ok(); }
    const fs::path& cert() const { return m_https.cert(); }
    std::string base() const { return m_https.url(); }

    /// Serves `archive` under the name and a manifest that names it with
    /// the given digest (the archive's own when empty).
    void publish(const std::string& version, const std::string& name, std::string archive, std::string digest = "") {
        std::lock_guard lock(m_mutex);
        if (digest.empty()) digest = state::sha512_hex(archive).value();
        m_archive = std::move(archive);
        m_manifest = nlohmann::json{{"version", " " + version + " "}, {"url", base() + "/archive/" + name},
                                    {"sha512", digest}, {"notes", "ignored"}}
                         .dump();
    }
    void set_manifest(std::string body) {
        std::lock_guard lock(m_mutex);
        m_manifest = std::move(body);
    }
    void set_manifest_status(int status) {
        std::lock_guard lock(m_mutex);
        m_manifest_status = status;
    }
    void redirect_manifest(std::string to) {
        std::lock_guard lock(m_mutex);
        m_manifest_redirect = std::move(to);
    }
    void set_mode(ArchiveMode mode) {
        std::lock_guard lock(m_mutex);
        m_mode = mode;
    }
    /// The "Range" header of each archive request ("" without one).
    std::vector<std::string> ranges_seen() {
        std::lock_guard lock(m_mutex);
        return m_ranges;
    }

private:
    void serve_archive(const httplib::Request& req, httplib::Response& res) {
        std::string archive;
        ArchiveMode mode;
        {
            std::lock_guard lock(m_mutex);
            m_ranges.push_back(req.get_header_value("Range"));
            archive = m_archive;
            mode = m_mode;
            if (mode == ArchiveMode::CutShort) m_mode = ArchiveMode::Ranged;  // only the first answer
        }
        // The test answers ranges itself; the library would otherwise cut
        // every body to the asked range whatever status is set.
        const_cast<httplib::Request&>(req).ranges.clear();
        std::size_t offset = 0;
        const std::string range = req.get_header_value("Range");
        if (range.rfind("bytes=", 0) == 0) offset = std::stoull(range.substr(6));
        switch (mode) {
        case ArchiveMode::Failing:
            res.status = 500;
            return;
        case ArchiveMode::Satisfied:
            if (!range.empty()) {
                res.status = 416;
                return;
            }
            res.set_content(archive, "application/octet-stream");
            return;
        case ArchiveMode::IgnoreRange:
            res.status = 200;
            res.set_content(archive, "application/octet-stream");
            return;
        case ArchiveMode::Ranged:
            if (!range.empty()) {
                res.status = 206;
                res.set_header("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                    std::to_string(archive.size() - 1) + "/" +
                                                    std::to_string(archive.size()));
                res.set_content(archive.substr(std::min(offset, archive.size())), "application/octet-stream");
                return;
            }
            res.set_content(archive, "application/octet-stream");
            return;
        case ArchiveMode::CutShort: {
            const std::size_t half = archive.size() / 2;
            res.set_content_provider(archive.size(), "application/octet-stream",
                                     [archive, half](std::size_t at, std::size_t, httplib::DataSink& sink) {
                                         if (at >= half) return false;  // drops the connection
                                         sink.write(archive.data() + at, half - at);
                                         return true;
                                     });
            return;
        }
        case ArchiveMode::Trickle: {
            const std::size_t from = std::min(offset, archive.size());
            if (from > 0) {
                res.status = 206;
                res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(archive.size() - 1) +
                                                    "/" + std::to_string(archive.size()));
            }
            res.set_content_provider(archive.size() - from, "application/octet-stream",
                                     [this, archive, from](std::size_t at, std::size_t, httplib::DataSink& sink) {
                                         if (m_stop) return false;
                                         std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                         const std::size_t n = std::min<std::size_t>(16 * 1024, archive.size() - from - at);
                                         return sink.write(archive.data() + from + at, n);
                                     });
            return;
        }
        case ArchiveMode::Slow:
            res.set_content_provider(std::size_t(512) * 1024 * 1024, "application/octet-stream",
                                     [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         static const std::string chunk(16 * 1024, 'x');
                                         if (m_stop) return false;
                                         std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                         return sink.write(chunk.data(), chunk.size());
                                     });
            return;
        }
    }

    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::string m_manifest;
    int m_manifest_status = 200;
    std::string m_manifest_redirect;
    std::string m_archive;
    ArchiveMode m_mode = ArchiveMode::Ranged;
    std::vector<std::string> m_ranges;
    test_support::LoopbackServer m_https;
};

}  // namespace agy_test
