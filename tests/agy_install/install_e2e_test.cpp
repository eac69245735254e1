// "start_agy_install", "get_agy_install_status" and "cancel_agy_install"
// end to end: the real executable over MCP against a loopback HTTPS
// release server, installing into a throw-away home folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process/process.h"
#include "agy_install/release_server.h"
#include "state/state.h"

namespace {

using agy_test::ArchiveMode;
using agy_test::ReleaseServer;
using nlohmann::json;
using test_support::McpSession;
using test_support::TempDir;
namespace fs = std::filesystem;

// The installed tool records that its install step ran.
const std::string kAgyScript = "#!/bin/sh\necho \"$@\" > \"$HOME/install-step\"\n";

// What the status tool answers while no run has been started, and what a cancel without a run must
// leave unchanged.
json empty_status() { return {{"error", ""}, {"phase", ""}, {"received", 0}, {"total", 0}}; }

// Packs `program` as the single member "antigravity"; `-C` keeps the folder out of the member's
// name. The archive comes back through tar's standard output, and a failed run gives "", which the
// caller has to check.
std::string tar_gz_with_antigravity(const fs::path& dir, const std::string& program) {
    test_support::write_file(dir / "pkg/antigravity", program);
    fs::permissions(dir / "pkg/antigravity", fs::perms(0755));
    platform::process::Command cmd;
    cmd.program = "tar";
    cmd.env["PATH"] = "/usr/bin:/bin";
    cmd.args = {"-czf", "-", "-C", (dir / "pkg").string(), "antigravity"};
    auto ran = platform::process::run(cmd);
    return ran.ok() ? ran.value().out : std::string();
}

// One machine: a home folder, a data folder, the release server and an
// MCP session that installs from it.
class Installer {
public:
    Installer() : m_server(m_certs.path()) {}

    bool ready() const { return m_server.ready(); }
    ReleaseServer& server() { return m_server; }
    fs::path home() const { return m_home.path(); }
    fs::path agy() const { return m_home / ".local/bin/agy"; }
    fs::path downloads() const { return m_data / "downloads"; }
    // Must spell the installer's own file name, for example "agy-3.0-", the platform key and
    // ".part". Tests use it both to plant a part file and to look for one.
    fs::path part(const std::string& version) const {
        return downloads() / ("agy-" + version + "-" + std::string(agy_install::platform_key()) + ".part");
    }

    // The program starts at the first call, so a test can publish a release and plant files before
    // it runs. Later calls share the session, and `HOME` points into the temporary folder, which
    // keeps the tester's real home out of the run.
    McpSession& session() {
        if (!m_session)
            m_session = std::make_unique<McpSession>(
                m_data.path(), McpSession::Env{
                                   {"HOME", m_home.path().string()},
                                   {"VLX_AGY_MANIFEST_BASE", m_server.base() + "/manifests"},
                                   {"VLX_AGY_CA_FILE", m_server.cert().string()}});
        return *m_session;
    }
    json call(const std::string& tool) { return session().call(tool); }
    json status() { return call("get_agy_install_status")["structuredContent"]; }

