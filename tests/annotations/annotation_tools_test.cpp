// The annotation store through the dispatcher: records as the page sends
// them, screenshots, updates, listing, marking, clearing and deleting.

#include <gtest/gtest.h>

#include <climits>

#include "annotations/annotations.h"
#include "dispatch/dispatch.h"
#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::structured_of;
using test_support::TempDir;
namespace fs = std::filesystem;

// A 1 x 1 pixel PNG.
const std::string kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNk+A8AAQUBAScY42YAAAAASUVORK5CYII=";

class AnnotationTools : public ::testing::Test {
protected:
    TempDir tmp;
    state::AppStatePtr app = state::AppState::create(tmp / "data", std::nullopt);
    std::string pdf = (tmp / "paper.pdf").string();

    void SetUp() override { test_support::write_file(pdf, test_support::minimal_pdf()); }

    json call(const std::string& tool, const json& args) { return dispatch_tool_call(app, tool, args); }
    json save(json args) {
        if (!args.contains("path")) args["path"] = pdf;
        return call("save_annotation", args);
    }
    static std::string text(const json& answer) { return answer.at("content")[0].at("text").get<std::string>(); }
    json stored() { return annotations::load_store(app->data_dir)[state::path_to_string(pdf)]; }
};

TEST_F(AnnotationTools, save_annotation_reads_arguments_leniently) {
    const json two_boxes = json::array({{{"x", 0.1}, {"y", 0.2}, {"w", 0.5}, {"h", 0.02}},
                                        {{"x", 0.1}, {"y", 0.23}, {"w", 0.25}, {"h", 0.02}}});
    struct Case {
        const char* name;
        json args;
        json expect;  // members the saved record must hold
    };
    const std::vector<Case> cases = {
        {"boxes without kind make a selection", {{"rects", two_boxes}}, {{"kind", "Selection"}, {"rects", two_boxes}}},
        {"no boxes make a region", {{"rects", json::array()}}, {{"kind", "Region"}, {"rects", nullptr}}},
        {"kind is trimmed", {{"kind", "  Highlight "}, {"rects", two_boxes}}, {{"kind", "Highlight"}}},
        {"blank kind falls back", {{"kind", "  "}, {"rect", {{"x", 0.5}}}}, {{"kind", "Region"}, {"rect", {{"x", 0.5}}}}},
        {"page 0", {{"page", 0}}, {{"page", 1}}},
        {"negative page", {{"page", -4}}, {{"page", 1}}},
        {"fractional page", {{"page", 2.5}}, {{"page", 1}}},
        {"page as text", {{"page", "3"}}, {{"page", 1}}},
        {"page 3", {{"page", 3}}, {{"page", 3}}},
        {"sourceLine given as a float", {{"sourceFile", " a.tex "}, {"sourceLine", 2.0}}, {{"sourceFile", "a.tex"}, {"sourceLine", 0}}},
        {"sourceLine 7", {{"sourceLine", 7}}, {{"sourceLine", 7}, {"sourceFile", ""}}},
        {"comment trimmed, quote kept", {{"comment", "  note \n"}, {"quote", " x^2 "}}, {{"comment", "note"}, {"quote", " x^2 "}}},
        {"page size not a number", {{"pageWidthPt", "612"}}, {{"pageWidthPt", nullptr}, {"pageHeightPt", nullptr}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = save(c.args);
        ASSERT_FALSE(answer.contains("isError")) << answer;
        const auto record = structured_of(answer)["annotation"];
        for (const auto& [key, value] : c.expect.items()) EXPECT_EQ(record[key], value) << key;
        EXPECT_EQ(record["status"], "pending");
        EXPECT_EQ(record["path"], state::path_to_string(pdf));
        EXPECT_EQ(text(answer), "Saved annotation " + record["id"].get<std::string>() + ".");
    }
    EXPECT_EQ(stored().size(), cases.size());
}

TEST_F(AnnotationTools, page_size_is_stored_as_a_floating_point_number) {
    const auto record = structured_of(save({{"pageWidthPt", 612}, {"pageHeightPt", 792}}))["annotation"];
    ASSERT_TRUE(record["pageWidthPt"].is_number_float());
    EXPECT_EQ(record["pageWidthPt"].get<double>(), 612.0);
    EXPECT_EQ(state::dump_compact(stored()[0]["pageHeightPt"]), "792.0");
}

TEST_F(AnnotationTools, screenshot_is_written_only_when_wanted_and_decodable) {
    struct Case {
        const char* name;
        json include;  // null: not sent
        std::optional<std::string> data_url;
        bool file;
        bool include_flag;
    };
    const std::vector<Case> cases = {
        {"image without flag", nullptr, "data:image/png;base64," + kPngBase64, true, true},
        {"image with flag true", true, "data:image/png;base64," + kPngBase64, true, true},
        {"image with flag false", false, "data:image/png;base64," + kPngBase64, false, false},
        {"bare base64 without comma", nullptr, kPngBase64, true, true},
        {"undecodable data", nullptr, "data:image/png;base64,@@@not base64@@@", false, false},
        {"padding missing", nullptr, "data:image/png;base64,iVBORw0KGgo", false, false},
        {"flag true without image", true, std::nullopt, false, true},
        {"nothing sent", nullptr, std::nullopt, false, false},
    };
    const std::string png = state::base64_decode(kPngBase64).value_or("");
    ASSERT_FALSE(png.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json args = json::object();
        if (!c.include.is_null()) args["includeScreenshot"] = c.include;
        if (c.data_url) args["imageDataUrl"] = *c.data_url;
        const auto record = structured_of(save(args))["annotation"];
        const auto own = tmp / "data" / "annotations" / (record["id"].get<std::string>() + ".png");
        EXPECT_EQ(record["includeScreenshot"], c.include_flag);
        if (c.file) {
            EXPECT_EQ(record["imagePath"], state::path_to_string(own));
            EXPECT_EQ(test_support::read_file(own), png);
        } else {
            EXPECT_TRUE(record["imagePath"].is_null());
            EXPECT_FALSE(fs::exists(own));
        }
    }
}

TEST_F(AnnotationTools, update_changes_only_comment_flag_and_source_link) {
    const auto first = structured_of(save({{"page", 4},
                                {"quote", "q"},
                                {"comment", "old"},
                                {"sourceFile", "a.tex"},
                                {"sourceLine", 9},
                                {"imageDataUrl", kPngBase64}}))["annotation"];
    const auto id = first["id"].get<std::string>();

    auto answer = save({{"id", id}, {"comment", " new "}, {"sourceFile", "  "}, {"page", 7}, {"quote", "other"},
                        {"includeScreenshot", false}, {"imageDataUrl", "garbage"}});
    EXPECT_EQ(text(answer), "Saved annotation " + id + ".");
    auto updated = structured_of(answer)["annotation"];
    EXPECT_EQ(updated["comment"], "new");
    EXPECT_EQ(updated["includeScreenshot"], false);
    for (const char* kept : {"page", "quote", "imagePath", "status", "createdAt", "sourceFile", "sourceLine", "kind"})
        EXPECT_EQ(updated[kept], first[kept]) << kept;
    EXPECT_TRUE(updated["updatedAt"].is_number());
    EXPECT_EQ(structured_of(answer)["annotations"].size(), 1u);

    // A new source file without a line clears the line.
    updated = structured_of(save({{"id", id}, {"sourceFile", "b.tex"}}))["annotation"];
    EXPECT_EQ(updated["sourceFile"], "b.tex");
    EXPECT_EQ(updated["sourceLine"], 0);
    EXPECT_EQ(updated["comment"], "");
}

TEST_F(AnnotationTools, id_of_another_pdf_creates_a_new_record) {
    const auto other = (tmp / "other.pdf").string();
    const auto id = structured_of(save({{"path", other}, {"comment", "a"}}))["annotation"]["id"].get<std::string>();
    const auto record = structured_of(save({{"id", id}, {"comment", "b"}}))["annotation"];
    EXPECT_NE(record["id"], id);
    EXPECT_EQ(record["comment"], "b");
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(AnnotationTools, paths_differing_in_case_keep_separate_arrays) {
    const auto upper = (tmp / "Paper.pdf").string();
    save({{"comment", "lower"}});
    save({{"path", upper}, {"comment", "upper"}});
    const auto store = annotations::load_store(app->data_dir);
    EXPECT_EQ(store[state::path_to_string(pdf)].size(), 1u);
    EXPECT_EQ(store[state::path_to_string(upper)].size(), 1u);
}

TEST_F(AnnotationTools, list_counts_pending_and_falls_back_to_last_pdf) {
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(structured_of(save({{"comment", std::to_string(i)}}))["annotation"]["id"]);
    call("mark_annotations_sent", {{"path", pdf}, {"ids", {ids[1]}}});

    auto answer = call("list_annotations", {{"path", pdf}, {"onlyPending", true}});
    EXPECT_EQ(text(answer), "Annotations for `" + state::path_to_string(pdf) + "` (2 shown, 3 total).");
    ASSERT_EQ(structured_of(answer)["annotations"].size(), 2u);
    EXPECT_EQ(structured_of(answer)["annotations"][0]["id"], ids[0]);
    EXPECT_EQ(structured_of(answer)["annotations"][1]["id"], ids[2]);
    EXPECT_EQ(structured_of(answer)["path"], state::path_to_string(pdf));

    // Without a path nothing was opened yet.
    answer = call("list_annotations", json::object());
    EXPECT_EQ(text(answer), "No PDF path specified or previously opened.");
    EXPECT_EQ(structured_of(answer), (json{{"annotations", json::array()}}));

    // Once the PDF was opened it is the default.
    state::record_opened_pdf(*app, pdf);
    call("mark_annotations_sent", json::object());
    answer = call("list_annotations", {{"onlyPending", true}});
    EXPECT_EQ(text(answer), "No pending annotations for paper.pdf.");
    EXPECT_TRUE(structured_of(answer)["annotations"].empty());
    EXPECT_EQ(structured_of(call("list_annotations", json::array()))["annotations"].size(), 3u);
}

TEST_F(AnnotationTools, mark_sent_marks_listed_ids_or_everything) {
    const auto a = structured_of(save({}))["annotation"]["id"].get<std::string>();
    const auto b = structured_of(save({}))["annotation"]["id"].get<std::string>();

    auto answer = call("mark_annotations_sent", {{"path", pdf}, {"ids", {"no_such_id", 5}}});
    EXPECT_EQ(text(answer), "Marked annotations as sent.");
    for (const auto& r : answer.at("structuredContent").at("annotations")) EXPECT_EQ(r["status"], "pending");

    answer = call("mark_annotations_sent", {{"path", pdf}, {"ids", {b}}});
    EXPECT_EQ(structured_of(answer)["annotations"][0]["status"], "pending");
    EXPECT_EQ(structured_of(answer)["annotations"][1]["status"], "sent");
    EXPECT_TRUE(structured_of(answer)["annotations"][1]["sentAt"].is_number());

    answer = call("mark_annotations_sent", {{"path", pdf}, {"ids", json::array()}});
    for (const auto& r : answer.at("structuredContent").at("annotations")) EXPECT_EQ(r["status"], "sent");
    EXPECT_EQ(stored()[0]["id"], a);
    EXPECT_EQ(stored()[0]["status"], "sent");

    // No path and no last PDF.
    answer = call("mark_annotations_sent", json::object());
    EXPECT_TRUE(answer["isError"].get<bool>());
    EXPECT_EQ(structured_of(answer), (json{{"error", "Invalid PDF path."}}));
}

TEST_F(AnnotationTools, clear_only_sent_removes_their_screenshots) {
    const auto keep = structured_of(save({{"imageDataUrl", kPngBase64}}))["annotation"];
    const auto gone = structured_of(save({{"imageDataUrl", kPngBase64}}))["annotation"];
    call("mark_annotations_sent", {{"path", pdf}, {"ids", {gone["id"]}}});

    auto answer = call("clear_annotations", {{"path", pdf}, {"onlySent", true}});
    EXPECT_EQ(text(answer), "Cleared annotations.");
    ASSERT_EQ(structured_of(answer)["annotations"].size(), 1u);
    EXPECT_EQ(structured_of(answer)["annotations"][0]["id"], keep["id"]);
    EXPECT_TRUE(fs::exists(keep["imagePath"].get<std::string>()));
    EXPECT_FALSE(fs::exists(gone["imagePath"].get<std::string>()));

    // "onlySent" must be the boolean true; anything else clears all.
    answer = call("clear_annotations", {{"path", pdf}, {"onlySent", "yes"}});
    EXPECT_TRUE(structured_of(answer)["annotations"].empty());
    EXPECT_FALSE(fs::exists(keep["imagePath"].get<std::string>()));
    const auto store = annotations::load_store(app->data_dir);
    ASSERT_TRUE(store.contains(state::path_to_string(pdf)));
    EXPECT_EQ(store[state::path_to_string(pdf)], json::array());
}

TEST_F(AnnotationTools, delete_removes_one_record_and_its_screenshot) {
    const auto a = structured_of(save({{"imageDataUrl", kPngBase64}}))["annotation"];
    const auto b = structured_of(save({}))["annotation"];

    auto answer = call("delete_annotation", {{"path", pdf}, {"id", "ann_0_000000"}});
    EXPECT_EQ(text(answer), "Deleted annotation.");
    EXPECT_EQ(structured_of(answer)["annotations"].size(), 2u);

    answer = call("delete_annotation", {{"path", pdf}, {"id", a["id"]}});
    ASSERT_EQ(structured_of(answer)["annotations"].size(), 1u);
    EXPECT_EQ(structured_of(answer)["annotations"][0]["id"], b["id"]);
    EXPECT_FALSE(fs::exists(a["imagePath"].get<std::string>()));
}

// The store is a plain file: a hand-edited "imagePath" or id must never
// make a removal reach outside the screenshot folder.
TEST_F(AnnotationTools, removal_touches_only_the_own_screenshot) {
    const auto victim = tmp / "victim.png";
    const auto beside = tmp / "data" / "victim.png";
    for (const auto& tool : {"delete_annotation", "clear_annotations"}) {
        SCOPED_TRACE(tool);
        test_support::write_file(victim, "keep me");
        test_support::write_file(beside, "keep me too");
        const json store = {{state::path_to_string(pdf),
                             {{{"id", "ann_1"}, {"imagePath", victim.string()}},
                              {{"id", "../victim"}, {"imagePath", beside.string()}}}}};
        ASSERT_TRUE(state::write_json_atomic(tmp / "data" / "annotations.json", store).ok());
        call("delete_annotation", {{"path", pdf}, {"id", "ann_1"}});
        if (std::string(tool) == "clear_annotations") call("clear_annotations", {{"path", pdf}});
        else call("delete_annotation", {{"path", pdf}, {"id", "../victim"}});
        EXPECT_TRUE(stored().empty());
        EXPECT_EQ(test_support::read_file(victim), "keep me");
        EXPECT_EQ(test_support::read_file(beside), "keep me too");
    }
}

TEST_F(AnnotationTools, refuses_missing_nul_or_overlong_paths) {
    state::record_opened_pdf(*app, pdf);  // a fallback exists, and must not be used for a refused path
    const std::vector<json> bad_paths = {nullptr, "   ", 42, "file:///tmp/a.pdf%00.txt", std::string("/tmp/a\0b.pdf", 12),
                                         "/" + std::string(PATH_MAX, 'a') + ".pdf"};
    for (const auto& path : bad_paths) {
        SCOPED_TRACE(path.dump());
        for (const char* tool : {"save_annotation", "clear_annotations", "delete_annotation"}) {
            const auto answer = call(tool, {{"path", path}, {"comment", "x"}});
            EXPECT_EQ(answer.value("isError", false), true) << tool;
            EXPECT_EQ(structured_of(answer), (json{{"error", "Invalid PDF path."}})) << tool;
        }
        if (state::path_arg_refused(&path)) {
            for (const char* tool : {"list_annotations", "mark_annotations_sent"}) {
                const auto answer = call(tool, {{"path", path}});
                EXPECT_EQ(answer.value("isError", false), true) << tool;
            }
        }
    }
    EXPECT_TRUE(stored().is_null() || stored().empty());
}

TEST_F(AnnotationTools, broken_store_reads_empty_and_is_moved_aside_before_the_next_write) {
    // One byte that is not UTF-8 makes the whole document unreadable; the
    // annotations in it must survive the next write somewhere.
    const std::string broken = "{\"" + state::path_to_string(pdf) + "\": [{\"id\": \"ann_1\", \"comment\": \"caf\xe9\"}]}";
    test_support::write_file(tmp / "data" / "annotations.json", broken);
    EXPECT_TRUE(structured_of(call("list_annotations", {{"path", pdf}}))["annotations"].empty());
    save({{"comment", "fresh"}});
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0]["comment"], "fresh");
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(tmp / "data"))
        if (e.path().filename().native().starts_with("annotations.json.corrupt-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test_support::read_file(aside[0]), broken);
}

TEST_F(AnnotationTools, a_failed_store_write_is_the_answer_and_changes_nothing) {
    const auto first = save({{"comment", "kept"}, {"imageDataUrl", "data:image/png;base64," + kPngBase64}});
    const auto id = structured_of(first)["annotation"]["id"].get<std::string>();
    const auto png = tmp / "data" / "annotations" / (id + ".png");
    ASSERT_TRUE(fs::exists(png));
    const auto before = test_support::read_file(tmp / "data" / "annotations.json");
    struct Case {
        const char* tool;
        json args;
    };
    const std::vector<Case> cases = {
        {"save_annotation", {{"comment", "new one"}}},
        {"save_annotation", {{"id", id}, {"comment", "changed"}}},
        {"delete_annotation", {{"id", id}}},
        {"clear_annotations", json::object()},
        {"mark_annotations_sent", {{"ids", json::array({id})}}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.tool);
        c.args["path"] = pdf;
        json answer;
        {
            test_support::ScopedWriteFailure full_disk;
            answer = call(c.tool, c.args);
        }
        EXPECT_EQ(answer.value("isError", false), true) << answer;
        EXPECT_EQ(text(answer), "File too large (os error 27)");
        EXPECT_EQ(test_support::read_file(tmp / "data" / "annotations.json"), before);
        // The screenshot of a record that stays stays with it.
        EXPECT_TRUE(fs::exists(png));
    }
}

TEST_F(AnnotationTools, mark_sent_keeps_non_object_elements) {
    const json store = {{state::path_to_string(pdf), {7, {{"id", "a"}, {"status", "pending"}}}}};
    ASSERT_TRUE(state::write_json_atomic(tmp / "data" / "annotations.json", store).ok());
    const auto list = annotations::mark_sent(*app, pdf, {}).value();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], 7);
    EXPECT_EQ(list[1]["status"], "sent");
    // Clearing only the sent ones keeps the stray element.
    EXPECT_EQ(structured_of(call("clear_annotations", {{"path", pdf}, {"onlySent", true}}))["annotations"], json::array({7}));
}

