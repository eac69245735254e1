/*
 * Checks the commands that the desktop page can call, and the loader of the live UI bundle.
 * Commands go through invoke_handler with an application state in a temporary folder, and the kind
 * of the answer tells JSON, raw bytes, a rejection and an unknown command apart. Where a command
 * should leave a trace, the test reads state.json from that folder afterwards. The bundle tests
 * write three files, spoil or replace some, and expect either the whole bundle or just a false
 * "live".
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "desktop/desktop.h"
#include "live_ui/live_ui.h"
#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using platform::webview::IpcAnswer;
using platform::webview::IpcCall;
using test_support::TempDir;
using Kind = IpcAnswer::Kind;
namespace fs = std::filesystem;

struct IpcFixture : ::testing::Test {
    // Declared before app, so the folder exists when the state is created and is destroyed only
    // after it.
    TempDir data;
    TempDir work;
    state::AppStatePtr app = state::AppState::create(data.path(), std::nullopt);

    // Each call comes from the window labelled "main", with an empty object when the test gives no
    // arguments.
    IpcAnswer call(const std::string& command, json args = json::object()) {
        return desktop::invoke_handler(app, IpcCall{"main", command, std::move(args)});
    }
};

TEST_F(IpcFixture, dispatch_tool_answers_tool_failures_as_values_and_rejects_only_bad_arguments) {
    // A tool that fails is still a successful call: the answer is JSON with isError set, and the
    // text names the tool.
    const auto unknown = call("dispatch_tool", {{"name", "no_such_tool"}});
    ASSERT_EQ(unknown.kind, Kind::Json);
    EXPECT_EQ(unknown.value.value("isError", false), true);
    EXPECT_NE(unknown.value.dump().find("Unknown or disallowed tool: no_such_tool"), std::string::npos);

    // Null and missing arguments both reach the tool as {}.
    for (const json& args : {json{{"name", "list_pdfs"}}, json{{"name", "list_pdfs"}, {"arguments", nullptr}}}) {
        const auto a = call("dispatch_tool", args);
        ASSERT_EQ(a.kind, Kind::Json);
        EXPECT_FALSE(a.value.value("isError", false)) << a.value.dump();
    }

    // Rejection is kept for calls without a usable tool name: missing, a number, or null.
    for (const json& bad : {json::object(), json{{"name", 5}}, json{{"name", nullptr}}})
        EXPECT_EQ(call("dispatch_tool", bad).kind, Kind::Reject) << bad.dump();
}

TEST_F(IpcFixture, command_names_match_exactly) {
    EXPECT_EQ(call("Dispatch_Tool", {{"name", "list_pdfs"}}).kind, Kind::NoSuchCommand);
    EXPECT_EQ(call("restart_app").kind, Kind::NoSuchCommand);
    EXPECT_EQ(call("read_live_ui_bundle").kind, Kind::Json);
}

TEST_F(IpcFixture, stat_pdf_meta_reads_any_regular_file_and_refuses_the_rest) {
    test_support::write_file(work / "notes.txt", "12345");
    test_support::write_file(work / "my paper.pdf", "%PDF-1.4");
    // The blanks around the path must be trimmed. The file need not be a PDF, as this one is plain
    // text.
    const auto notes = call("stat_pdf_meta", {{"path", "  " + (work / "notes.txt").string() + "  "}});
    ASSERT_EQ(notes.kind, Kind::Json);
    EXPECT_EQ(notes.value["name"], "notes.txt");
    EXPECT_EQ(notes.value["size"], 5);
    // Counted from 1970, a new file's time is well above 1e9 in seconds as in finer units, so this
    // rules out a zero without fixing the unit.
    EXPECT_GT(notes.value["mtime"].get<double>(), 1e9);

    // A file URL works as a path too, with %20 decoded to the space in the name.
    const auto encoded = call("stat_pdf_meta", {{"path", "file://" + work.path().string() + "/my%20paper.pdf"}});
    ASSERT_EQ(encoded.kind, Kind::Json);
    EXPECT_EQ(encoded.value["name"], "my paper.pdf");

    // A folder, a missing file and a blank path all give the same message, so the page cannot tell
    // them apart.
    for (const std::string& p : {work.path().string(), (work / "absent.pdf").string(), std::string("   ")}) {
        const auto a = call("stat_pdf_meta", {{"path", p}});
        EXPECT_EQ(a.kind, Kind::Reject) << p;
        EXPECT_EQ(a.error, "PDF not found") << p;
    }
    EXPECT_EQ(call("stat_pdf_meta", {{"path", 3}}).kind, Kind::Reject);
}

TEST_F(IpcFixture, read_pdf_bytes_answers_the_exact_bytes_and_records_the_pdf) {
    std::string bytes = test_support::minimal_pdf(2);
    // A zero byte and bytes that are not UTF-8 would be lost or changed if the content passed
    // through C strings or JSON text.
    bytes.push_back('\0');
    bytes += "\xff\xfe tail";
    test_support::write_file(work / "a.pdf", bytes);
    const auto a = call("read_pdf_bytes", {{"path", (work / "a.pdf").string()}});
    ASSERT_EQ(a.kind, Kind::Bytes) << a.error;
    EXPECT_EQ(a.bytes, bytes);
    // Read back from disk, which shows that the path has been saved by the time the command
    // answers.
    const auto saved = state::read_json_file(data / "state.json");
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["last_pdf"], state::path_to_string(work / "a.pdf"));
}

TEST_F(IpcFixture, read_pdf_bytes_rejects_an_unreadable_file_with_the_system_text_and_records_nothing) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    test_support::write_file(work / "locked.pdf", "%PDF-1.4");
    ::chmod((work / "locked.pdf").c_str(), 0);
    const auto a = call("read_pdf_bytes", {{"path", (work / "locked.pdf").string()}});
    EXPECT_EQ(a.kind, Kind::Reject);
    EXPECT_EQ(a.error, "Permission denied (os error 13)");
    // The state folder is new for this test, so a missing state.json means that neither creating
    // the state nor the failed read wrote one.
    EXPECT_FALSE(state::read_json_file(data / "state.json").has_value());
    // A folder is refused with the general message, not with the system's error text.
    EXPECT_EQ(call("read_pdf_bytes", {{"path", work.path().string()}}).error, "PDF not found");
}

TEST_F(IpcFixture, open_external_url_accepts_only_lower_case_web_and_mail_schemes) {
    struct Case {
        std::string url;
        bool supported;
    };
    const Case cases[] = {
        {"https://example.org/a", true}, {"http://", true},          {"ftp://x", false},
        {"mailto:a@b.c", true},          {"HTTPS://example.org", false}, {"javascript:alert(1)", false},
        {"mailto:", false},              {"MAILTO:a@b.c", false},
        {"file:///etc/passwd", false},   {"", false},               {"https:/one-slash", false},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::is_supported_external_url(c.url), c.supported) << c.url;
    // Only a refused URL goes through the command itself; the accepted ones are checked with the
    // predicate, so the test opens nothing.
    const auto ftp = call("open_external_url", {{"url", "  ftp://x "}});
    EXPECT_EQ(ftp.kind, Kind::Reject);
    EXPECT_EQ(ftp.error, "Unsupported URL scheme");
}

TEST_F(IpcFixture, presenter_commands_check_their_arguments_and_do_nothing_without_windows) {
    // A missing flag and the string "yes" are both refused: the value is not converted to a
    // boolean.
    EXPECT_EQ(call("set_presenter_capture_protection", json::object()).kind, Kind::Reject);
    EXPECT_EQ(call("set_presenter_capture_protection", {{"enabled", "yes"}}).kind, Kind::Reject);
    EXPECT_EQ(call("open_presenter_audience_window", {{"title", 3}}).kind, Kind::Reject);
    // Closing an audience window that is not open counts as success and answers null.
    const auto close = call("close_presenter_audience_window");
    ASSERT_EQ(close.kind, Kind::Json);
    EXPECT_TRUE(close.value.is_null());
}

struct LiveUiFixture : ::testing::Test {
    TempDir dir;
    // Writes all three files again on each call, so a test can start over from a complete bundle.
    void write_bundle(const std::string& js = "run()") {
        test_support::write_file(dir / "app.css", "body{}");
        test_support::write_file(dir / "body.html", "<main></main>");
        test_support::write_file(dir / "app.js", js);
    }
    // Unset at the start of each test, so that a folder named in the developer's own environment
    // cannot decide the result.
    test_support::ScopedEnv live_dir{"VLX_LIVE_WEB_DIR", std::nullopt};
};

TEST_F(LiveUiFixture, loads_a_complete_bundle_with_its_canonical_folder) {
    write_bundle();
    const auto b = live_ui::load_live_ui_bundle(dir.path());
    // Comparing the whole object also catches a member that should not be there.
    EXPECT_EQ(b, (json{{"live", true}, {"dir", state::path_to_string(dir.path())}, {"css", "body{}"},
                       {"body", "<main></main>"}, {"js", "run()"}}));
}

TEST_F(LiveUiFixture, anything_short_of_three_regular_utf8_files_is_not_live) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> spoil;
    };
    // Each case spoils one file of a complete bundle. In the UTF-8 case 0xC3 announces a two-byte
    // character, but 0x28 cannot be its second byte.
    const Case cases[] = {
        {"missing app.js", [](const fs::path& d) { fs::remove(d / "app.js"); }},
        {"body.html is a folder",
         [](const fs::path& d) {
             fs::remove(d / "body.html");
             fs::create_directory(d / "body.html");
         }},
        {"invalid UTF-8", [](const fs::path& d) { test_support::write_file(d / "app.js", "\xc3\x28"); }},
        {"dangling link", [](const fs::path& d) {
             fs::remove(d / "app.css");
             fs::create_symlink(d / "nowhere.css", d / "app.css");
         }},
    };
    for (const auto& c : cases) {
        write_bundle();
        c.spoil(dir.path());
        EXPECT_EQ(live_ui::load_live_ui_bundle(dir.path()), (json{{"live", false}})) << c.name;
        // The folder and the dangling link have to go before the next write_bundle: a folder
        // cannot be written as a file, and writing through the link would create nowhere.css
        // instead of app.css.
        fs::remove_all(dir / "body.html");
        fs::remove(dir / "app.css");
    }
}

TEST_F(LiveUiFixture, a_linked_style_sheet_and_empty_files_are_accepted) {
    // An empty script counts as present; only a missing or unreadable file makes the bundle not
    // live.
    write_bundle("");
    test_support::write_file(dir / "real.css", "");
    fs::remove(dir / "app.css");
    // A link to a regular file is accepted, in contrast to the dangling link of the test above.
    fs::create_symlink(dir / "real.css", dir / "app.css");
    const auto b = live_ui::load_live_ui_bundle(dir.path());
    EXPECT_EQ(b["live"], true);
    EXPECT_EQ(b["css"], "");
    EXPECT_EQ(b["js"], "");
}

TEST_F(LiveUiFixture, the_environment_folder_is_trimmed_and_answers_even_when_incomplete) {
    write_bundle();
    ::setenv("VLX_LIVE_WEB_DIR", ("  " + dir.path().string() + " ").c_str(), 1);
    EXPECT_EQ(live_ui::read_live_ui_bundle()["live"], true);
    fs::remove(dir / "app.js");
    // The folder in the variable still answers once it is incomplete.
    EXPECT_EQ(live_ui::read_live_ui_bundle(), (json{{"live", false}}));
    // A file in the variable falls through to the folder beside the program.
    ::setenv("VLX_LIVE_WEB_DIR", (dir / "app.css").c_str(), 1);
    // The expected value needs the folder beside the test program to hold no complete bundle.
    EXPECT_EQ(live_ui::read_live_ui_bundle(), (json{{"live", false}}));
}

}  // namespace
