// The chat tools through the dispatcher, in process. Jobs never reach a
// provider here: a launcher that holds the worker bodies stands in for the
// worker threads.

#include <mutex>

#include "annotations/annotations.h"
#include "ai/chat/store_writer.h"
#include "ai/fixture.h"
#include "support/mock_api.h"
#include "dispatch/dispatch.h"

namespace {

using namespace ai_test;

// Guards g_held, which is filled from inside a dispatcher call and read or emptied by the
// fixture's helpers.
std::mutex g_held_mutex;
// Bodies of jobs that were accepted but not run. A test that needs the job's work done calls the
// body itself, and the list is emptied after each test.
std::vector<std::function<void()>> g_held;

// Reports success without running anything, so a send believes its worker has started. The job
// therefore stays "running" until a test changes its status by hand, and no race with a real
// worker can disturb the checks.
common::Status hold_worker(std::function<void()> body) {
    std::lock_guard lock(g_held_mutex);
    g_held.push_back(std::move(body));
    return {};
}

// Discards the body and fails. The error text reappears in the job's error and in the chat message
// of the test that installs this launcher.
common::Status refuse_worker(std::function<void()>) { return common::Error{"Resource temporarily unavailable"}; }

class ChatToolsTest : public AiTest {
protected:
    void SetUp() override {
        ai::install_worker_launcher(hold_worker);
        write(pdf(), test_support::minimal_pdf());
        write(proj() / "main.tex", "\\documentclass{article}\n\\begin{document}\nHi\n\\end{document}\n");
    }
    void TearDown() override {
        // The launcher is taken out before the list is cleared, so nothing can be queued behind
        // the clearing.
        ai::install_worker_launcher(nullptr);
        std::lock_guard lock(g_held_mutex);
        g_held.clear();
    }
    fs::path pdf() const { return proj() / "paper.pdf"; }
    json base() const { return {{"path", state::path_to_string(pdf())}}; }
    // Keys in extra win over those of base(), so a test may also replace "path".
    json args(json extra) const {
        auto a = base();
        a.update(extra);
        return a;
    }
    // Gives the whole reply, needed where "isError" beside the structured content matters. sc()
    // below returns only the structured part, and gives null rather than throwing when the reply
    // has none.
    json call(const std::string& tool, const json& a) { return dispatch_tool_call(app, tool, a); }
    json sc(const std::string& tool, const json& a) { return call(tool, a)["structuredContent"]; }
    // Naming the provider and its key in the settings lets a send get past the engine choice.
    void with_gemini_key() { write_config({{"provider", "gemini"}, {"geminiApiKey", "g-key"}}); }
    // The store is keyed by the PDF's path string, built exactly as in base(), so the tools find
    // the list under the path they are given. A failed assertion here leaves only this helper; the
    // calling test goes on.
    void put_annotations(const json& list) {
        ASSERT_TRUE(annotations::save_store(data(), {{state::path_to_string(pdf()), list}}).ok());
    }
    std::string new_thread(const std::string& title = "T") {
        return sc("create_ai_chat_thread", args({{"title", title}}))["threadId"].get<std::string>();
    }
    // Waits for queued writes first, since the tools answer before their files are written and the
    // parse could otherwise see the state before the last call. A test that holds writes back has
    // to read the file directly instead.
    json thread_file(const std::string& id) {
        ai::wait_for_chat_store_writes();
        return json::parse(test_support::read_file(proj() / ".vorlith" / "chats" / "threads" / (id + ".json")));
    }
    // Plays the worker's part in the job table: "running" makes a thread busy, "done" frees it for
    // the next send.
    void set_job_status(const std::string& key, const std::string& status) {
        ai::edit_job_record(*app, key, [&](state::AiJob& job) { job.status = status; });
    }
    std::size_t held() {
        std::lock_guard lock(g_held_mutex);
        return g_held.size();
    }
};

TEST_F(ChatToolsTest, send_refuses_what_it_cannot_start) {
    // The entire reply is compared, so an extra or missing field fails too.
    auto none = call("send_ai_chat", {{"path", ""}, {"message", "hi"}});
    EXPECT_EQ(none, (json{{"isError", true}, {"structuredContent", {{"started", false}, {"noProject", true}, {"error", "No PDF or folder opened."}}}}));

    auto setup = sc("send_ai_chat", args({{"message", ""}}));  // no engine wins over nothing to send
    EXPECT_EQ(setup["needsSetup"], true);
    EXPECT_EQ(setup["job"]["status"], "needs_setup");
    EXPECT_EQ(setup["job"]["stage"], "Setup required");
    // A refusal for lack of an engine creates no job, hence a null id.
    EXPECT_EQ(setup["job"]["id"], nullptr);
    EXPECT_EQ(setup["error"].get<std::string>().rfind("尚未配置可用的 AI 引擎", 0), 0u);

    with_gemini_key();
    // An empty "ids" list attaches nothing, and there is no message either, so nothing is left to
    // send.
    auto nothing = sc("send_ai_chat", args({{"ids", json::array()}}));
    EXPECT_EQ(nothing["error"], "Type a message or attach at least one pending annotation.");
    EXPECT_EQ(nothing["started"], false);

    // Even this refused send names a thread, which exists on disk and serves for the busy case
    // next.
    const auto tid = nothing["threadId"].get<std::string>();
    set_job_status(tid, "running");
    auto busy = sc("send_ai_chat", args({{"threadId", tid}, {"message", "again"}}));
    EXPECT_EQ(busy["busy"], true);
    // No refusal got as far as the launcher, and the busy one did not store "again" either.
    EXPECT_EQ(held(), 0u);
    EXPECT_TRUE(thread_file(tid)["messages"].empty());
}

TEST_F(ChatToolsTest, send_stores_the_message_marks_the_job_running_and_hands_over_the_request) {
    with_gemini_key();
    // a1 has a quote longer than the limit of 160 characters; a2 has neither status nor page, so
    // it counts as pending and gets page 1; a3 is already sent and must stay out.
    put_annotations({{{"id", "a1"}, {"status", "pending"}, {"comment", "Use $y$ here"}, {"quote", std::string(200, 'q')}, {"page", 2}},
                     {{"id", "a2"}},
                     {{"id", "a3"}, {"status", "sent"}}});
    const auto tid = new_thread("New Chat");
    // With neither "message" nor "ids" this tool takes all pending annotations, here a1 and a2.
    auto started = sc("run_standalone_ai", args({{"threadId", tid}, {"reviewMode", " SUGGEST "}}));
    EXPECT_EQ(started["started"], true);
    EXPECT_EQ(started["job"]["status"], "running");
    EXPECT_EQ(started["job"]["stage"], "Sending message & context to AI...");
    EXPECT_EQ(started["job"]["providerUsed"], "gemini");
    EXPECT_EQ(started["job"]["id"].get<std::string>().rfind("ai_", 0), 0u);
    EXPECT_EQ(started["threads"][0]["id"], tid);
    EXPECT_EQ(app->last_job_thread.get(), tid);
    // The stop flag is registered by the send itself, so a cancel can reach the job even though
    // its body has not run yet.
    EXPECT_TRUE(app->stop_flags.with([&](auto& f) { return f.count(tid) == 1; }));

    const auto thread = thread_file(tid);
    // There is no message text to name the thread after, so the title comes from the comment of
    // the first annotation.
    EXPECT_EQ(thread["title"], "Use $y$ here");
    ASSERT_EQ(thread["messages"].size(), 1u);
    const auto& m = thread["messages"][0];
    EXPECT_EQ(m["role"], "user");
    EXPECT_EQ(m["text"], "");
    ASSERT_EQ(m["annotations"].size(), 2u);  // the pending ones, not the sent one
    EXPECT_EQ(m["annotations"][0]["quote"], std::string(160, 'q'));
    EXPECT_EQ(m["annotations"][1]["page"], 1);
    EXPECT_EQ(thread["pdfName"], "paper.pdf");
    EXPECT_EQ(held(), 1u);

    // A message without "ids" sends no annotation; "ids" pick by id.
    set_job_status(tid, "done");
    // The job had to be set to "done" first: its held body never finishes it, and this send would
    // be refused as busy.
    sc("send_ai_chat", args({{"threadId", tid}, {"message", "plain"}}));
    EXPECT_TRUE(thread_file(tid)["messages"][1]["annotations"].empty());
    set_job_status(tid, "done");
    // a3 is picked although it was already sent, because naming an id overrides the pending
    // filter. The number 7 and the unknown "zz" do not make the call fail.
    sc("send_ai_chat", args({{"threadId", tid}, {"message", "pick"}, {"ids", {"a3", 7, "zz"}}}));
    EXPECT_EQ(thread_file(tid)["messages"][2]["annotations"][0]["id"], "a3");
    EXPECT_EQ(thread_file(tid)["title"], "Use $y$ here");  // a title once set stays
}

// The store's files reach the disk after the send's answer: until then
// every later call reads them from memory; they land in order, newest last.
TEST_F(ChatToolsTest, a_sent_message_is_read_at_once_and_written_after_the_answer_in_order) {
    with_gemini_key();
    const auto tid = new_thread();
    // Lets the writes go when the test is left early by a failed assertion or an exception;
    // otherwise the hold would carry over into later tests. Releasing again after the explicit
    // call below is harmless.
    struct Release {
        ~Release() { ai::detail::hold_store_writes(false); }
    } release;
    ai::detail::hold_store_writes(true);
    EXPECT_EQ(sc("send_ai_chat", args({{"threadId", tid}, {"message", "first"}}))["started"], true);
    // Read directly, because thread_file() would wait for the very writes that are being held. The
    // file shows the thread as it was created, without messages.
    const auto on_disk = json::parse(test_support::read_file(proj() / ".vorlith" / "chats" / "threads" / (tid + ".json")));
    EXPECT_TRUE(on_disk["messages"].empty());  // not written yet
    EXPECT_EQ(sc("get_ai_chat_history", args({{"threadId", tid}}))["messages"][0]["text"], "first");
    EXPECT_EQ(sc("list_ai_chat_threads", base())["threads"][0]["messageCount"], 1);

    // Frees the thread while its first message is still queued, so the second send must build on
    // the copy in memory. If it built on the file, "first" would be lost.
    set_job_status(tid, "done");
    EXPECT_EQ(sc("send_ai_chat", args({{"threadId", tid}, {"message", "second"}}))["started"], true);
    // Both saved states of the thread are now written. The later one has to land last, or the file
    // would end with one message instead of two.
    ai::detail::hold_store_writes(false);
    const auto thread = thread_file(tid);
    ASSERT_EQ(thread["messages"].size(), 2u);
    EXPECT_EQ(thread["messages"][1]["text"], "second");
    const auto index = json::parse(test_support::read_file(proj() / ".vorlith" / "chats" / "index.json"));
    EXPECT_EQ(index["threads"][0]["messageCount"], 2);
}

// A normal exit empties the queue, even of a write that had not begun. The
// child runs the test afresh, so it is handed this project's file to chat about.
TEST_F(ChatToolsTest, exiting_right_after_a_send_leaves_the_message_on_disk) {
    // This style starts the test binary again for the child instead of continuing in a forked
    // copy, in which only the forking thread would exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr const char* kShared = "KESTROVA_TEST_EXIT_PDF";
    // Unset in the parent, set in the child, which inherits it from the ScopedEnv below. It tells
    // the two processes apart and carries the parent's path over.
    const char* given = std::getenv(kShared);
    const std::string shared = given ? given : state::path_to_string(pdf());
    test_support::ScopedEnv hand_over{kShared, shared};
    with_gemini_key();
    // The hold guarantees that the write has not begun when std::exit is called, so the message
    // can reach the disk only if the exit itself drains the queue. std::exit runs exit handlers
    // and static destructors, which gives the store that chance.
    EXPECT_EXIT(
        {
            ai::detail::hold_store_writes(true);
            sc("send_ai_chat", {{"path", shared}, {"message", "last words"}});
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // Only the parent checks the outcome: base() names its own PDF, the one the child was told to
    // chat about.
    if (given) return;
    const auto history = sc("get_ai_chat_history", base());
    ASSERT_EQ(history["messages"].size(), 1u) << history.dump();
    EXPECT_EQ(history["messages"][0]["text"], "last words");
}

// The job's history is the thread before the message, the one the limit
// cut from a full thread included; the message itself is not in it.
TEST_F(ChatToolsTest, the_job_gets_the_messages_before_the_one_sent) {
    test_support::MockApi api;
    test_support::ScopedEnv gemini_base{"VLX_GEMINI_API_BASE", api.base()};
    // The settings name no model, so the request goes to the default one and the mock has to
    // answer on that path.
    api.answer("/v1beta/models/gemini-2.5-pro:generateContent",
               {200, json{{"candidates", {{{"content", {{"parts", {{{"text", "ok"}}}}}}}}}}.dump()});
    with_gemini_key();
    const auto tid = new_thread();
    // Fills the thread to its limit of 80 by editing the file, so storing the new message pushes
    // the oldest one out. The angle brackets keep numbers apart: "said <7>" is not found inside
    // "said <79>".
    auto t = thread_file(tid);
    for (int i = 0; i < 80; ++i)
        t["messages"].push_back({{"id", "m" + std::to_string(i)}, {"role", i % 2 ? "assistant" : "user"}, {"text", "said <" + std::to_string(i) + ">"}});
    test_support::write_file(proj() / ".vorlith" / "chats" / "threads" / (tid + ".json"), t.dump());
    sc("send_ai_chat", args({{"threadId", tid}, {"message", "fresh words"}}));
    ASSERT_EQ(held(), 1u);
    // Runs the held job on the test's own thread, so the request has been made by the time the
    // call returns and the mock's record can be read without waiting.
    g_held[0]();
    ASSERT_EQ(api.seen().size(), 1u);
    const auto body = api.seen()[0].body;
    EXPECT_NE(body.find("said <79>"), std::string::npos) << body;
    // The two positions differ if the text occurs twice, as it would if the history repeated the
    // message being sent.
    EXPECT_EQ(body.find("fresh words"), body.rfind("fresh words")) << body;  // once, as the request
}

TEST_F(ChatToolsTest, send_keeps_eighty_messages_and_drops_a_stale_agy_conversation) {
    with_gemini_key();
    const auto tid = new_thread();
    auto t = thread_file(tid);
    // m0 to m79 fill the thread. The send makes 81 messages, so m0 is dropped and m1 becomes the
    // first.
    for (int i = 0; i < 80; ++i) t["messages"].push_back({{"id", "m" + std::to_string(i)}, {"role", "user"}, {"text", "x"}});
    t["agyConversationId"] = "conv";
    t["agyLastModel"] = "old";
    test_support::write_file(proj() / ".vorlith" / "chats" / "threads" / (tid + ".json"), t.dump());
    sc("send_ai_chat", args({{"threadId", tid}, {"message", "new"}}));
    t = thread_file(tid);
    EXPECT_EQ(t["messages"].size(), 80u);
    EXPECT_EQ(t["messages"][0]["id"], "m1");
    // The send runs on Gemini, so the stored agy conversation no longer matches the thread and its
    // id is emptied. The last model is left as it was.
    EXPECT_EQ(t["agyConversationId"], "");
    EXPECT_EQ(t["agyLastModel"], "old");
}

TEST_F(ChatToolsTest, a_worker_that_cannot_start_ends_the_job_with_an_error) {
    with_gemini_key();
    // Replaces the launcher that SetUp installed, so the send fails only at its last step, after
    // the user's message has been stored.
    ai::install_worker_launcher(refuse_worker);
    const auto tid = new_thread();
    const auto answer = sc("send_ai_chat", args({{"threadId", tid}, {"message", "hi"}}));
    EXPECT_EQ(answer["started"], false);
    EXPECT_EQ(answer["job"]["status"], "error");
    EXPECT_EQ(answer["job"]["stage"], "Failed");
    EXPECT_EQ(answer["job"]["error"], "Could not start the AI job: Resource temporarily unavailable");
    const auto messages = thread_file(tid)["messages"];
    // The user's message is kept and the failure follows it as a second message, so the
    // conversation shows what happened after a reload.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1]["text"], "⚠ Could not start the AI job: Resource temporarily unavailable");
    EXPECT_EQ(messages[1]["isError"], true);
    // The thread is not left busy.
    ai::install_worker_launcher(hold_worker);
    EXPECT_EQ(sc("send_ai_chat", args({{"threadId", tid}, {"message", "again"}}))["started"], true);
}

TEST_F(ChatToolsTest, cancel_picks_the_running_job_and_marks_it_stopping) {
    // No job exists yet, so there is nothing to pick: the thread id comes back empty and the call
    // is no error.
    auto idle = sc("cancel_standalone_ai", json::object());
    EXPECT_EQ(idle["cancelling"], false);
    EXPECT_EQ(idle["threadId"], "");
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // Registered by hand because no send made this job; the test keeps its own pointer to see
    // whether the flag gets raised.
    app->stop_flags.with([&](auto& f) { f["t2"] = flag; });
    set_job_status("t1", "done");
    set_job_status("t2", "running");
    // The last job is the finished t1, so picking t2 below shows that a running job is preferred
    // over the most recent one.
    app->last_job_thread.set("t1");
    // Cancelling only asks the job to stop and leaves its status "running", so a second request
    // finds the same job and gets the same answer.
    for (int round = 0; round < 2; ++round) {
        auto c = sc("cancel_standalone_ai", {{"threadId", " a b "}});  // an invalid id counts as none
        EXPECT_EQ(c["cancelling"], true);
        EXPECT_EQ(c["threadId"], "t2");
        EXPECT_EQ(c["job"]["stage"], "Stopping AI...");
        EXPECT_EQ(c["job"]["status"], "running");
    }
    EXPECT_TRUE(flag->load());
    // A valid id is taken at its word: naming the finished t1 cancels nothing, although t2 is
    // still running.
    EXPECT_EQ(sc("cancel_standalone_ai", {{"threadId", "t1"}})["cancelling"], false);
}

TEST_F(ChatToolsTest, truncation_cuts_at_the_named_message_or_position) {
    const auto tid = new_thread();
    // Restores the four messages and the session fields before each case, since the previous case
    // may have cut them. Reading through thread_file() first also lets pending writes finish, so
    // none can overwrite the seeded file.
    auto seed = [&] {
        auto t = thread_file(tid);
        t["messages"] = json::array();
        for (int i = 0; i < 4; ++i) t["messages"].push_back({{"id", "m" + std::to_string(i)}, {"text", "x"}});
        t["claudeSessionId"] = "s";
        t["claudeLastModel"] = "keep";
        test_support::write_file(proj() / ".vorlith" / "chats" / "threads" / (tid + ".json"), t.dump());
    };
    // One call: the arguments added to path and thread, whether a cut is reported, and how many
    // messages remain.
    struct Case {
        json extra;
        bool truncated;
        std::size_t kept;
    };
    // The named message goes too: m2 sits at position 2, so m0 and m1 remain, and an id outranks a
    // position given with it. A position must be an integer from 0 to 3 here; 4 is just past the
    // end, and 2.0, -1 and "2" cut nothing either.
    const std::vector<Case> cases = {
        {{{"messageId", " m2 "}}, true, 2},
        {{{"messageId", "m2"}, {"messageIndex", 0}}, true, 2},
        // A stale id cuts nothing, whatever the position says.
        {{{"messageId", "gone"}, {"messageIndex", 1}}, false, 4},
        {{{"messageIndex", 1}}, true, 1},
        {{{"messageIndex", 4}}, false, 4},
        {{{"messageIndex", 0}}, true, 0},
        {{{"messageIndex", 2.0}}, false, 4},
        {{{"messageIndex", -1}}, false, 4},
        {{{"messageIndex", "2"}}, false, 4},
    };
    for (const auto& c : cases) {
        seed();
        auto a = args(c.extra);
        a["threadId"] = tid;
        const auto r = sc("truncate_ai_thread_from", a);
        EXPECT_EQ(r["truncated"], c.truncated) << c.extra;
        EXPECT_EQ(r["messages"].size(), c.kept) << c.extra;
        const auto t = thread_file(tid);
        EXPECT_EQ(t["messages"].size(), c.kept) << c.extra;
        // Checked in every case: the session id is emptied even when no message was cut, while the
        // model name stays.
        EXPECT_EQ(t["claudeSessionId"], "") << c.extra;
        EXPECT_EQ(t["claudeLastModel"], "keep") << c.extra;
        EXPECT_EQ(r["threads"][0]["messageCount"], c.kept) << c.extra;
        EXPECT_EQ(r["noProject"], false);
    }
    EXPECT_EQ(sc("truncate_ai_thread_from", {{"path", ""}})["noProject"], true);
}

TEST_F(ChatToolsTest, clearing_or_truncating_a_thread_whose_job_runs_is_refused_as_busy) {
    const auto tid = new_thread();
    auto t = thread_file(tid);
    // The outer braces make the array, the next the object, the inner ones its pairs. With one
    // level fewer the value would be a single object, not a list of messages.
    t["messages"] = {{{"id", "m0"}, {"text", "x"}}};
    t["codexThreadId"] = "c";
    test_support::write_file(proj() / ".vorlith" / "chats" / "threads" / (tid + ".json"), t.dump());
    // The whole document is kept for comparison, so a refusal that touched only the session id or
    // a timestamp would be noticed as well.
    const auto before = thread_file(tid);
    set_job_status(tid, "running");
    const auto cut = sc("truncate_ai_thread_from", args({{"threadId", tid}, {"messageIndex", 0}}));
    EXPECT_EQ(cut["busy"], true);
    EXPECT_EQ(cut["truncated"], false);
    const auto cleared = sc("clear_ai_chat", args({{"threadId", tid}}));
    EXPECT_EQ(cleared["busy"], true);
    EXPECT_EQ(cleared["cleared"], false);
    EXPECT_EQ(thread_file(tid), before);

    // The same clear succeeds once the job has ended, so it was the running status alone that
    // blocked it. It drops the session id along with the messages.
    set_job_status(tid, "done");
    const auto done = sc("clear_ai_chat", args({{"threadId", tid}}));
    EXPECT_EQ(done["cleared"], true);
    EXPECT_EQ(thread_file(tid)["codexThreadId"], "");
    EXPECT_TRUE(thread_file(tid)["messages"].empty());
}

TEST_F(ChatToolsTest, a_thread_that_is_not_there_is_never_cleared_or_cut_in_place_of_another) {
    const auto tid = new_thread();
    auto t = thread_file(tid);
    t["messages"] = {{{"id", "m0"}, {"text", "x"}}};
    test_support::write_file(proj() / ".vorlith" / "chats" / "threads" / (tid + ".json"), t.dump());
    const auto before = thread_file(tid);
    // Position 0 would empty the existing thread if a tool fell back to the active one when the
    // named thread is missing.
    for (const auto& [tool, flag] : {std::pair{"clear_ai_chat", "cleared"}, std::pair{"truncate_ai_thread_from", "truncated"}}) {
        const auto r = sc(tool, args({{"threadId", "thr_gone"}, {"messageIndex", 0}}));
        EXPECT_EQ(r[flag], false) << tool;
        // The id asked for comes back with an empty list, not the id and messages of the thread
        // that does exist.
        EXPECT_EQ(r["threadId"], "thr_gone") << tool;
        EXPECT_EQ(r["messages"], json::array()) << tool;
        EXPECT_EQ(r["error"], "Conversation not found.") << tool;
    }
    EXPECT_EQ(thread_file(tid), before);
}

TEST_F(ChatToolsTest, a_reply_for_a_deleted_thread_is_dropped) {
    const auto keep = new_thread("keep");
    const auto gone = new_thread("gone");
    auto flag = std::make_shared<std::atomic<bool>>(false);
    app->stop_flags.with([&](auto& f) { f[gone] = flag; });
    set_job_status(gone, "running");
    // The id is trimmed before use. Deleting raises the stop flag and then removes both the flag
    // and the job record; the test still sees the flag through its own pointer.
    const auto deleted = sc("delete_ai_chat_thread", args({{"threadId", " " + gone + " "}}));
    EXPECT_EQ(deleted["deletedThreadId"], gone);
    EXPECT_EQ(deleted["threadId"], keep);
    EXPECT_TRUE(flag->load());
    EXPECT_FALSE(app->stop_flags.with([&](auto& f) { return f.count(gone) > 0; }));
    EXPECT_FALSE(app->jobs_by_thread.with([&](auto& j) { return j.count(gone) > 0; }));

    const auto index_before = test_support::read_file(proj() / ".vorlith" / "chats" / "index.json");
    const auto keep_before = thread_file(keep);
    // Stands for a worker that finishes after its thread was deleted. The reply must not recreate
    // the thread's file, enter the index or end up in the remaining thread, and the false result
    // says it was dropped.
    const bool stored = ai::record_chat_reply(*app, proj(), pdf(), gone, {{"role", "assistant"}, {"text", "late"}},
                                              std::nullopt, "sess", std::nullopt);
    EXPECT_FALSE(stored);
    EXPECT_FALSE(fs::exists(proj() / ".vorlith" / "chats" / "threads" / (gone + ".json")));
    EXPECT_EQ(test_support::read_file(proj() / ".vorlith" / "chats" / "index.json"), index_before);
    EXPECT_EQ(thread_file(keep), keep_before);
}

TEST_F(ChatToolsTest, a_recorded_reply_reactivates_its_thread_and_keeps_sessions) {
    const auto a = new_thread("a");
    const auto b = new_thread("b");  // now active
    // Answering in a makes it the active thread again, although b was created later, and brings it
    // to the top of the list.
    ai::record_chat_reply(*app, proj(), pdf(), a, {{"role", "assistant"}, {"text", "r"}}, std::nullopt, "claude-1", std::nullopt);
    // An error reply brings no session id. The missing value leaves "claude-1" in place rather
    // than clearing it, so the session can go on after a failure.
    ai::record_chat_reply(*app, proj(), pdf(), a, {{"role", "assistant"}, {"text", "e"}, {"isError", true}}, std::nullopt,
                          std::nullopt, std::nullopt);
    const auto t = thread_file(a);
    EXPECT_EQ(t["messages"].size(), 2u);
    EXPECT_EQ(t["claudeSessionId"], "claude-1");
    EXPECT_FALSE(t.contains("claudeLastModel"));
    const auto history = sc("list_ai_chat_threads", base());
    EXPECT_EQ(history["activeThreadId"], a);
    EXPECT_EQ(history["threads"][0]["id"], a);
    (void)b;
}

TEST_F(ChatToolsTest, reply_notes_are_added_capped_marked_and_deleted) {
    const auto tid = new_thread();
    auto t = thread_file(tid);
    // Exactly at the limit of 120 notes, so adding one drops n0 and n1 moves to the front.
    for (int i = 0; i < 120; ++i) t["replyNotes"].push_back({{"id", "n" + std::to_string(i)}, {"status", "pending"}});
    test_support::write_file(proj() / ".vorlith" / "chats" / "threads" / (tid + ".json"), t.dump());
    // The quote is trimmed before it is cut. Cutting first would spend two of the 1600 characters
    // on the leading spaces and leave 1598.
    const auto added = sc("add_ai_reply_note", args({{"threadId", tid}, {"msgId", " m1 "}, {"quote", "  " + std::string(2000, 'q') + " "}}));
    EXPECT_EQ(added["replyNotes"].size(), 120u);
    EXPECT_EQ(added["replyNotes"][0]["id"], "n1");
    EXPECT_EQ(added["note"]["quote"], std::string(1600, 'q'));
    EXPECT_EQ(added["note"]["msgId"], "m1");
    EXPECT_EQ(added["note"]["status"], "pending");

    // The number and the empty string are skipped, and naming n3 twice does no harm. With n0 gone,
    // n3 sits at position 2 and its untouched neighbour n4 at 3.
    const auto marked = sc("mark_ai_reply_notes_sent", args({{"threadId", tid}, {"ids", {5, "", " n3 ", "n3"}}}));
    EXPECT_EQ(marked["replyNotes"][2]["status"], "sent");
    EXPECT_EQ(marked["replyNotes"][3]["status"], "pending");
    // Deleting is idempotent: an unknown id still answers "deleted", and all 120 notes remain.
    const auto deleted = sc("delete_ai_reply_note", args({{"threadId", tid}, {"id", "nobody"}}));
    EXPECT_EQ(deleted["deleted"], true);
    EXPECT_EQ(deleted["replyNotes"].size(), 120u);

    EXPECT_EQ(call("add_ai_reply_note", {{"path", ""}}),
              (json{{"isError", true},
                    {"structuredContent", {{"noProject", true}, {"error", "Please open a PDF or LaTeX project folder first."}}}}));
    // Without a project, marking answers with a blank chat under its default title, whereas adding
    // a note is an error.
    EXPECT_EQ(sc("mark_ai_reply_notes_sent", {{"path", ""}})["title"], "AI Chat");
}

TEST_F(ChatToolsTest, thread_tools_create_rename_and_list) {
    // Listing a project that has no chats creates a first thread and makes it active, so the list
    // is not empty.
    const auto first = sc("list_ai_chat_threads", base());
    ASSERT_EQ(first["threads"].size(), 1u);
    EXPECT_EQ(first["activeThreadId"], first["threads"][0]["id"]);

    // Leading spaces are removed first, then the 70 characters are cut to 60.
    const auto made = sc("create_ai_chat_thread", args({{"title", "  " + std::string(70, 'x')}}));
    EXPECT_EQ(made["thread"]["title"], std::string(60, 'x'));
    EXPECT_EQ(made["threads"][0]["id"], made["threadId"]);
    const auto id = made["threadId"].get<std::string>();
    const auto updated = made["thread"]["updatedAt"];

    const auto renamed = sc("rename_ai_chat_thread", args({{"threadId", id}, {"title", "  Lemma 3  "}}));
    EXPECT_EQ(renamed["renamed"], true);
    EXPECT_EQ(renamed["title"], "Lemma 3");
    // Renaming does not count as activity, so the thread's time stays the same.
    EXPECT_EQ(renamed["threads"][0]["updatedAt"], updated);
    // A title that is blank after trimming and an id with a space in it count as missing. A
    // well-formed id without a thread gets the other message.
    EXPECT_EQ(sc("rename_ai_chat_thread", args({{"threadId", id}, {"title", "   "}}))["error"], "Missing thread ID or title.");
    EXPECT_EQ(sc("rename_ai_chat_thread", args({{"threadId", "a b"}, {"title", "x"}}))["error"], "Missing thread ID or title.");
    EXPECT_EQ(sc("rename_ai_chat_thread", args({{"threadId", "thr_none"}, {"title", "x"}}))["error"], "Conversation not found.");
    EXPECT_EQ(call("rename_ai_chat_thread", {{"path", ""}})["isError"], true);

    // Reading a thread's history also makes it the active one: the newer thread was active until
    // here, and the last check finds the first one active again.
    const auto history = sc("get_ai_chat_history", args({{"threadId", first["activeThreadId"]}}));
    EXPECT_EQ(history["threadId"], first["activeThreadId"]);
    EXPECT_EQ(history["job"]["status"], "idle");
    EXPECT_EQ(history["job"]["threadId"], first["activeThreadId"]);
    EXPECT_EQ(sc("list_ai_chat_threads", base())["activeThreadId"], first["activeThreadId"]);
}

}  // namespace
