#pragma once
// Public interface of the writing-styles module: the library of Markdown
// style guides in the data folder ("writing_styles" with "index.json" and one
// "{id}.md" per guide), the active-styles block of every AI prompt, the
// mirror of the active guides into the provider tools' instruction files in
// the home folder, project copies, the parsing of the style assistant's
// replies, and the tool handlers.
//
// Locking: functions that change the library take no lock; their callers
// hold `AppState::files_lock` from the load of the index to its save (the
// tools below do). Readers such as the prompt block take none.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "state/app_state.h"

namespace styles {

namespace fs = std::filesystem;

// ---- The library -----------------------------------------------------------

/// The id of a text: trimmed, 1 to 80 bytes of ASCII letters, digits, "-"
/// and "_", lower-cased; "" when the text is not a valid id.
std::string sanitize_style_id(std::string_view text);

/// The library folder "writing_styles" of the data folder, created (with
/// parents) when missing; a failure to create it is ignored.
fs::path styles_dir(const fs::path& data_dir);

/// The guide file "{id}.md" in the library folder (which it creates). The
/// id is used as given: pass a sanitised, non-empty one.
fs::path style_markdown_path(const fs::path& data_dir, std::string_view id);

/// A new id made from a display name: a lower-case slug of its ASCII letters
/// and digits with one "-" per run of separators, cut to 48 characters, or
/// "style_" and 8 hex digits when the slug is shorter than 3. Does not look
/// at existing ids.
std::string style_id_from_name(std::string_view name);

/// The display name of a guide text: a "# " heading (after front matter, or
/// in the first 20 lines), a front-matter "name:", else the fallback, else
/// "Writing Style"; at most 64 characters.
std::string style_name_from_markdown(std::string_view markdown, std::string_view fallback);

/// "index.json" repaired against the folder, in memory: profiles whose guide
/// file is gone are dropped, guide files named exactly "{id}.md" without a
/// profile are adopted, "activeIds" keeps only sanitised ids of kept
/// profiles; "activeIds", "profiles" and "syncExternalAi" are always present.
/// Never fails, never writes the index.
nlohmann::json load_styles_index(const fs::path& data_dir);

/// Writes the whole index atomically. Callers of the library do not report
/// a failure; the result only tells whether the index on disk is this one.
bool save_styles_index(const fs::path& data_dir, const nlohmann::json& index);

/// What a save does with the guide's place among the active ones.
enum class Activation { Unchanged, Activate, Deactivate };

/// A guide as a save stored it.
struct SavedStyle {
    nlohmann::json profile;  // its entry of `styles_state` "profiles", else {"id", "name"}
    std::string content;     // the text written: the Markdown trimmed, plus one line feed
};

/// Creates or replaces a guide and records it at the end of "profiles".
/// `id`: the guide to replace; absent or invalid makes a new id from the
/// name (with "-2", "-3", ... on a clash). A blank name is taken from the
/// Markdown; a blank description keeps the replaced guide's, else
/// "Custom Markdown Style". Fails with "写作风格 Markdown 内容不能为空。" for
/// blank Markdown, or with the write's error text; the index is then
/// unchanged. Mirroring is the caller's next step.
common::Result<SavedStyle> upsert_style_profile(const fs::path& data_dir, const std::optional<std::string>& id,
                                                std::string_view name, std::string_view markdown,
                                                Activation activation, std::string_view source_desc);

/// The document every style tool answers with: {"activeIds" (sorted, each
/// once), "externalSyncStatus", "localSkills", "profiles" (newest first, with
/// "absPath", "active", "charCount"), "stylesDir", "syncExternalAi"}. Reads
/// only; creates the library folder when missing.
nlohmann::json styles_state(const fs::path& data_dir);
/// The same for an index just loaded (or saved) under the same lock.
nlohmann::json styles_state(const fs::path& data_dir, const nlohmann::json& index);

// ---- Active guides and the prompt block --------------------------------------

/// The most guide text, in characters, that the active guides give together.
inline constexpr std::size_t kActiveGuidesBudget = 24000;
/// Below this much budget left no further guide is added.
inline constexpr std::size_t kActiveGuidesStop = 200;

/// One active guide as the prompt block and the mirror carry it.
struct ActiveGuide {
    std::string id;
    std::string name;
    std::string text;  // trimmed, possibly cut to the budget
};

/// The active guides in "activeIds" order (an id listed twice comes twice),
/// skipping unreadable, non-UTF-8 and blank files, within the budget: each
/// text is cut to the characters left and charged its UTF-8 bytes.
std::vector<ActiveGuide> select_active_guides(const fs::path& data_dir);
/// The same for an index already loaded with `load_styles_index`.
std::vector<ActiveGuide> select_active_guides(const fs::path& data_dir, const nlohmann::json& index);

/// The guideline block that every AI prompt embeds, framed by its own opening
/// and closing lines; "" when no active guide gives text. Takes no lock.
std::string build_active_styles_prompt_block(const fs::path& data_dir);

// ---- The marked block ----------------------------------------------------------

inline constexpr std::string_view kBlockStartMarker = "<!-- VLX-WRITING-STYLES:START -->";
inline constexpr std::string_view kBlockEndMarker = "<!-- VLX-WRITING-STYLES:END -->";

/// Puts `block` (trimmed) between the marker lines into `text`, replacing the
/// program's (first) block already there, or takes every block of the
/// program's out when `block` is none or blank. The program's block is the first end marker paired with
/// the nearest start marker before it, so a stray marker of the user's never
/// widens the replaced region; the text around it is kept, with one blank
/// line at each seam. A text without a block gets the block appended; without
/// a block to write it comes back unchanged. Marker texts inside `block` are
/// dropped, and a line break is added at the end only when the result does
/// not already end with one, so repeated syncs never change the user's text.
/// What is added takes the line break of the text's first line (CRLF or
/// LF). Linear in the length of the text.
std::string replace_marked_block(std::string_view text, std::optional<std::string_view> block);

// ---- Mirroring into the provider tools' instruction files ---------------------

/// One target of a mirroring run.
struct ExternalSyncTarget {
    std::string name;    // "Claude Code (CLAUDE.md)", ...
    std::string path;    // the file's path text
    bool ok = false;     // false for "error" and "skipped"
    std::string status;  // "synced", "cleared", "unchanged", "skipped" or "error"
    std::string reason;  // why it was skipped ("reason" in JSON, only then)
};

/// The outcome of the last mirroring, stored in the index.
struct ExternalSyncStatus {
    bool enabled = false;
    std::uint64_t active_count = 0;  // guide sections actually mirrored
    double last_sync_at = 0;
    std::vector<ExternalSyncTarget> targets;
};

void to_json(nlohmann::json& out, const ExternalSyncTarget& target);
void to_json(nlohmann::json& out, const ExternalSyncStatus& status);

/// Writes the active guides into the agy skill file and the marked blocks of
/// ".claude/CLAUDE.md", ".codex/AGENTS.md" and ".gemini/GEMINI.md" under
/// `home` (enabled), or clears them (disabled, or nothing active); stores the
/// flag and the status in the index. The user's text outside the block is
/// kept; a file that is not UTF-8 text is never touched ("error"); files are
/// replaced atomically with their permission bits, through symbolic links;
/// a link that names nothing is left alone ("skipped", with the reason).
/// Never fails.
ExternalSyncStatus sync_styles_to_external_ai(const fs::path& data_dir, const fs::path& home, bool enabled);

/// The mirror step after every change of the library: nothing when
/// "VLX_SKIP_EXTERNAL_SYNC" is set, mirroring is off, or there is no usable
/// home folder (`state::user_home_dir`). Never fails.
void auto_sync_external_ai(const fs::path& data_dir);

/// Saves a changed index (from `load_styles_index`) followed by
/// `auto_sync_external_ai`, with the index written once: the mirror runs
/// from the index in memory and its status is saved with the change. Gives
/// the index as written, or none when the write failed.
std::optional<nlohmann::json> save_styles_index_and_sync(const fs::path& data_dir, nlohmann::json index);

// ---- Project copies --------------------------------------------------------------

/// After the project file writer saved `rel_path` ("styles/{id}.md" for an
/// existing guide, exactly so in lower case) with `text`: copies the text into
/// the library, refreshes the guide's "updatedAt" and mirrors again. Anything
/// else is left alone. Takes `files_lock`; call it holding no lock. Never fails.
void write_back_project_copy(state::AppState& app, std::string_view rel_path, std::string_view text);

// ---- The style assistant's replies ---------------------------------------------

/// One clarifying question with its suggested answers.
struct ClarifyQuestion {
    std::string question;
    std::string why;
    std::vector<std::string> options;  // at most 4
};

/// What a clarify reply asks the author.
struct ClarifyQuestions {
    std::string intro;
    std::vector<ClarifyQuestion> questions;
};

void to_json(nlohmann::json& out, const ClarifyQuestion& question);
void to_json(nlohmann::json& out, const ClarifyQuestions& questions);

/// The text without one ``` (or ```md, ```markdown) fence wrapped around the
/// whole of it, trimmed.
std::string strip_markdown_fence(std::string_view text);

/// Reads a clarify reply: a JSON object between the first "{" and the last
/// "}" (at most 6 questions of at most 4 options), else list lines ("- ",
/// "* ", "1. ", "1) ", "1、"), else the whole reply as one question. Questions
/// are empty only for a blank reply.
ClarifyQuestions parse_clarify_questions(std::string_view text);

// ---- Tools ------------------------------------------------------------------------
// Each answers {"structuredContent": ...}; a failure's message goes into
// "structuredContent"."error" beside "isError".

nlohmann::json list_writing_styles(state::AppState& app);
common::Result<nlohmann::json> read_writing_style(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> save_writing_style(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> delete_writing_style(state::AppState& app, const nlohmann::json& args);
nlohmann::json set_active_writing_styles(state::AppState& app, const nlohmann::json& args);
nlohmann::json sync_writing_styles_external(state::AppState& app, const nlohmann::json& args);
common::Result<nlohmann::json> export_writing_style_dialog(state::AppState& app, const nlohmann::json& args);

}  // namespace styles
