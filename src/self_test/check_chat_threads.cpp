/*
 * Creates a thread in one project, adds a note to it, then asks for the history of a second
 * project and of none at all. The thread id from the first call drives the rest: it names the file
 * expected on disk, addresses the note and is searched for in the second project's list.
 */
#include "files/files.h"
#include "self_test/checks.h"
#include "state/state.h"

namespace self_test {

// Chat threads live in each project's own folder: a thread of one project
// is not seen from another, and a request without a project is answered,
// not failed.
void check_chat_threads(Context& ctx) {
    const auto created = call_tool(ctx, "create_ai_chat_thread", {{"path", ctx.pdf_text}, {"title", "Theorem Check"}});
    const auto tid = require_text(member(sc(created), "threadId"), "threadId");
    require(state::is_file(ctx.proj / ".vorlith" / ".gitignore"), "missing .gitignore in project");
    require(state::is_file(ctx.proj / ".vorlith" / "chats" / "threads" / (tid + ".json")), "thread json missing in project dir");

    const auto noted = call_tool(ctx, "add_ai_reply_note",
                                 {{"path", ctx.pdf_text}, {"threadId", tid}, {"msgId", "m1"}, {"quote", "q"}, {"comment", "c"}});
    const auto& notes = member(sc(noted), "replyNotes");
    // Exactly one note is expected because the thread was created just above.
    require_eq(notes.is_array() ? json(notes.size()) : json(nullptr), 1);

    const auto proj_b = ctx.root / "proj_b";
    std::error_code ec;
    fs::create_directories(proj_b, ec);
    const auto other = proj_b / "other.pdf";
    const auto written = files::write_placeholder_pdf(other, "Project B");
    require(written.ok(), "writing other.pdf failed: " + (written.ok() ? std::string() : written.message()));

    const auto history_b = call_tool(ctx, "get_ai_chat_history", {{"path", state::path_to_string(other)}});
    const auto& threads_b = member(sc(history_b), "threads");
    bool sees_a = false;
    if (threads_b.is_array())
        for (const auto& t : threads_b) sees_a = sees_a || strict_equal(member(t, "id"), tid);
    // The array test matters: an answer without a list would leave sees_a false and look like
    // proper separation.
    require(threads_b.is_array() && !sees_a, "proj_b must not see proj_a thread");
    // This project has only been asked for its history, so the request alone must create the
    // index.
    require(state::is_file(proj_b / ".vorlith" / "chats" / "index.json"), "proj_b index missing");

    // Both ways of naming a project are left empty; the answer must say so and still carry an
    // empty list.
    const auto none = call_tool(ctx, "get_ai_chat_history", {{"path", ""}, {"workspaceRoot", ""}});
    require_eq(member(sc(none), "noProject"), true);
    const auto& none_threads = member(sc(none), "threads");
    SELF_TEST_ASSERT(none_threads.is_array() && none_threads.empty());
}

}  // namespace self_test