    /// Polls until the run has ended (or a phase is reached).
    json wait_for(const std::set<std::string>& phases = {"done", "error", "cancelled"}, int timeout_s = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        for (;;) {
            json s = status();
            if (phases.count(s["phase"].get<std::string>())) return s;
            // On a timeout the last status is returned without a failure; the caller's check of
            // "phase" then reports it. The deadline is tested after the poll, so there is at least
            // one answer.
            if (std::chrono::steady_clock::now() > deadline) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The answer of the start call is dropped on purpose: it comes before the work is done, and
    // the outcome is known only from the status.
    json install() {
        (void)call("start_agy_install");
        return wait_for();
    }

private:
    // The order of these members matters. The server is built from the certificate folder, so
    // `m_certs` comes before it. Members are destroyed in reverse, so the session ends before the
    // server and the folders go away.
    TempDir m_home, m_data, m_certs;
    ReleaseServer m_server;
    std::unique_ptr<McpSession> m_session;
};

// A cancel with no run going must not be remembered, or the start that follows would end as
// "cancelled" instead of "done".
TEST(agy_install_e2e, answers_the_empty_status_before_a_start_and_a_cancel_does_not_stick) {
    Installer in;
    ASSERT_TRUE(in.ready());
    in.server().publish("1.4.0", "agy", kAgyScript);
    for (const char* tool : {"get_agy_install_status", "cancel_agy_install", "get_agy_install_status"})
        EXPECT_EQ(in.call(tool), json({{"structuredContent", empty_status()}})) << tool;

    const json started = in.call("start_agy_install");
    EXPECT_EQ(started["structuredContent"]["phase"], "connecting");
    EXPECT_FALSE(started.contains("isError"));
    const json done = in.wait_for();
    const auto size = kAgyScript.size();
    EXPECT_EQ(done, json({{"error", ""}, {"phase", "done"}, {"received", size}, {"total", size}}));

    EXPECT_EQ(test_support::read_file(in.agy()), kAgyScript);
    EXPECT_EQ(fs::status(in.agy()).permissions() & fs::perms::mask, fs::perms(0755));
    // The script writes its arguments to this file, so the content proves both that the placed
    // tool was run and that its only argument was "install".
    EXPECT_EQ(test_support::read_file(in.home() / "install-step"), "install\n");
    EXPECT_FALSE(fs::exists(in.part("1.4.0"))) << "the part file goes once placed";
    EXPECT_EQ(fs::status(in.downloads()).permissions() & fs::perms::mask, fs::perms(0700))
        << "the download folder is private";
    // A download with no part file asks for the archive once, without a byte range.
    EXPECT_EQ(in.server().ranges_seen(), std::vector<std::string>{""});
}

// The archive's member is called "antigravity" but has to end up as "agy", in place of the tool
// that is already there.
TEST(agy_install_e2e, unpacks_a_tar_gz_and_replaces_an_older_tool) {
    Installer in;
    ASSERT_TRUE(in.ready());
    TempDir pkg;
    const std::string archive = tar_gz_with_antigravity(pkg.path(), kAgyScript);
    ASSERT_FALSE(archive.empty());
    in.server().publish("2.0.1", "agy-linux.tar.gz", archive);
    test_support::write_file(in.agy(), "old agy");
    EXPECT_EQ(in.install()["phase"], "done");
    EXPECT_EQ(test_support::read_file(in.agy()), kAgyScript);
    // Neither the unpacked program nor a temporary file of the atomic write may stay behind after
    // the install.
    EXPECT_FALSE(fs::exists(in.downloads() / "antigravity"));
    for (const auto& e : fs::directory_iterator(in.agy().parent_path()))
        EXPECT_FALSE(state::is_write_temporary(e.path().filename().native())) << e.path();
}

TEST(agy_install_e2e, resumes_a_part_file_left_by_an_earlier_run) {
    // The padding is one long shell comment, so the enlarged file still runs as the install
    // script. The script has 43 bytes, which makes the archive 43 + 307200 + 1 = 307244 bytes and
    // `half` 153622.
    const std::string archive = kAgyScript + std::string(300 * 1024, '#') + "\n";
    const std::string half = archive.substr(0, archive.size() / 2);
    struct Case {
        const char* name;
        ArchiveMode mode;
        std::string left;  // what an earlier run left in the part file
        std::vector<std::string> ranges;
    };
    const std::string range = "bytes=" + std::to_string(half.size()) + "-";
    // The requested range starts at the size of the part file: 153622 for the half, 29 for the
    // garbage text, 307244 for the full archive, where nothing is left to send. In the cut-short
    // case there is no part file, so the first request has no range and the second starts where
    // the answer broke off.
    const std::vector<Case> cases = {
        {"206 appends", ArchiveMode::Ranged, half, {range}},
        {"200 starts over", ArchiveMode::IgnoreRange, "garbage that is not the start", {"bytes=29-"}},
        {"416 means complete", ArchiveMode::Satisfied, archive, {"bytes=" + std::to_string(archive.size()) + "-"}},
        {"a cut-short answer is resumed by the next attempt", ArchiveMode::CutShort, "", {"", "bytes=" + std::to_string(archive.size() / 2) + "-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folders and server, so no part file or recorded range carries
        // over to the next one.
        Installer in;
        ASSERT_TRUE(in.ready());
        in.server().publish("3.0", "agy", archive);
        in.server().set_mode(c.mode);
        if (!c.left.empty()) test_support::write_file(in.part("3.0"), c.left);
        const json s = in.install();
        EXPECT_EQ(s["phase"], "done") << s;
        EXPECT_EQ(s["error"], "");
        // Comparing every byte shows that the seam is right: nothing doubled after an append, and
        // no garbage kept when the server starts over.
        EXPECT_EQ(test_support::read_file(in.agy()), archive);
        EXPECT_EQ(in.server().ranges_seen(), c.ranges);
    }
}

TEST(agy_install_e2e, a_digest_mismatch_installs_nothing_and_drops_the_download) {
    Installer in;
    ASSERT_TRUE(in.ready());
    // The release is published with a digest of 128 times "b", which the script's real SHA-512
    // does not match.
    in.server().publish("1.0", "agy", kAgyScript, std::string(128, 'b'));
    test_support::write_file(in.agy(), "old agy");
    const json s = in.install();
    EXPECT_EQ(s["phase"], "error");
    EXPECT_EQ(s["error"], "The downloaded file failed Google's checksum, so it was not installed. Please try again");
    EXPECT_EQ(test_support::read_file(in.agy()), "old agy");
    EXPECT_FALSE(fs::exists(in.part("1.0")));
    EXPECT_FALSE(fs::exists(in.home() / "install-step"));

    // The next start downloads from the beginning and may succeed.
    in.server().publish("1.0", "agy", kAgyScript);
    EXPECT_EQ(in.install()["phase"], "done");
    // Both requests go without a range, so the rejected bytes were not taken as a start for the
    // second download.
    EXPECT_EQ(in.server().ranges_seen(), (std::vector<std::string>{"", ""}));
}

TEST(agy_install_e2e, cancel_stops_the_download_and_keeps_the_part_file) {
    Installer in;
    ASSERT_TRUE(in.ready());
    in.server().publish("5.0", "agy", kAgyScript);
    // The slow mode keeps the download running long enough for the second start and the cancel to
    // meet it. It also announces 512 MiB, 536870912 bytes, as the total instead of the script's
    // size.
    in.server().set_mode(ArchiveMode::Slow);
    (void)in.call("start_agy_install");
    const json downloading = in.wait_for({"downloading"});
    ASSERT_EQ(downloading["phase"], "downloading");
    EXPECT_EQ(downloading["total"], 512ull * 1024 * 1024);
    EXPECT_EQ(in.call("start_agy_install")["structuredContent"]["phase"], "downloading")
        << "a second start while one runs starts nothing";

    const json answered = in.call("cancel_agy_install")["structuredContent"];
    EXPECT_EQ(answered["phase"], "downloading") << "the cancel does not wait for the worker";
    // The other two end phases are listed as well, so a run that ends wrongly fails at once
    // instead of after 20 seconds.
    const json s = in.wait_for({"cancelled", "error", "done"}, 20);
    EXPECT_EQ(s["phase"], "cancelled");
    EXPECT_EQ(s["error"], "");
    // The bytes received so far stay on disk, where a later start can resume from them.
    EXPECT_GT(fs::file_size(in.part("5.0")), 0u);
    EXPECT_FALSE(fs::exists(in.agy()));
}

TEST(agy_install_e2e, refuses_a_part_file_another_process_is_writing) {
    Installer in;
    ASSERT_TRUE(in.ready());
    in.server().publish("6.0", "agy", kAgyScript);
    fs::create_directories(in.downloads());
    test_support::write_file(in.part("6.0"), "");
    // The test holds the lock through its own descriptor while the installer, a separate process,
    // tries to take it. The descriptor has to stay open until the run has ended, because closing
    // it releases the lock.
    const int fd = ::open(in.part("6.0").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const json s = in.install();
    ::close(fd);
    EXPECT_EQ(s["phase"], "error");
    EXPECT_EQ(s["error"], "Another Kestrova process is already downloading agy 6.0; try again when it has finished");
    // No request for the archive was made, so the lock is tested before the download begins.
    EXPECT_TRUE(in.server().ranges_seen().empty());
}

TEST(agy_install_e2e, reports_an_unreachable_or_unusable_release) {
    struct Case {
        const char* name;
        std::function<void(ReleaseServer&)> setup;
        std::string error_prefix;
    };
    const std::string unreachable = "Could not reach Google's download server: ";
    const std::string bad = "The release information from Google is not in the expected format";
    const std::vector<Case> cases = {
        {"manifest missing", [](ReleaseServer& s) { s.set_manifest_status(404); }, unreachable + "HTTP status 404"},
        {"manifest not json", [](ReleaseServer& s) { s.set_manifest("<html>"); }, unreachable},
        {"redirect to plain http",
         [](ReleaseServer& s) { s.redirect_manifest("http://127.0.0.1:1/manifests/x.json"); }, unreachable},
        {"archive over plain http",
         [](ReleaseServer& s) {
             s.set_manifest(json{{"version", "1"}, {"url", "http://127.0.0.1:1/a"}, {"sha512", std::string(128, 'a')}}.dump());
         },
         bad},
        {"version with a plus", [](ReleaseServer& s) {
             // The address uses HTTPS and the digest has the full 128 digits, so the version is
             // the only thing left to refuse.
             s.set_manifest(json{{"version", "1+2"}, {"url", "https://x/a"}, {"sha512", std::string(128, 'a')}}.dump());
         }, bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installer in;
        ASSERT_TRUE(in.ready());
        // A good release is published first and `setup` then spoils its manifest, so the order of
        // these two calls matters.
        in.server().publish("1", "agy", kAgyScript);
        c.setup(in.server());
        const json s = in.install();
        EXPECT_EQ(s["phase"], "error");
        // `rfind` with position 0 matches only at the start of the text. The rest of the message
        // may hold transport details that the test does not fix.
        EXPECT_EQ(s["error"].get<std::string>().rfind(c.error_prefix, 0), 0u) << s["error"];
        EXPECT_TRUE(in.server().ranges_seen().empty());
    }
}

// The server fails every archive request, so no attempt makes progress and the run must end by
// itself. The count of requests checks the limit of eight, and the part file stays although the
// run failed.
TEST(agy_install_e2e, gives_up_after_eight_attempts_without_progress) {
    Installer in;
    ASSERT_TRUE(in.ready());
    in.server().publish("7.0", "agy", kAgyScript);
    in.server().set_mode(ArchiveMode::Failing);
    const json s = in.install();
    EXPECT_EQ(s["phase"], "error");
    EXPECT_EQ(s["error"], "The download kept failing: HTTP 500");
    EXPECT_EQ(in.server().ranges_seen().size(), 8u);
    EXPECT_TRUE(fs::exists(in.part("7.0")));
}

}  // namespace
