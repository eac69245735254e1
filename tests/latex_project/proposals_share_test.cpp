// Edit proposals and the share mode that governs collaborators.

#include <gtest/gtest.h>

#include "latex_project/fixture.h"

namespace latex_test {
namespace {

// Drives the proposal and share mode tools through call and compares their answers with the files
// they leave in the project and data folders. Each proposal test starts with main.tex holding
// "base text\n" and the mode set to propose, because submission is refused under readonly and
// comment. A submission yields a pending record, and its id is what a review needs to accept or
// reject it; accepting rewrites main.tex, rejecting leaves it alone. The share mode tests further
// down use the plain fixture, so no file or mode is prepared for them.
struct Proposals : ProjectFixture {
    void SetUp() override {
        files({{"main.tex", "base text\n"}});
        set_mode("propose");
    }
    // A failed ASSERT returns from this helper only. Inside SetUp, GoogleTest then skips the test
    // body, but a test that calls it directly goes on under the earlier mode.
    void set_mode(const std::string& mode) {
        ASSERT_FALSE(call("set_share_permissions", {{"path", project_text()}, {"mode", mode}})
                         .value("isError", false));
    }
    json submit(json extra = json::object()) {
        json args = {{"path", project_text()}, {"relPath", "main.tex"}, {"proposedContent", "proposed\n"}};
        // Keys in extra replace the defaults, so a test can swap in a bad path or relPath. A key
        // can't be removed this way.
        args.update(extra);
        return call("submit_edit_proposal", args);
    }
    std::string submit_id(json extra = json::object()) {
        const json r = submit(std::move(extra));
        // EXPECT is needed here, since ASSERT can't be used in a function that returns a value.
        EXPECT_FALSE(r.value("isError", false)) << r.dump();
        return structured_of(r)["proposal"]["id"];
    }
    json review(const std::string& id, const std::string& action, json extra = json::object()) {
        // Recompiling is off unless extra turns it on, which keeps these tests to the file, the
        // record and the snapshots.
        json args = {{"path", project_text()}, {"proposalId", id}, {"action", action}, {"recompile", false}};
        args.update(extra);
        return call("review_edit_proposal", args);
    }
    json snapshots() {
        // No relPath is passed, so the list isn't narrowed to main.tex.
        return structured_of(call("list_tex_snapshots", {{"path", project_text()}}))["snapshots"];
    }
};

TEST_F(Proposals, submission_stores_a_pending_record_without_content_in_answers) {
    // The author is only spaces and must fall back to the default name, while the note loses its
    // outer spaces and keeps the inner one.
    const json r = submit({{"author", "   "}, {"note", "  fix typo  "}});
    ASSERT_FALSE(r.value("isError", false)) << r.dump();
    const json& d = structured_of(r);
    EXPECT_EQ(d["proposal"]["status"], "pending");
    EXPECT_EQ(d["proposal"]["author"], "Collaborator");
    EXPECT_EQ(d["proposal"]["note"], "fix typo");
    // No baseContent was sent, so the expected base hash is that of main.tex as SetUp wrote it.
    EXPECT_EQ(d["proposal"]["baseHash"], state::content_digest_hex("base text\n").value());
    EXPECT_EQ(d["proposal"]["proposedHash"], state::content_digest_hex("proposed\n").value());
    EXPECT_FALSE(d["proposal"].contains("proposedContent"));
    EXPECT_EQ(d["pendingCount"], 1);
    EXPECT_EQ(r["content"][0]["text"], "Submitted proposal " + d["proposal"]["id"].get<std::string>() + ".");

    const json listed = call("list_edit_proposals", {{"path", project_text()}});
    EXPECT_EQ(listed["content"][0]["text"], "1 proposal(s) (1 pending).");
    EXPECT_FALSE(structured_of(listed)["proposals"][0].contains("proposedContent"));
    // The stored record keeps the text for the review.
    const json stored = *state::read_json_file(data / "proposals.json");
    // The store maps the project path to an array of records, which is why the path string comes
    // before the index.
    EXPECT_EQ(stored[project.string()][0]["proposedContent"], "proposed\n");
}

TEST_F(Proposals, given_base_content_is_hashed_unchanged) {
    // This text differs from main.tex on disk, so the expected hash can come only from the
    // argument.
    const json r = submit({{"baseContent", "what I read"}});
    EXPECT_EQ(structured_of(r)["proposal"]["baseHash"], state::content_digest_hex("what I read").value());
}

TEST_F(Proposals, refused_unless_mode_allows_proposals) {
    for (const char* mode : {"readonly", "comment"}) {
        SCOPED_TRACE(mode);
        set_mode(mode);
        EXPECT_TRUE(submit().value("isError", false));
    }
    // Nothing has been submitted successfully up to here, so a store file would mean that a
    // refused submission was written anyway.
    EXPECT_FALSE(fs::exists(data / "proposals.json"));
    set_mode("edit");
    EXPECT_FALSE(submit().value("isError", false));
}

TEST_F(Proposals, submission_errors_come_from_the_resolver) {
    EXPECT_EQ(error_of(submit({{"relPath", "missing.tex"}})), "File not found: missing.tex");
    // A relPath of the wrong type is reported like an absent one, not converted to the text "7".
    EXPECT_EQ(error_of(submit({{"relPath", 7}})), "Missing relPath.");
    EXPECT_EQ(error_of(submit({{"path", (tmp / "nowhere").string()}})), "Invalid PDF path.");
}

TEST_F(Proposals, keeps_the_last_thirty_per_path_key) {
    const std::string first = submit_id();
    // With the first one this makes 31 submissions, one more than is kept, so just the first must
    // go. All carry the same text, which also shows that equal proposals are not merged.
    for (int i = 0; i < 30; ++i) submit_id();
    const json stored = *state::read_json_file(data / "proposals.json");
    ASSERT_EQ(stored[project.string()].size(), 30u);
    for (const auto& p : stored[project.string()]) EXPECT_NE(p["id"], first);
}

TEST_F(Proposals, accept_writes_snapshots_and_marks_accepted) {
    const std::string id = submit_id();
    // The spaces and the capital letter must be normalised away: the answer below gives the action
    // as "accept".
    const json r = review(id, "  Accept ");
    ASSERT_FALSE(r.value("isError", false)) << r.dump();
    EXPECT_EQ(r["content"][0]["text"], "Proposal " + id + " accepted.");
    EXPECT_EQ(structured_of(r)["action"], "accept");
    EXPECT_EQ(structured_of(r)["relPath"], "main.tex");
    // A decided proposal stays in the list with its new status; only the pending count drops, here
    // from 1 to 0.
    EXPECT_EQ(structured_of(r)["pendingCount"], 0);
    EXPECT_EQ(structured_of(r)["proposals"][0]["status"], "accepted");
    EXPECT_TRUE(structured_of(r)["proposals"][0]["reviewedAt"].is_number());
    EXPECT_EQ(test_support::read_file(project / "main.tex"), "proposed\n");
    // Exactly one snapshot is expected, with a reason that tells it apart from those made by
    // ordinary saves and restores.
    const json snaps = snapshots();
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_EQ(snaps[0]["reason"], "before_proposal");
}

TEST_F(Proposals, accept_without_proposed_content_empties_the_file) {
    // The call is spelled out because submit always fills in proposedContent. Leaving it out
    // counts as proposing empty text, so accepting truncates the file.
    const json r = call("submit_edit_proposal", {{"path", project_text()}, {"relPath", "main.tex"}});
    const std::string id = structured_of(r)["proposal"]["id"];
    ASSERT_FALSE(review(id, "accept").value("isError", false));
    EXPECT_EQ(test_support::read_file(project / "main.tex"), "");
}

TEST_F(Proposals, accept_over_a_changed_file_is_a_conflict_unless_forced) {
    const std::string id = submit_id();
    // The edit comes after the submission, so the hash of the file no longer equals the stored
    // baseHash.
    test_support::write_file(project / "main.tex", "host edited meanwhile\n");

    const json r = review(id, "accept");
    EXPECT_EQ(error_of(r), "File changed on disk since the proposal was made.");
    EXPECT_EQ(structured_of(r)["conflict"], true);
    EXPECT_EQ(structured_of(r)["currentHash"], state::content_digest_hex("host edited meanwhile\n").value());
    EXPECT_EQ(test_support::read_file(project / "main.tex"), "host edited meanwhile\n");
    // A conflict must stop the accept before any side effect: no snapshot, no changed text, and a
    // proposal that is still pending, so the same id can be accepted with force below.
    EXPECT_TRUE(snapshots().empty());
    EXPECT_EQ(structured_of(call("list_edit_proposals", {{"path", project_text()}}))["pendingCount"], 1);

    const json forced = review(id, "accept", {{"force", true}});
    ASSERT_FALSE(forced.value("isError", false)) << forced.dump();
    EXPECT_EQ(test_support::read_file(project / "main.tex"), "proposed\n");
    ASSERT_EQ(snapshots().size(), 1u);
}

TEST_F(Proposals, accept_recreates_a_deleted_file_without_snapshot) {
    const std::string id = submit_id();
    // With the file gone there is no text to conflict with and none to snapshot, so the accept
    // goes through without force and writes the file anew.
    fs::remove(project / "main.tex");
    ASSERT_FALSE(review(id, "accept").value("isError", false));
    EXPECT_EQ(test_support::read_file(project / "main.tex"), "proposed\n");
    EXPECT_TRUE(snapshots().empty());
}

TEST_F(Proposals, reject_touches_no_file) {
    const std::string id = submit_id();
    const json r = review(id, "reject");
    ASSERT_FALSE(r.value("isError", false));
    EXPECT_EQ(r["content"][0]["text"], "Proposal " + id + " rejected.");
    EXPECT_TRUE(structured_of(r)["compileResult"].is_null());
    EXPECT_EQ(structured_of(r)["proposals"][0]["status"], "rejected");
    EXPECT_EQ(test_support::read_file(project / "main.tex"), "base text\n");
    EXPECT_TRUE(snapshots().empty());
}

TEST_F(Proposals, a_failed_store_write_is_the_answer) {
    // One proposal is stored while writing still works, so that there is something to reject and a
    // store whose bytes can be compared afterwards.
    const std::string id = submit_id();
    const auto before = test_support::read_file(data / "proposals.json");
    // Both answers are declared outside the block so that the checks run after full_disk is
    // destroyed.
    json submitted, rejected;
    {
        test_support::ScopedWriteFailure full_disk;
        submitted = submit();
        rejected = review(id, "reject");
    }
    EXPECT_EQ(error_of(submitted), "File too large (os error 27)");
    EXPECT_EQ(error_of(rejected), "File too large (os error 27)");
    // Comparing the whole text shows that a failed write leaves the old store neither truncated
    // nor half updated.
    EXPECT_EQ(test_support::read_file(data / "proposals.json"), before);
    EXPECT_EQ(structured_of(call("list_edit_proposals", {{"path", project_text()}}))["pendingCount"], 1);
}

TEST_F(Proposals, review_argument_errors) {
    // The id is unknown as well, yet the action error is expected, so the action must be checked
    // before the proposal is looked up.
    EXPECT_EQ(error_of(review("whatever", "approve")), "Invalid action; must be accept or reject.");
    EXPECT_EQ(error_of(review("prop_1_abcdef", "reject")), "Proposal not found: prop_1_abcdef");
}

TEST_F(Proposals, unreadable_store_is_moved_aside) {
    test_support::write_file(data / "proposals.json", "[1, 2");
    submit_id();
    bool kept = false;
    // Directory order is unspecified, so the result is gathered over all entries. Calling rfind
    // with position 0 matches at the start of the name only, which makes it a prefix test.
    for (const auto& e : fs::directory_iterator(data))
        kept |= e.path().filename().string().rfind("proposals.json.corrupt-", 0) == 0;
    EXPECT_TRUE(kept);
}

using ShareMode = ProjectFixture;

TEST_F(ShareMode, set_normalises_and_rejects_unknown_modes) {
    fs::create_directories(project);
    const json get = call("get_share_permissions", {{"path", project_text()}});
    EXPECT_EQ(get["content"][0]["text"], "Share mode: readonly");

    struct Case {
        json mode;
        std::string message;  // summary or error
        std::string stored;
    };
    // The order of the rows matters, because a refused mode must leave the one before it in place:
    // the three invalid rows still expect "propose" from the first. The error quotes the input
    // untrimmed, hence the extra spaces around owner.
    const std::vector<Case> cases = {
        {" Propose ", "Share mode set to propose.", "propose"},
        {"owner", "Invalid share mode: owner", "propose"},
        {" owner ", "Invalid share mode:  owner ", "propose"},
        {"   ", "Invalid share mode:    ", "propose"},
        {"comment", "Share mode set to comment.", "comment"},
        {nullptr, "Share mode set to readonly.", "readonly"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        json args = {{"path", project_text()}};
        // The null row stands for a call without a mode, not for one that sends a JSON null; it
        // must set readonly.
        if (!c.mode.is_null()) args["mode"] = c.mode;
        const json r = call("set_share_permissions", args);
        EXPECT_EQ(r["content"][0]["text"], c.message);
        EXPECT_EQ(latex::load_share_mode(*app, project), c.stored);
    }
}

TEST_F(ShareMode, keys_are_the_exact_path_and_values_are_read_exactly) {
    files({{"main.tex", ""}, {"main.pdf", "%PDF"}});
    // The mode is stored for the PDF path alone. Asking for the folder that holds it must still
    // give readonly.
    ASSERT_FALSE(call("set_share_permissions", {{"path", (project / "main.pdf").string()}, {"mode", "edit"}})
                     .value("isError", false));
    EXPECT_EQ(latex::load_share_mode(*app, project / "main.pdf"), "edit");
    EXPECT_EQ(latex::load_share_mode(*app, project), "readonly");

    // Writing the store directly bypasses the normalising done by the tool. The capital in "Edit"
    // then makes the value unknown, and an unknown value reads as readonly.
    ASSERT_TRUE(state::write_json_atomic(data / "share_permissions.json", {{project.string(), "Edit"}}).ok());
    EXPECT_EQ(latex::load_share_mode(*app, project), "readonly");
}

TEST_F(ShareMode, guest_writes_only_in_edit_mode) {
    files({{"main.tex", "original"}});
    const json args = {{"path", project_text()}, {"relPath", "main.tex"}, {"content", "guest"}, {"author", "guest"}};
    for (const char* mode : {"readonly", "comment", "propose"}) {
        SCOPED_TRACE(mode);
        ASSERT_FALSE(call("set_share_permissions", {{"path", project_text()}, {"mode", mode}})
                         .value("isError", false));
        EXPECT_TRUE(call("write_tex_file", args).value("isError", false));
        EXPECT_EQ(test_support::read_file(project / "main.tex"), "original");
    }
    // A refused guest write must stop before the snapshot step too, so the snapshot store was
    // never created.
    EXPECT_FALSE(fs::exists(data / "snapshots.json"));

    // The mode is still "propose" from the last round, so this shows that the limit applies to the
    // guest and not to the host.
    json host = args;
    host["author"] = "host";
    EXPECT_FALSE(call("write_tex_file", host).value("isError", false));
}

TEST_F(ShareMode, unreadable_store_is_moved_aside_on_set) {
    fs::create_directories(project);
    test_support::write_file(data / "share_permissions.json", "not json");
    // Reading an unparsable store doesn't fail; it gives the most restrictive mode.
    EXPECT_EQ(latex::load_share_mode(*app, project), "readonly");
    ASSERT_FALSE(call("set_share_permissions", {{"path", project_text()}, {"mode", "edit"}})
                     .value("isError", false));
    EXPECT_EQ(latex::load_share_mode(*app, project), "edit");
    bool kept = false;
    for (const auto& e : fs::directory_iterator(data))
        kept |= e.path().filename().string().rfind("share_permissions.json.corrupt-", 0) == 0;
    EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace latex_test
