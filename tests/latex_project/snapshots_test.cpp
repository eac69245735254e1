// Snapshot recording rules, listing, restoring, and the store's recovery.

#include <gtest/gtest.h>

#include "latex_project/fixture.h"

namespace latex_test {
namespace {

using Snapshots = ProjectFixture;

// Checks how earlier texts of TeX files are recorded, thinned out, listed and restored. The
// records sit in snapshots.json under the exact path they were made for, and each text sits in a
// file of its own in the snapshots folder, named by the record's id. Tests record directly through
// record_tex_snapshot or indirectly through write_tex_file, then compare the tools' answers with
// both places. The store keeps the oldest record first while the list tool answers newest first,
// so index 0 means a different record in each. This helper reads the store afresh at each call and
// gives an empty object when there is nothing to read.
json store(const fs::path& data) { return state::read_json_file(data / "snapshots.json").value_or(json::object()); }

json list(const state::AppStatePtr& app, const json& args) {
    return test_support::structured_of(dispatch_tool_call(app, "list_tex_snapshots", args));
}

TEST_F(Snapshots, same_text_is_recorded_once_even_without_interval) {
    files({{"main.tex", "a"}});
    // An interval of 0 switches the time limit off, so the refusal of the second call can come
    // only from the text being the same.
    EXPECT_TRUE(latex::record_tex_snapshot(*app, project, "main.tex", 0, "v1", "before_ai", "ai"));
    EXPECT_FALSE(latex::record_tex_snapshot(*app, project, "main.tex", 0, "v1", "before_ai", "ai"));
    // Another file with the same text is a separate history.
    EXPECT_TRUE(latex::record_tex_snapshot(*app, project, "other.tex", 0, "v1", "before_ai", "ai"));
    EXPECT_EQ(store(data)[project.string()].size(), 2u);
}

TEST_F(Snapshots, a_snapshot_that_cannot_be_kept_is_told_on_standard_error_and_the_write_goes_ahead) {
    files({{"main.tex", "original"}});
    // A file where the snapshot texts go: no snapshot can be written.
    fs::remove_all(data / "snapshots");
    // Opening a path that runs through a plain file fails with ENOTDIR, error 20 on Linux, which
    // the expected message carries.
    test_support::write_file(data / "snapshots", "in the way");
    testing::internal::CaptureStderr();
    const json r = call("write_tex_file", {{"path", project_text()}, {"relPath", "main.tex"}, {"content", "new"}});
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.value("isError", false)) << r;
    EXPECT_EQ(test_support::read_file(project / "main.tex"), "new");
    EXPECT_NE(err.find("no snapshot of main.tex was kept: its text could not be written: Not a directory (os error 20)"),
              std::string::npos)
        << err;
}

TEST_F(Snapshots, host_saves_are_snapshotted_at_most_once_per_interval) {
    files({{"main.tex", "original"}});
    const json args = {{"path", project_text()}, {"relPath", "main.tex"}};
    // The ASSERT leaves only this lambda, so a failed save doesn't end the test by itself. No
    // author is sent, and the check below expects such a save to count as the host's.
    auto save = [&](const std::string& text) {
        json a = args;
        a["content"] = text;
        ASSERT_FALSE(call("write_tex_file", a).value("isError", false));
    };
    save("second");
    save("third");  // within 45 s of the first snapshot: none
    json snaps = list(app, args)["snapshots"];
    ASSERT_EQ(snaps.size(), 1u);
    // A snapshot holds the text that a save is about to replace, so the first save keeps
    // "original" and not "second".
    EXPECT_EQ(test_support::read_file(data / "snapshots" / (snaps[0]["id"].get<std::string>() + ".txt")), "original");
    EXPECT_EQ(snaps[0]["reason"], "before_edit");
    EXPECT_EQ(snaps[0]["author"], "host");

    // Age the snapshot past the interval: the next save keeps "third".
    json doc = store(data);
    // Moving createdAt back 50 seconds passes the 45 second interval without waiting. Index 0 is
    // the only record at this point.
    doc[project.string()][0]["createdAt"] = state::now_secs() - 50;
    ASSERT_TRUE(state::write_json_atomic(data / "snapshots.json", doc).ok());
    save("fourth");
    snaps = list(app, args)["snapshots"];
    ASSERT_EQ(snaps.size(), 2u);
    // The newest record comes first and holds what "fourth" replaced. "second" was replaced inside
    // the interval, so no snapshot of it exists.
    EXPECT_EQ(test_support::read_file(data / "snapshots" / (snaps[0]["id"].get<std::string>() + ".txt")), "third");
}

TEST_F(Snapshots, guest_saves_have_no_interval) {
    files({{"main.tex", "original"}});
    // Guests may write only in edit mode; without this both saves would be refused.
    ASSERT_FALSE(call("set_share_permissions", {{"path", project_text()}, {"mode", "edit"}}).value("isError", false));
    for (const char* text : {"second", "third"}) {
        const json r = call("write_tex_file", {{"path", project_text()}, {"relPath", "main.tex"}, {"content", text}, {"author", "guest"}});
        ASSERT_FALSE(r.value("isError", false)) << r.dump();
    }
    const json snaps = list(app, {{"path", project_text()}})["snapshots"];
    // Two saves in a row give two snapshots here, where the host would get one.
    ASSERT_EQ(snaps.size(), 2u);
    EXPECT_EQ(snaps[0]["author"], "guest");
}

TEST_F(Snapshots, keeps_eighty_per_file_and_deletes_dropped_texts) {
    fs::create_directories(project);
    auto keep = [&](const char* rel, int i) {
        // Interval 0 and a text that differs for each i make sure that neither the time limit nor
        // the same-text rule suppresses a record.
        auto rec = latex::record_tex_snapshot(*app, project, rel, 0, "t" + std::to_string(i), "before_ai", "ai");
        EXPECT_TRUE(rec);
        return rec ? rec->id : std::string();
    };
    // This is the oldest record of the whole project, so a limit counted over all files together
    // would drop it first.
    const std::string only_b = keep("b.tex", 0);
    const std::string first_a = keep("a.tex", 0);
    // With index 0 above, a.tex gets 81 snapshots, one over its limit. The 80 that stay and the
    // one of b.tex make the 81 records expected below.
    for (int i = 1; i < 81; ++i) keep("a.tex", i);
    const json kept = store(data)[project.string()];
    ASSERT_EQ(kept.size(), 81u);
    EXPECT_EQ(kept[0]["id"], only_b);  // another file's one snapshot is not pushed out
    EXPECT_EQ(kept[1]["size"], 2u);    // "t1"
    // Dropping a record must also delete its text file, or the folder would grow without limit.
    EXPECT_FALSE(fs::exists(data / "snapshots" / (first_a + ".txt")));
    EXPECT_TRUE(fs::exists(data / "snapshots" / (only_b + ".txt")));
}

TEST_F(Snapshots, restores_bytes_that_are_not_utf8_unchanged) {
    // These are 8 bytes, and FF and FE can't occur in UTF-8, so any conversion on the way through
    // snapshot and restore would change the size or the hash.
    const std::string latin1 = "caf\xE9 \xFF\xFE\n";
    files({{"main.tex", latin1}});
    const json w = call("write_tex_file", {{"path", project_text()}, {"relPath", "main.tex"}, {"content", "new"}});
    ASSERT_FALSE(w.value("isError", false)) << w.dump();

    const json snaps = list(app, {{"path", project_text()}, {"relPath", "main.tex"}})["snapshots"];
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_EQ(snaps[0]["size"], latin1.size());
    EXPECT_EQ(snaps[0]["hash"], state::content_digest_hex(latin1).value());

    const json r = call("restore_tex_snapshot", {{"path", project_text()}, {"snapshotId", snaps[0]["id"]}, {"recompile", false}});
    ASSERT_FALSE(r.value("isError", false)) << r.dump();
    EXPECT_EQ(test_support::read_file(project / "main.tex"), latin1);
    EXPECT_EQ(structured_of(r)["size"], latin1.size());
    EXPECT_EQ(r["content"][0]["text"], "Restored snapshot " + snaps[0]["id"].get<std::string>() + " -> main.tex.");
}

TEST_F(Snapshots, unreadable_store_is_moved_aside_before_rewrite) {
    fs::create_directories(data);
    // The broken text names another project, which shows below that nothing is salvaged from it:
    // the new store has one key, and the old bytes survive only in the file set aside.
    test_support::write_file(data / "snapshots.json", "{\"/old\": [ broken");
    ASSERT_TRUE(latex::record_tex_snapshot(*app, project, "main.tex", 0, "x", "before_ai", "ai"));

    EXPECT_EQ(store(data).size(), 1u);
    int aside = 0;
    for (const auto& e : fs::directory_iterator(data)) {
        if (e.path().filename().string().rfind("snapshots.json.corrupt-", 0) == 0) {
            ++aside;
            EXPECT_EQ(test_support::read_file(e.path()), "{\"/old\": [ broken");
        }
    }
    EXPECT_EQ(aside, 1);
}

TEST_F(Snapshots, lists_newest_first_under_the_exact_path_key) {
    files({{"main.tex", ""}, {"main.pdf", "%PDF"}});
    const fs::path pdf = project / "main.pdf";
    ASSERT_TRUE(latex::record_tex_snapshot(*app, pdf, "main.tex", 0, "old", "before_ai", "ai"));
    // Times are kept in whole seconds, so two records made back to back can share one. Their order
    // therefore can't rest on the time alone.
    ASSERT_TRUE(latex::record_tex_snapshot(*app, pdf, "main.tex", 0, "new", "before_edit", "host"));

    const json by_pdf = call("list_tex_snapshots", {{"path", pdf.string()}, {"relPath", "main.tex"}});
    EXPECT_EQ(by_pdf["content"][0]["text"], "2 snapshot(s).");
    EXPECT_EQ(structured_of(by_pdf)["snapshots"][0]["reason"], "before_edit");

    // The PDF lies in this folder, but records made under its path don't show up under the
    // folder's path.
    const json by_folder = call("list_tex_snapshots", {{"path", project_text()}});
    EXPECT_EQ(by_folder["content"][0]["text"], "0 snapshot(s).");
    // A file without snapshots gives an empty array, not null.
    EXPECT_EQ(list(app, {{"path", pdf.string()}, {"relPath", "other.tex"}})["snapshots"], json::array());
    EXPECT_EQ(error_of(call("list_tex_snapshots", {{"path", "  "}})), "Invalid PDF path.");
}

TEST_F(Snapshots, empty_text_snapshot_has_size_zero_and_the_empty_hash) {
    fs::create_directories(project);
    // Empty text is still worth a record; it must not be mistaken for having nothing to keep.
    auto rec = latex::record_tex_snapshot(*app, project, "main.tex", 0, "", "before_ai", "ai");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->size, 0u);
    EXPECT_EQ(rec->hash, state::content_digest_hex("").value());
}