TEST(AnnotationsEndToEnd, saved_annotation_is_listed_by_a_later_server) {
    TempDir tmp;
    const auto pdf = tmp / "doc.pdf";
    test_support::write_file(pdf, test_support::minimal_pdf());
    const auto saved = test_support::mcp_call(tmp / "data", "save_annotation",
                                              {{"path", pdf.string()}, {"comment", "over mcp"}, {"page", 2}});
    ASSERT_FALSE(saved.contains("isError")) << saved;
    const auto listed = test_support::mcp_call(tmp / "data", "list_annotations", {{"path", pdf.string()}});
    ASSERT_EQ(listed["structuredContent"]["annotations"].size(), 1u);
    EXPECT_EQ(listed["structuredContent"]["annotations"][0]["comment"], "over mcp");
    EXPECT_EQ(listed["structuredContent"]["annotations"][0]["page"], 2);
}

// The window and an agent's server share the data folder: a server that
// listed a PDF's annotations lists the other's writes at its next call.
TEST(AnnotationsEndToEnd, running_server_lists_what_another_process_wrote) {
    TempDir tmp;
    const auto pdf = tmp / "doc.pdf";
    test_support::write_file(pdf, test_support::minimal_pdf());
    test_support::McpSession lister(tmp / "data"), writer(tmp / "data");
    const auto listed = [&](bool only_pending) {
        return lister.call("list_annotations", {{"path", pdf.string()}, {"onlyPending", only_pending}})
            .at("structuredContent")
            .at("annotations");
    };
    EXPECT_TRUE(listed(false).empty());
    const auto saved = writer.call("save_annotation", {{"path", pdf.string()}, {"comment", "\u00e9t\u00e9 \U0001d4b3"}});
    ASSERT_FALSE(saved.contains("isError")) << saved;
    ASSERT_EQ(listed(false).size(), 1u);
    EXPECT_EQ(listed(false)[0]["comment"], "\u00e9t\u00e9 \U0001d4b3");
    ASSERT_EQ(listed(true).size(), 1u);

    writer.call("mark_annotations_sent", {{"path", pdf.string()}});
    EXPECT_TRUE(listed(true).empty());
    ASSERT_EQ(listed(false).size(), 1u);
    EXPECT_EQ(listed(false)[0]["status"], "sent");

    writer.call("clear_annotations", {{"path", pdf.string()}});
    EXPECT_TRUE(listed(false).empty());
}

}  // namespace
