// The TinyTeX installer against a loopback HTTPS server that serves a fake
// install script, with a throw-away certificate trusted through the CA-file
// setting.

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include <gtest/gtest.h>

#include <thread>

#include "latex/latex.h"
#include "shell_env/shell_env.h"
#include "state/state.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// Installs a fake pdflatex where the lookup finds TinyTeX, and a tlmgr
// beside it that records its arguments; leaves a mark that it ran.
const std::string kFakeInstaller =
    "set -e\n"
    "bin=\"$HOME/.TinyTeX/bin/x86_64-linux\"\n"
    "mkdir -p \"$bin\"\n"
    "printf '#!/bin/sh\\n' > \"$bin/pdflatex\"\n"
    "printf '#!/bin/sh\\necho \"$@\" > \"$HOME/tlmgr-args\"\\n' > \"$bin/tlmgr\"\n"
    "chmod +x \"$bin/pdflatex\" \"$bin/tlmgr\"\n"
    "touch \"$HOME/installer-ran\"\n";

// The spaces around the message are deliberate: the error is expected without them.
const std::string kFailingInstaller = "echo '  no space left  ' >&2\nexit 1\n";

// Serves one replaceable script over HTTPS on a loopback port. Test code must look at ready()
// first, because the server is not started when no certificate could be made.
class HttpsScriptServer {
public:
    explicit HttpsScriptServer(const fs::path& dir) : m_https(test_support::LoopbackServer::Https{dir}) {
        if (m_https.cert().empty()) return;  // no certificate, no server
        // The handler keeps a pointer to this object and reads the script when a request comes in,
        // not when the route is added.
        m_https.routes().Get("/tinytex/install-bin-unix.sh", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(m_script, "text/x-sh");
        });
        m_https.start();
    }
    bool ready() const { return m_https.ok(); }
    // Takes effect with the next download, so one running server can hand out a different script
    // for each case.
    void serve(std::string script) { m_script = std::move(script); }
    // The scheme can be swapped while host, port and path stay the same, which gives the plain
    // HTTP case an address that differs in nothing else.
    std::string url(const char* scheme = "https") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_https.port()) + "/tinytex/install-bin-unix.sh";
    }
    const fs::path& cert() const { return m_https.cert(); }

private:
    // Declared before the server and so destroyed after it, because the route still refers to this
    // string.
    std::string m_script;
    test_support::LoopbackServer m_https;
};

// The login-shell PATH that children get, changed for as long as the object lives.
class ScopedLoginPath {
public:
    // The old value is read before the body replaces it, so the order of the two steps matters.
    explicit ScopedLoginPath(const std::string& path) : m_old(shell_env::captured_login_path()) {
        shell_env::set_captured_login_path(path);
    }
    ~ScopedLoginPath() { shell_env::set_captured_login_path(m_old); }
    ScopedLoginPath(const ScopedLoginPath&) = delete;
    ScopedLoginPath& operator=(const ScopedLoginPath&) = delete;

private:
    // An optional, so the state in which no login path was captured can be put back too.
    std::optional<std::string> m_old;
};

// A machine without TeX: nothing on PATH, a fresh home folder; children
// still find sh through the login-shell PATH.
struct NoTexMachine {
    // Comes first so that it is destroyed last: the environment stops pointing to this folder
    // before it is removed.
    TempDir home;
    test_support::ScopedEnv env;
    ScopedLoginPath children_path{"/usr/bin:/bin"};
    // Language and time zone are fixed as well, because the installer picks the package mirror by
    // them and the machine's own settings would change the outcome.
    NoTexMachine() {
        env.set("PATH", "");
        env.set("HOME", home.path().string());
        env.set("LANG", "en_US.UTF-8");
        env.unset("TZ");
    }
    // Can still be true, since the lookup has folders that do not depend on PATH or HOME. The
    // tests then skip.
    bool has_tex() const { return latex::find_tex_binary("pdflatex").has_value(); }
};

// Keeps the length and the hex form, so only the comparison can reject it: a final 7 becomes 0,
// and a final 0 becomes 1. The digest must not be empty.
std::string flip_last_digit(std::string digest) {
    digest.back() = digest.back() == '0' ? '1' : '0';
    return digest;
}

