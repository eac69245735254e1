// Collaborators' edit proposals ("proposals.json") and the tools that
// submit, list and review them.

#include <algorithm>

#include "latex/latex.h"
#include "latex/project_util.h"
#include "state/state.h"

namespace latex {

namespace {

using nlohmann::json;

// Submitted proposals are appended to one JSON object that holds a list of records per project
// path, and a review later writes an accepted text to its file and marks the record. Submitting
// checks the share mode, hashes the base and proposed texts, appends the record and trims old ones
// of the same file. Reviewing looks the record up, writes the file first when accepting, and sets
// the status last. The functions that touch the store take `app.files_lock` themselves, so the
// steps of a review run without holding it. Stored records keep the proposed text, while the
// answers leave it out.
constexpr std::size_t kMaxProposalsPerFile = 30;

fs::path store_file(const state::AppState& app) { return app.data_dir / "proposals.json"; }

// The comparison is exact and a record without a string "relPath" belongs to no file, so trimming
// passes over it.
bool is_proposal_of(const json& record, const std::string& rel_path) {
    const auto* v = state::arg(record, "relPath");
    return v && v->is_string() && v->get_ref<const std::string&>() == rel_path;
}

bool same_id(const json& record, const std::string& id) {
    const auto* v = state::arg(record, "id");
    return v && v->is_string() && v->get_ref<const std::string&>() == id;
}

// The text of a file as stored bytes; "" when it cannot be read.
std::string current_bytes(const ResolvedPath& file) {
    // A missing file and an empty one give the same text here and therefore the same hash, which
    // lets a proposal for a new file carry a base hash too.
    auto bytes = detail::read_bytes(file);
    return bytes.ok() ? std::move(*bytes) : std::string();
}

json proposals_answer(state::AppState& app, const fs::path& path) {
    json proposals = load_project_proposals(app, path);
    // Counted before the list is moved into the answer on the next line; afterwards `proposals` no
    // longer holds the records.
    const auto pending = detail::count_pending(proposals);
    return {{"proposals", std::move(proposals)}, {"pendingCount", pending}};
}

// Marks the records that carry the id and writes the whole store back. An unknown id changes no
// record and is not reported, so review_proposal looks the proposal up first.
common::Status set_review_status(state::AppState& app, const std::string& key, const std::string& id,
                                 const std::string& status) {
    std::lock_guard lock(app.files_lock);
    // Read again: submissions made while the file was written must survive.
    json store = state::read_json_object(store_file(app), state::DocumentRead::ForRewrite);
    json list = detail::store_list(store, key);
    // A clock set before 1970 would give a negative time; it is stored as 0 instead.
    const double now = std::max(0.0, state::now_secs());
    for (auto& record : list) {
        if (!record.is_object() || !same_id(record, id)) continue;
        record["status"] = status;
        record["reviewedAt"] = now;
    }
    // `list` is a copy of what the store holds, so the changed records reach the file only by
    // being put back under the key.
    store[key] = std::move(list);
    return state::write_json_atomic(store_file(app), store);
}

// Writes an accepted proposal's text over its file (after a snapshot of
// what it replaces); fails when it cannot or must not.
common::Status write_accepted(state::AppState& app, const fs::path& path, const json& record, bool force) {
    auto target = resolve_project_file(path, state::arg_string_or_empty(record, "relPath"), true);
    if (!target.ok()) return target.release_error();
    // A file that does not exist has nothing to compare or to save, so the proposed text simply
    // creates it. For an existing one the snapshot is asked for with interval 0, which keeps a
    // recent snapshot from holding it back, and its failure does not stop the accept.
    if (detail::exists(*target)) {
        const std::string current = current_bytes(*target);
        // Accepting over a file edited since the proposal was made would
        // silently drop those edits; the reviewer must ask for it.
        const auto base_hash = state::arg_string(record, "baseHash");
        const std::string current_hash = TRY(state::content_digest_hex(current));
        // With base hash H1 and a file that now hashes to H2, the accept ends here and hands both
        // hashes back; with `force` it goes on to the snapshot and the write. A record without a
        // "baseHash" has nothing to compare and is not held up.
        if (base_hash && *base_hash != current_hash && !force)
            return common::error_with_data("File changed on disk since the proposal was made.",
                                           json{{"conflict", true},
                                                {"currentHash", current_hash},
                                                {"baseHash", *base_hash},
                                                {"relPath", target->rel_path},
                                                {"proposalId", state::arg_string_or_empty(record, "id")}});
        (void)record_tex_snapshot(app, path, target->rel_path, 0, current, "before_proposal", "host");
    }
    const auto proposed = state::arg_string_or_empty(record, "proposedContent");
    TRY_STATUS(state::write_file_atomic_beneath(target->root, target->rel_path, proposed));
    // Comes after the write has succeeded and takes the same bytes, so a failed write leaves no
    // record of a save.
    app.project_saves.record(target->target, proposed);
    return {};
}

}  // namespace

// Gives the project's records newest first, without their texts. The lock covers just the read,
// because sorting and stripping work on a private copy.
json load_project_proposals(state::AppState& app, const fs::path& path) {
    json list;
    {
        std::lock_guard lock(app.files_lock);
        list = detail::store_list(state::read_json_object(store_file(app), state::DocumentRead::ReadOnly),
                                  state::path_to_string(path));
    }
    detail::sort_newest_first(list);
    // The text is dropped from the copy alone. Accepting needs it, which is why find_proposal
    // reads the store itself instead of using this list.
    for (auto& record : list)
        if (record.is_object()) record.erase("proposedContent");
    return list;
}

// Stores a pending record and returns it without its text. The share mode is not looked at here;
// submit_proposal does that before calling.
common::Result<json> record_edit_proposal(state::AppState& app, const fs::path& path, const ProposalDraft& draft) {
    auto target = resolve_project_file(path, draft.rel_path, false);
    if (!target.ok()) return target.release_error();

    // Without a base from the caller the file as it is now becomes the base. A given base is
    // hashed as it stands, so if the file on disk already differs from it, accepting later reports
    // a conflict.
    const std::string base = draft.base_content.empty() ? current_bytes(*target) : draft.base_content;
    const auto base_hash = TRY(state::content_digest_hex(base));
    const auto proposed_hash = TRY(state::content_digest_hex(draft.proposed_content));
    const double now = std::max(0.0, state::now_secs());
    // At 1700000000.25 the id starts with "prop_1700000000_" and ends in six hex digits. "relPath"
    // takes the resolved spelling, not the one in the draft, so that the count per file below
    // compares like with like.
    json record = {{"id", detail::record_id("prop_", now)},
                   {"relPath", target->rel_path},
                   {"baseHash", base_hash},
                   {"proposedHash", proposed_hash},
                   {"proposedContent", draft.proposed_content},
                   {"diffText", ""},
                   {"addedLines", 0},
                   {"removedLines", 0},
                   {"note", draft.note},
                   {"author", draft.author},
                   {"status", "pending"},
                   {"createdAt", now}};
    {
        const std::string key = state::path_to_string(path);
        // Held from the read to the write: two submissions that both read the old list would
        // otherwise each write it back without the other's record.
        std::lock_guard lock(app.files_lock);
        json store = state::read_json_object(store_file(app), state::DocumentRead::ForRewrite);
        json list = detail::store_list(store, key);
        list.push_back(record);
        // Per file, so that one reply proposing many files keeps them all.
        std::size_t of_file = 0;
        // Each comparison adds 0 or 1, and the record just appended is counted as well.
        for (const auto& r : list) of_file += is_proposal_of(r, target->rel_path);
        // New records go to the end, so walking from the front drops the oldest first. With 31
        // records of this file the first of them goes and the new one stays, whatever their
        // status; records of other files are stepped over. `erase` returns the next position, so
        // the iterator is not advanced after it.
        for (auto it = list.begin(); of_file > kMaxProposalsPerFile && it != list.end();) {
            if (!is_proposal_of(*it, target->rel_path)) {
                ++it;
                continue;
            }
            it = list.erase(it);
            --of_file;
        }
        store[key] = std::move(list);
        TRY_STATUS(state::write_json_atomic(store_file(app), store));
    }
    // The store already has the full record; this shortens the copy that goes back to the caller.
    record.erase("proposedContent");
    return record;
}

namespace {

/// Records a collaborator's pending proposal for the path's project; the
/// stored record without its text.
common::Result<json> submit_proposal(state::AppState& app, const fs::path& path, const ProposalDraft& draft) {
    // "propose" and "edit" let a submission through, while "comment" and "readonly" refuse it. A
    // project with no stored mode loads as "readonly" and so refuses too.
    const auto mode = load_share_mode(app, path);
    if (mode != "propose" && mode != "edit")
        return common::Error{"Share mode " + mode + " does not accept edit proposals."};
    return record_edit_proposal(app, path, draft);
}

// Returns a copy of the first record with this id, its proposed text included, so the caller can
// use it after the lock is released.
std::optional<json> find_proposal(state::AppState& app, const std::string& key, const std::string& id) {
    std::lock_guard lock(app.files_lock);
    const json list = detail::store_list(state::read_json_object(store_file(app), state::DocumentRead::ReadOnly), key);
    for (const auto& r : list)
        if (r.is_object() && same_id(r, id)) return r;
    return std::nullopt;
}

/// How a reviewer decided on a proposal.
enum class Verdict { Accept, Reject };

// review_edit_proposal fills this by position, so a change in the order of the fields has to be
// made there as well.
struct ReviewOptions {
    bool force = false;      // accept over a file edited since the proposal was made
    bool recompile = true;   // compile after accepting
    std::string engine = "auto";
};

/// What a review did: the proposal's file and, after an accepted one, the compile.
struct ReviewOutcome {
    std::string rel_path;
    std::optional<CompileResult> compile;
};

// Carries out a verdict: look up, write and compile for an accept, then store the status. A
// refused or failed write returns before the status changes, so after a conflict the proposal can
// be reviewed again with `force`. The compile result is passed on but does not affect the status.
common::Result<ReviewOutcome> review_proposal(state::AppState& app, const fs::path& path, const std::string& id,
                                              Verdict verdict, const ReviewOptions& options) {
    const std::string key = state::path_to_string(path);
    const auto record = find_proposal(app, key, id);
    if (!record) return common::Error{"Proposal not found: " + id};
    ReviewOutcome outcome{state::arg_string_or_empty(*record, "relPath"), std::nullopt};
    if (verdict == Verdict::Accept) {
        TRY_STATUS(write_accepted(app, path, *record, options.force));
        if (options.recompile) outcome.compile = compile_project(path, options.engine, "");
    }
    TRY_STATUS(set_review_status(app, key, id, verdict == Verdict::Accept ? "accepted" : "rejected"));
    return outcome;
}

}  // namespace

common::Result<json> submit_edit_proposal(state::AppState& app, const json& args) {
    const auto path = detail::path_argument(args, true);
    if (!path) return common::Error{std::string(detail::kInvalidPath)};
    // Filled in the order of the fields of ProposalDraft. The note and author are trimmed, but the
    // two contents are kept exactly, since they are hashed and the proposed one is written to disk
    // as it is.
    ProposalDraft draft{state::arg_string_or_empty(args, "relPath"), state::arg_string_or_empty(args, "baseContent"),
                        state::arg_string_or_empty(args, "proposedContent"),
                        state::trim(state::arg_string_or_empty(args, "note")),
                        state::trim(state::arg_string_or_empty(args, "author"))};
    // Tested after trimming, so an author of blanks gets the default name too.
    if (draft.author.empty()) draft.author = "Collaborator";
    auto proposal = TRY(submit_proposal(app, *path, draft));
    // Copied out now because `proposal` is moved into the answer before the message is built.
    const std::string id = proposal["id"].get<std::string>();
    json answer = proposals_answer(app, *path);
    answer["proposal"] = std::move(proposal);
    return state::tool_result("Submitted proposal " + id + ".", std::move(answer));
}

common::Result<json> list_edit_proposals(state::AppState& app, const json& args) {
    const auto path = detail::path_argument(args, false);
    if (!path) return common::Error{std::string(detail::kInvalidPath)};
    json answer = proposals_answer(app, *path);
    // Both numbers are read before the call that moves `answer` away.
    const auto total = answer["proposals"].size();
    const auto pending = answer["pendingCount"].get<std::size_t>();
    return state::tool_result(std::to_string(total) + " proposal(s) (" + std::to_string(pending) + " pending).",
                              std::move(answer));
}

common::Result<json> review_edit_proposal(state::AppState& app, const json& args) {
    const auto path = detail::path_argument(args, true);
    if (!path) return common::Error{std::string(detail::kInvalidPath)};
    const std::string id = state::arg_string_or_empty(args, "proposalId");
    // " Accept " becomes "accept", and the same cleaned word is used for the verdict and in the
    // answer.
    const std::string action = state::ascii_lower(state::trim(state::arg_string_or_empty(args, "action")));
    if (action != "accept" && action != "reject")
        return common::Error{"Invalid action; must be accept or reject."};
    // An absent "force" counts as false and an absent "recompile" as true, since the first is
    // compared with true and the second with false.
    const ReviewOptions options{state::arg_bool(args, "force") == true, state::arg_bool(args, "recompile") != false,
                                state::arg_string(args, "engine").value_or("auto")};
    const auto outcome =
        TRY(review_proposal(app, *path, id, action == "accept" ? Verdict::Accept : Verdict::Reject, options));

    // Loaded after the review, so the list and the pending count already show the new status.
    json answer = proposals_answer(app, *path);
    answer["action"] = action;
    answer["proposalId"] = id;
    answer["relPath"] = outcome.rel_path;
    answer["compileResult"] = outcome.compile ? json(*outcome.compile) : json(nullptr);
    // The suffix suits both permitted words: "accept" gives "accepted" and "reject" gives
    // "rejected".
    return state::tool_result("Proposal " + id + " " + action + "ed.", std::move(answer));
}

}  // namespace latex