TEST_F(Snapshots, restore_failures_name_their_cause) {
    files({{"main.tex", "now"}, {"main.pdf", "%PDF"}});
    auto rec = latex::record_tex_snapshot(*app, project / "main.pdf", "main.tex", 0, "then", "before_ai", "ai");
    ASSERT_TRUE(rec);
    const std::string id = rec->id;

    // The id exists, but under the PDF path. A restore must find the id under the very path it is
    // given.
    EXPECT_EQ(error_of(call("restore_tex_snapshot", {{"path", project_text()}, {"snapshotId", id}})),
              "Snapshot not found: " + id);
    EXPECT_EQ(error_of(call("restore_tex_snapshot", {{"path", (tmp / "gone").string()}, {"snapshotId", id}})),
              "Invalid PDF path.");
    // Only the text is removed and the record stays, so the restore gets past the lookup and must
    // report the missing file instead of an unknown snapshot.
    fs::remove(data / "snapshots" / (id + ".txt"));
    EXPECT_EQ(error_of(call("restore_tex_snapshot", {{"path", (project / "main.pdf").string()},
                                                          {"snapshotId", id}})),
              "Snapshot file missing on disk.");
}

TEST_F(Snapshots, restore_snapshots_the_current_text_unless_the_file_is_gone) {
    files({{"main.tex", "now"}});
    auto rec = latex::record_tex_snapshot(*app, project, "main.tex", 0, "then", "before_ai", "ai");
    ASSERT_TRUE(rec);
    const json args = {{"path", project_text()}, {"snapshotId", rec->id}, {"recompile", false}};

    json r = call("restore_tex_snapshot", args);
    ASSERT_FALSE(r.value("isError", false)) << r.dump();
    EXPECT_TRUE(structured_of(r)["compileResult"].is_null());
    EXPECT_EQ(structured_of(r)["content"], "then");
    // The restore first saved the "now" it was about to replace, so there are two records, with
    // that one in front.
    json snaps = list(app, {{"path", project_text()}})["snapshots"];
    ASSERT_EQ(snaps.size(), 2u);
    EXPECT_EQ(snaps[0]["reason"], "before_restore");

    // With no current text to save, the second restore only recreates the file, and the count
    // stays at 2.
    fs::remove(project / "main.tex");
    r = call("restore_tex_snapshot", args);
    ASSERT_FALSE(r.value("isError", false)) << r.dump();
    EXPECT_EQ(test_support::read_file(project / "main.tex"), "then");
    EXPECT_EQ(list(app, {{"path", project_text()}})["snapshots"].size(), 2u);
}

TEST_F(Snapshots, restore_recompiles_unless_told_not_to) {
    files({{"main.tex", "broken"}});
    auto rec = latex::record_tex_snapshot(*app, project, "main.tex", 0,
                                          "\\documentclass{article}\\begin{document}x\\end{document}\n", "before_ai",
                                          "ai");
    ASSERT_TRUE(rec);
    // The string "no" is not the boolean false, so it doesn't switch recompiling off. The check
    // asks only for a compile result, not for a successful compile.
    const json r = call("restore_tex_snapshot", {{"path", project_text()}, {"snapshotId", rec->id},
                                                      {"recompile", "no"}});
    ASSERT_FALSE(r.value("isError", false)) << r.dump();
    EXPECT_TRUE(structured_of(r)["compileResult"].is_object());
}

}  // namespace
}  // namespace latex_test