// Each case spoils one condition and leaves the others right, so a refusal can be traced to that
// condition.
TEST(TinyTex, refuses_to_run_a_script_that_fails_verification) {
    NoTexMachine machine;
    if (machine.has_tex()) GTEST_SKIP() << "TeX found in a fixed folder of this machine";
    TempDir certs;
    HttpsScriptServer server(certs.path());
    ASSERT_TRUE(server.ready());
    server.serve(kFakeInstaller);
    const std::string digest = state::sha256_hex(kFakeInstaller).value();

    struct Case {
        const char* name;
        std::string url;
        std::string digest;
        std::string ca_file;
    };
    // The third case has the right digest and is still refused, so a matching digest does not make
    // up for plain HTTP. In the fourth the server's certificate is unknown to the system's
    // authorities.
    const std::vector<Case> cases = {
        {"digest_differs_by_one_character", server.url(), flip_last_digit(digest), server.cert().string()},
        {"no_digest_configured", server.url(), "", server.cert().string()},
        {"plain_http_address", server.url("http"), digest, server.cert().string()},
        {"certificate_not_trusted", server.url(), digest, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.env.set("VLX_TINYTEX_SCRIPT_URL", c.url);
        machine.env.set("VLX_TINYTEX_SCRIPT_SHA256", c.digest);
        // Without the CA file only the system's authorities are trusted.
        if (c.ca_file.empty()) machine.env.unset("VLX_TINYTEX_CA_FILE");
        else machine.env.set("VLX_TINYTEX_CA_FILE", c.ca_file);
        const json r = latex::install_tinytex();
        // The answer holds structuredContent and nothing beside it.
        ASSERT_EQ(r.size(), 1u) << r.dump();
        EXPECT_EQ(r["structuredContent"]["ok"], false);
        // All four refusals are expected to speak of verification, whichever condition failed.
        EXPECT_NE(r["structuredContent"]["error"].get<std::string>().find("校验"), std::string::npos)
            << r["structuredContent"]["error"];
        // The error alone would not prove that the script was held back; the mark it leaves does.
        EXPECT_FALSE(fs::exists(machine.home / "installer-ran"));
    }
}

// One machine goes through three installs: a fresh one, a repeat outside the region, and a repeat
// inside it.
TEST(TinyTex, runs_the_verified_script_and_sets_the_regional_mirror) {
    NoTexMachine machine;
    if (machine.has_tex()) GTEST_SKIP() << "TeX found in a fixed folder of this machine";
    TempDir certs, tmp;
    HttpsScriptServer server(certs.path());
    ASSERT_TRUE(server.ready());
    server.serve(kFakeInstaller);
    // An empty folder for temporary files, so that a script left behind can be noticed at the end.
    machine.env.set("TMPDIR", tmp.path().string());
    machine.env.set("VLX_TINYTEX_SCRIPT_URL", server.url());
    machine.env.set("VLX_TINYTEX_SCRIPT_SHA256", state::sha256_hex(kFakeInstaller).value());
    machine.env.set("VLX_TINYTEX_CA_FILE", server.cert().string());
    machine.env.set("VLX_TLNET_REPOSITORY", "https://mirror.example/CTAN/systems/texlive/tlnet");
    // Replaces the English setting of NoTexMachine; the Chinese locale is what makes the installer
    // set the mirror.
    machine.env.set("LANG", "zh_CN.UTF-8");

    const json r = latex::install_tinytex();
    const fs::path pdflatex = machine.home / ".TinyTeX" / "bin" / "x86_64-linux" / "pdflatex";
    EXPECT_EQ(r, json({{"structuredContent", {{"ok", true}, {"installedPath", pdflatex.string()}}}}));
    EXPECT_TRUE(fs::exists(machine.home / "installer-ran"));
    // The fake tlmgr writes its arguments with spaces between them, so the file shows the whole
    // command it was given.
    EXPECT_EQ(test_support::read_file(machine.home / "tlmgr-args"),
              "option repository https://mirror.example/CTAN/systems/texlive/tlnet\n");
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "the downloaded script is removed";

    // Now installed: nothing is downloaded, and outside the region tlmgr is left alone.
    fs::remove(machine.home / "tlmgr-args");
    // Would fail twice over if it were fetched: it does not match the digest still configured, and
    // it exits with 7. A good result below therefore means no download took place.
    server.serve("exit 7\n");
    machine.env.set("LANG", "en_US.UTF-8");
    const json again = latex::install_tinytex();
    // A repeat reports the program under pdflatexPath and not installedPath, with alreadyInstalled
    // set.
    EXPECT_EQ(again["structuredContent"],
              json({{"ok", true}, {"alreadyInstalled", true}, {"pdflatexPath", pdflatex.string()}}));
    EXPECT_FALSE(fs::exists(machine.home / "tlmgr-args"));
    // LANG is still English, so the time zone alone is enough. It also shows that the mirror is
    // set when TeX is already there.
    machine.env.set("TZ", "Asia/Shanghai");
    (void)latex::install_tinytex();
    EXPECT_TRUE(fs::exists(machine.home / "tlmgr-args"));
}

// None of these scripts installs anything, so the cases can share one machine and still start
// without TeX.
TEST(TinyTex, reports_what_a_failing_or_useless_script_left) {
    NoTexMachine machine;
    if (machine.has_tex()) GTEST_SKIP() << "TeX found in a fixed folder of this machine";
    TempDir certs;
    HttpsScriptServer server(certs.path());
    ASSERT_TRUE(server.ready());
    machine.env.set("VLX_TINYTEX_SCRIPT_URL", server.url());
    machine.env.set("VLX_TINYTEX_CA_FILE", server.cert().string());
    // Gives 1000 characters on standard error, of which the report keeps 300.
    const std::string long_error = "echo " + std::string(1000, 'e') + " >&2\nexit 1\n";
    struct Case {
        std::string script;
        std::string error;
    };
    // A script that fails with only spaces on standard error gets the general message, since
    // nothing is left after trimming. One that succeeds without leaving a pdflatex gets its own
    // message, so an exit code of 0 is not taken as proof of an install.
    const std::vector<Case> cases = {
        {kFailingInstaller, "no space left"},
        {long_error, std::string(300, 'e')},
        {"echo '   ' >&2\nexit 1\n", "TinyTeX 自动安装失败"},
        {"exit 0\n", "TinyTeX 安装脚本已执行，但未找到 pdflatex，请重启软件重试。"},
    };
    for (const auto& c : cases) {
        // Cut to 20 characters, or a failure would print the script with the long message in full.
        SCOPED_TRACE(c.script.substr(0, 20));
        server.serve(c.script);
        // Computed anew for each script, so verification passes and the error comes from running
        // it.
        machine.env.set("VLX_TINYTEX_SCRIPT_SHA256", state::sha256_hex(c.script).value());
        const json r = latex::install_tinytex();
        EXPECT_EQ(r, json({{"structuredContent", {{"ok", false}, {"error", c.error}}}}));
    }
}

}  // namespace
