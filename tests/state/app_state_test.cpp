/*
 * Tests the application state and the small JSON helpers around it. AppState::create prepares a
 * data folder and must give a usable object even when that folder cannot be made. The rest pins
 * down exact JSON: how a job record is written out, how tool results and errors are wrapped, and
 * how arguments are read without throwing on a wrong type.
 */
#include <gtest/gtest.h>

#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

TEST(app_state, creates_the_data_folder_with_its_subfolders) {
    TempDir tmp;
    // None of the three levels exists yet, so create has to make the parents too.
    const auto data = tmp / "a/b/data";
    auto app = state::AppState::create(data, std::nullopt);
    for (const char* sub : {"annotations", "snapshots", "writing_styles"}) EXPECT_TRUE(fs::is_directory(data / sub)) << sub;
    test_support::write_file(data / "annotations/keep.png", "x");
    // A second create on the same folder, while the first object is still alive, must keep the
    // files already there.
    auto again = state::AppState::create(data, std::nullopt);
    EXPECT_EQ(test_support::read_file(data / "annotations/keep.png"), "x");
}

TEST(app_state, starts_empty_and_stays_usable_on_an_unusable_folder) {
    TempDir tmp;
    test_support::write_file(tmp / "file", "x");
    // "file" is a regular file, so no folder can be made below it. The state must still be built,
    // with defaults in place of stored documents.
    auto app = state::AppState::create(tmp / "file/data", std::nullopt);
    EXPECT_TRUE(app->jobs_by_thread.get().empty());
    EXPECT_TRUE(app->last_job_thread.get().empty());
    EXPECT_FALSE(app->workspace_folder.get());
    EXPECT_FALSE(app->current_pdf.get());
    EXPECT_EQ(app->style_job.get().status, "idle");
    EXPECT_EQ(app->style_job.get().thread_id, "__style_learn__");
    // Documents read as empty, and taking the files lock does not hang.
    EXPECT_EQ(state::load_state(app->data_dir),
              (json{{"last_pdf", nullptr}, {"recent_pdfs", json::array()}, {"search_roots", json::array()}}));
    EXPECT_EQ(state::get_editor_prefs(*app)["fontSize"], 13);
}

TEST(ai_job_to_json, gives_null_id_and_zero_times_for_a_new_record) {
    const auto j = state::ai_job_to_json(state::new_ai_job("t1"));
    EXPECT_EQ(j["id"], nullptr);
    EXPECT_TRUE(j["startedAt"].is_number() && j["startedAt"] == 0);
    EXPECT_EQ(j["changedFiles"], json::array());
    EXPECT_EQ(j["status"], "idle");
    EXPECT_EQ(j["threadId"], "t1");
    auto job = state::new_ai_job("t");
    // JSON has no form for infinity or NaN, so such times are written as null, unlike the plain 0
    // of a new record.
    job.started_at = std::numeric_limits<double>::infinity();
    job.finished_at = std::nan("");
    const auto k = state::ai_job_to_json(job);
    EXPECT_EQ(k["startedAt"], nullptr);
    EXPECT_EQ(k["finishedAt"], nullptr);
}

TEST(tool_result, builds_the_envelope) {
    struct Case {
        json built;
        std::string compact;
    };
    // Without details, the structured part is {"error": message}. An object of details gets
    // "error" added unless it has one, so "other" stays. Details of another type replace the whole
    // part, and an explicit null counts as given.
    const std::vector<Case> cases = {
        {state::tool_result("", nullptr), R"({"content":[{"text":"","type":"text"}],"structuredContent":null})"},
        {state::tool_error("Invalid PDF path."),
         R"({"content":[{"text":"Invalid PDF path.","type":"text"}],"isError":true,"structuredContent":{"error":"Invalid PDF path."}})"},
        {state::tool_error("m", json{{"path", "/p"}}),
         R"({"content":[{"text":"m","type":"text"}],"isError":true,"structuredContent":{"error":"m","path":"/p"}})"},
        {state::tool_error("m", json{{"error", "other"}}),
         R"({"content":[{"text":"m","type":"text"}],"isError":true,"structuredContent":{"error":"other"}})"},
        {state::tool_error("m", json::array({1})), R"({"content":[{"text":"m","type":"text"}],"isError":true,"structuredContent":[1]})"},
        {state::tool_error("m", json("t")), R"({"content":[{"text":"m","type":"text"}],"isError":true,"structuredContent":"t"})"},
        {state::tool_error("m", json(nullptr)), R"({"content":[{"text":"m","type":"text"}],"isError":true,"structuredContent":null})"},
    };
    // Comparing the dumped text fixes the order of the keys and the lack of blanks as well as the
    // values.
    for (const auto& c : cases) EXPECT_EQ(state::dump_compact(c.built), c.compact);
}

TEST(arg_readers, count_missing_null_and_mistyped_keys_as_absent) {
    // A float is read as an integer only if it has no fraction: 2.0 gives 2, while 2.5 counts as
    // absent.
    const json args = {{"s", "x"}, {"n", nullptr}, {"i", 3}, {"f", 2.0}, {"g", 2.5}, {"b", false}, {"a", json::array()}};
    EXPECT_EQ(state::arg_string(args, "s"), "x");
    EXPECT_FALSE(state::arg_string(args, "i"));
    EXPECT_FALSE(state::arg_string(args, "n"));
    EXPECT_EQ(state::arg_int(args, "i"), 3);
    EXPECT_EQ(state::arg_int(args, "f"), 2);
    EXPECT_FALSE(state::arg_int(args, "g"));
    // This compares the value, so it needs a false that is present. The next line tests the
    // optional itself, so there it means that no value was read.
    EXPECT_EQ(state::arg_bool(args, "b"), false);
    EXPECT_FALSE(state::arg_bool(args, "i"));
    EXPECT_TRUE(state::arg_array(args, "a"));
    EXPECT_FALSE(state::arg_object(args, "a"));
    // Arguments that are not an object hold no keys, even an array that contains "s" or the string
    // "s" itself.
    for (const json& other : {json::array({"s"}), json(5), json(nullptr), json("s")}) EXPECT_FALSE(state::arg_string(other, "s"));
}

}  // namespace
