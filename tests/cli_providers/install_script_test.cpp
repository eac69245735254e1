// The install steps of the Terminal windows, run for real with bash and
// curl against a loopback HTTPS server whose throw-away certificate curl
// trusts through CURL_CA_BUNDLE: a script runs only when it is one.

#include <gtest/gtest.h>

#include "cli_providers/cli_providers.h"
#include "cli_providers/script_server.h"
#include "platform/process/process.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using provider_test::ScriptServer;
using test_support::TempDir;

// Must match the script's wording exactly, since one test looks for this line and the other for
// its absence.
constexpr const char* kFailed = "Install failed. Check your network connection and try again.";

// What one run left behind: its standard output and whether each of the two marker files exists
// afterwards.
struct Ran {
    std::string out;
    bool installed = false;
    bool signed_in = false;
};

// Runs the generated script to its end and reads the result from the file system. The markers stay
// in the folder, so a test that calls this repeatedly with one folder must expect none from the
// earlier runs.
Ran run_steps(const TempDir& tmp, const ScriptServer& server, const std::string& url) {
    platform::process::Command c;
    c.program = "bash";
    // The sign-in is replaced by a command that leaves a marker in HOME, so a test can tell
    // whether the script got as far as that step.
    c.args = {"-c", cli_providers::install_then_run_script(url, "sh", "echo signed-in > \"$HOME/signed-in\"")};
    // HOME and TMPDIR both point into the test's folder, which keeps the real home out of it and
    // lets the first test look there for a leftover download folder.
    c.env = {{"HOME", tmp.path().native()}, {"TMPDIR", tmp.path().native()}, {"CURL_CA_BUNDLE", server.cert().native()}};
    c.in = platform::process::Stdio::Null;
    c.out = platform::process::Stdio::Pipe;
    c.err = platform::process::Stdio::Pipe;
    const auto r = platform::process::run(c, {.timeout = std::chrono::seconds(60)});
    // A fatal assertion cannot be used in a function that returns a value, so a failed run is
    // reported here and goes on with empty output.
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
    // Each address is paired with the reason expected in the output. The last script is expected
    // to fail with no reason of its own, so its text is empty.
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
        // The reason must stand on the line directly above the general failure message. With an
        // empty reason no line break is added and the general message alone is searched for.
        EXPECT_NE(ran.out.find(why + (why.empty() ? "" : "\n") + kFailed), std::string::npos) << url << "\n" << ran.out;
    }
}

}  // namespace
