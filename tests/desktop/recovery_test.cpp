// What the page keeps outside itself: recovery copies of unsaved editor
// text, the view it shows (and the payload that gives it back after a
// restart), and how a window backs off when its page keeps dying.

#include <gtest/gtest.h>

#include "desktop/desktop.h"
#include "platform/webview/crash_policy.h"
#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using platform::webview::IpcAnswer;
using platform::webview::IpcCall;
using test_support::TempDir;
using Kind = IpcAnswer::Kind;
namespace fs = std::filesystem;

struct KeptForThePage : ::testing::Test {
    TempDir data;
    TempDir work;

    IpcAnswer call(const state::AppStatePtr& app, const std::string& command, json args, const std::string& window = "main") {
        return desktop::invoke_handler(app, IpcCall{window, command, std::move(args)});
    }
};

TEST_F(KeptForThePage, a_recovery_copy_is_kept_per_file_in_the_data_folder_until_it_is_dropped) {
    const auto app = state::AppState::create(data.path(), std::nullopt);
    const auto file = (work / "paper/main.tex").string();
    test_support::write_file(file, "on disk\n");
    ASSERT_EQ(call(app, "read_recovery_copy", {{"file", file}}).value, json(nullptr));

    const auto wrote = call(app, "write_recovery_copy", {{"file", file}, {"text", "unsaved ü\n"}, {"baseHash", "abc"}});
    ASSERT_EQ(wrote.kind, Kind::Json) << wrote.error;
    // The same file however its path is spelt; never another file.
    const auto back = call(app, "read_recovery_copy", {{"file", (work / "paper/./x/../main.tex").string()}});
    ASSERT_EQ(back.kind, Kind::Json);
    EXPECT_EQ(back.value["text"], "unsaved ü\n");
    EXPECT_EQ(back.value["baseHash"], "abc");
    EXPECT_EQ(back.value["file"], file);
    EXPECT_EQ(call(app, "read_recovery_copy", {{"file", (work / "paper/other.tex").string()}}).value, json(nullptr));

    // Kept beside the program's documents; the project holds only its own file, untouched.
    EXPECT_TRUE(fs::is_regular_file(desktop::recovery_copy_path(data.path(), file).value()));
    EXPECT_EQ(desktop::recovery_copy_path(data.path(), file).value().parent_path(), data.path() / "recovery");
    EXPECT_EQ(test_support::read_file(file), "on disk\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(work / "paper"), fs::directory_iterator()), 1);

    // A later copy replaces the earlier one whole.
    ASSERT_EQ(call(app, "write_recovery_copy", {{"file", file}, {"text", "later"}}).kind, Kind::Json);
    EXPECT_EQ(call(app, "read_recovery_copy", {{"file", file}}).value["text"], "later");
    EXPECT_EQ(call(app, "read_recovery_copy", {{"file", file}}).value["baseHash"], "");

    ASSERT_EQ(call(app, "drop_recovery_copy", {{"file", file}}).kind, Kind::Json);
    EXPECT_EQ(call(app, "read_recovery_copy", {{"file", file}}).value, json(nullptr));
    EXPECT_FALSE(fs::exists(desktop::recovery_copy_path(data.path(), file).value()));
    // Dropping what is not there is no failure.
    EXPECT_EQ(call(app, "drop_recovery_copy", {{"file", file}}).kind, Kind::Json);
}

TEST_F(KeptForThePage, recovery_commands_refuse_what_names_no_file_or_carries_no_text) {
    const auto app = state::AppState::create(data.path(), std::nullopt);
    const auto file = (work / "a.tex").string();
    const std::vector<std::pair<std::string, json>> bad = {
        {"write_recovery_copy", {{"file", "relative/a.tex"}, {"text", "x"}}},
        {"write_recovery_copy", {{"file", ""}, {"text", "x"}}},
        {"write_recovery_copy", {{"file", std::string("/a\0b", 4)}, {"text", "x"}}},
        {"write_recovery_copy", {{"text", "x"}}},
        {"write_recovery_copy", {{"file", file}}},
        {"write_recovery_copy", {{"file", file}, {"text", 5}}},
        {"write_recovery_copy", {{"file", file}, {"text", "x"}, {"baseHash", 1}}},
        {"read_recovery_copy", {{"file", 3}}},
        {"drop_recovery_copy", json::object()},
    };
    for (const auto& [command, args] : bad) EXPECT_EQ(call(app, command, args).kind, Kind::Reject) << command << args.dump();
    EXPECT_FALSE(fs::exists(data / "recovery"));
}

TEST_F(KeptForThePage, a_restarted_page_gets_back_the_folder_and_document_its_window_had_open) {
    test_support::write_file(work / "start/first.pdf", "%PDF-1.4\n%%EOF\n");
    test_support::write_file(work / "later/a.pdf", "%PDF-1.4\n%%EOF\n");
    test_support::write_file(work / "later/b.pdf", "%PDF-1.4\n%%EOF\n");
    // The folder's own choice would be its newest PDF, not the one that was open.
    fs::last_write_time(work / "later/b.pdf", fs::last_write_time(work / "later/a.pdf") - std::chrono::hours(1));
    const auto later = state::path_to_string(fs::canonical(work / "later"));
    // Started on one folder; the page has since moved to another one's second PDF.
    const auto app = state::AppState::create(data.path(), fs::canonical(work / "start"));
    const json view = {{"folder", later}, {"pdf", later + "/b.pdf"}, {"scrollTop", 900}, {"relPath", "main.tex"}};
    ASSERT_EQ(call(app, "keep_view_session", {{"session", view}}).kind, Kind::Json);

    const auto resumed = call(app, "get_initial_payload", {{"resume", true}});
    ASSERT_EQ(resumed.kind, Kind::Json);
    EXPECT_EQ(resumed.value["folderPath"], later) << resumed.value.dump();
    EXPECT_EQ(resumed.value["path"], later + "/b.pdf");
    EXPECT_EQ(resumed.value["resumeView"], view);

    // A plain start, and another window's page, get the start target.
    for (const auto& [args, window] : {std::pair{json::object(), "main"}, std::pair{json{{"resume", true}}, "other"}}) {
        const auto plain = call(app, "get_initial_payload", args, window);
        EXPECT_NE(plain.value.value("folderPath", ""), later) << window;
        EXPECT_FALSE(plain.value.contains("resumeView")) << window;
    }

    // What the view had open is gone: the start payload, without the view.
    fs::remove_all(work / "later");
    const auto gone = call(app, "get_initial_payload", {{"resume", true}});
    EXPECT_NE(gone.value.value("folderPath", ""), later);
    EXPECT_FALSE(gone.value.contains("resumeView"));

    for (const json& bad : {json::object(), json{{"session", "x"}}, json{{"session", {{"pad", std::string(70000, 'a')}}}}})
        EXPECT_EQ(call(app, "keep_view_session", bad).kind, Kind::Reject) << bad.dump().substr(0, 40);
}

TEST(CrashPolicy, a_page_that_keeps_dying_soon_after_each_restart_is_backed_off_from_step_by_step) {
    using namespace platform::webview;
    using std::chrono::seconds;
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // Seconds after the start at which the page ends, and what the window does.
    const std::vector<std::pair<int, AfterPageEnd>> ends = {
        {0, AfterPageEnd::Reload},         // the first end: reload
        {100, AfterPageEnd::Reload},       // long after that restart: a new first end
        {105, AfterPageEnd::PageMessage},  // soon after: a loop, the page's message
        {107, AfterPageEnd::PlainMessage}, // the message page dies too
        {108, AfterPageEnd::Nothing},      // even the plain page: give up
        {109, AfterPageEnd::Nothing},
        {200, AfterPageEnd::Reload},       // a quiet spell starts over
    };
    CrashHistory history;
    for (const auto& [at, want] : ends) EXPECT_EQ(after_page_end(history, t0 + seconds(at)), want) << at;
}

TEST(CrashPolicy, the_restart_address_keeps_the_pages_own_query_and_fragment) {
    using namespace platform::webview;
    EXPECT_EQ(restarted_url("index.html", PageEnd::Crashed, false), "index.html?viewRestarted=crashed");
    EXPECT_EQ(restarted_url("index.html?a=1#top", PageEnd::OutOfMemory, false), "index.html?a=1&viewRestarted=memory#top");
    EXPECT_EQ(restarted_url("index.html", PageEnd::OutOfMemory, true), "index.html?viewRestarted=loop&reason=memory");
    const auto plain = plain_stopped_page("index.html", PageEnd::Crashed);
    EXPECT_NE(plain.find("href=\"index.html?viewRestarted=retry\""), std::string::npos);
    EXPECT_EQ(plain.find("<script"), std::string::npos);
}

}  // namespace
