/*
 * Drives the writing-style tools and the styles functions against the shared data folder, with
 * each stage building on the ids and files of the one before. Profiles are created through tool
 * calls, and their effect is read back from the prompt block, from the stored content and from the
 * files mirrored into a substitute home. Both saved versions must exist before the mirroring
 * stage, and they are deleted at the end so that no active style remains for later checks.
 */
#include "self_test/checks.h"

#include "state/state.h"
#include "styles/styles.h"

namespace self_test {

namespace {

std::string read_text(const fs::path& path) {
    auto bytes = state::read_file(path);
    // The message is built even when the read succeeded, so message() is asked for only on
    // failure.
    require(bytes.ok(), "could not read " + path.native() + ": " + (bytes.ok() ? "" : bytes.message()));
    return bytes.release_value();
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

// One guide through its whole life: import, the prompt block, a project copy
// and its write-back, deletion, the assistant's refusal of a blank draft, a
// versioned save, the clarify parser, and the mirror into a substitute home
// folder (the harness keeps the real one out of reach).
void check_writing_styles(Context& ctx) {
    const auto sample = ctx.root / "sample_skill.md";
    (void)state::write_file_atomic(sample, "---\nname: lecture-style\n---\n# Lecture Style Guide\n\n"
                                           "- Motivate every definition before stating it.\n");
    const auto imported = call_tool(ctx, "import_writing_style_dialog", {{"skillPath", state::path_text(sample)}});
    require_eq(member(sc(imported), "imported"), true);
    // The id is assigned by the import, and the calls below need it to address this profile.
    const auto id = require_text(member(member(sc(imported), "profile"), "id"), "profile id");
    const auto prompt_blk = styles::build_active_styles_prompt_block(ctx.data);
    SELF_TEST_ASSERT(contains(prompt_blk, "Motivate every definition"));

    // The tool chooses the file name, so only the folder and the extension are checked. Writing to
    // that relative path and then reading the profile by id shows that an edit of the project copy
    // reaches the stored guide.
    const auto synced = call_tool(ctx, "sync_style_to_project_editor", {{"id", id}, {"path", ctx.pdf_text}});
    const auto synced_rel = require_text(member(sc(synced), "relPath"), "relPath");
    SELF_TEST_ASSERT(synced_rel.starts_with("styles/") && synced_rel.ends_with(".md"));
    (void)call_tool(ctx, "write_tex_file",
                    {{"path", ctx.pdf_text},
                     {"relPath", synced_rel},
                     {"content", "# Lecture Style Guide\n\n- Always motivate definitions with a concrete prototype.\n"}});
    const auto rd_after = require_text(member(sc(call_tool(ctx, "read_writing_style", {{"id", id}})), "content"), "content");
    SELF_TEST_ASSERT(contains(rd_after, "concrete prototype"));

    // Both fence lines go, along with the newline before the closing one.
    require_eq(styles::strip_markdown_fence("```markdown\n# Clean Title\n- Rule 1\n```"), "# Clean Title\n- Rule 1");
    (void)call_tool(ctx, "delete_writing_style", {{"id", id}});
    // An empty block means no active style at all, so this also fails if an earlier check left one
    // active.
    SELF_TEST_ASSERT(styles::build_active_styles_prompt_block(ctx.data).empty());

    // The fence is followed by indentation and the closing one is indented too, so the parser has
    // to cope with white space around the JSON.
    const json clarify = styles::parse_clarify_questions(
        "```json\n        "
        R"({"intro":"核心脉络清晰","questions":[{"question":"是否覆盖所有引理？","why":"明确范围","options":["仅主定理","包含引理"]}]})"
        "\n        ```");
    require_eq(member(clarify, "intro"), "核心脉络清晰");
    require_eq(member(clarify, "questions").size(), 1);
    require_eq(clarify["questions"][0]["options"][0], "仅主定理");
    // Without JSON, the numbered lines become the questions; the lead-in line is not counted,
    // which gives 2.
    const json listed = styles::parse_clarify_questions("请确认：\n1. 定义前铺垫篇幅？\n2. 证明路线图位置？");
    require_eq(member(listed, "questions").size(), 2);

    // Three spaces rather than an empty text, so a plain test for emptiness would not be enough to
    // refuse it.
    const auto refused = call_tool(ctx, "start_style_ai_assist", {{"mode", "polish"}, {"draft", "   "}});
    require_eq(member(refused, "isError"), true);

    const auto first = call_tool(ctx, "save_writing_style",
                                 {{"name", "数学写作准则"}, {"content", "# 数学写作准则\n1. 旧版规则"}, {"active", true}});
    const auto first_id = require_text(member(member(sc(first), "profile"), "id"), "first id");
    // Passing the old id together with saveAsNew must produce a second profile, not overwrite the
    // first. deactivateId switches the old version off in the same call, which is why activeIds
    // then holds the new id alone.
    const auto second = call_tool(ctx, "save_writing_style",
                                  {{"id", first_id},
                                   {"saveAsNew", true},
                                   {"deactivateId", first_id},
                                   {"name", "数学写作准则 (v2)"},
                                   {"content", "# 数学写作准则 (v2)\n1. AI 润色后新版规则"},
                                   {"active", true}});
    const auto second_id = require_text(member(member(sc(second), "profile"), "id"), "second id");
    require(second_id != first_id, "assertion `left != right` failed\n  left: " + second_id + "\n right: " + first_id);
    require_eq(member(sc(second), "activeIds"), json::array({second_id}));
    // The first version must keep its own text after the second save.
    const auto v1_read =
        require_text(member(sc(call_tool(ctx, "read_writing_style", {{"id", first_id}})), "content"), "content");
    SELF_TEST_ASSERT(contains(v1_read, "旧版规则"));

    const auto fake_home = ctx.root / "fake_home";
    (void)state::write_file_atomic(fake_home / ".codex" / "AGENTS.md", "# Existing User Codex Rules\nKeep me intact.\n");
    // One active style is counted although two are stored, because the first version was
    // deactivated above.
    const auto status = styles::sync_styles_to_external_ai(ctx.data, fake_home, true);
    require_eq(status.active_count, 1);
    const auto skill = fake_home / ".gemini/config/skills/vorlith-styles/SKILL.md";
    SELF_TEST_ASSERT(state::is_file(skill));
    const auto codex = read_text(fake_home / ".codex/AGENTS.md");
    require(contains(codex, "Keep me intact."), "existing user Codex rules must be preserved");
    require(contains(codex, "AI 润色后新版规则"), "active style must be synced to Codex AGENTS.md");
    // Neither of these two files existed before, so the sync has to create them, whereas AGENTS.md
    // had user text to keep.
    SELF_TEST_ASSERT(contains(read_text(fake_home / ".claude/CLAUDE.md"), "AI 润色后新版规则"));
    SELF_TEST_ASSERT(contains(read_text(fake_home / ".gemini/GEMINI.md"), "AI 润色后新版规则"));

    (void)styles::sync_styles_to_external_ai(ctx.data, fake_home, false);
    // Running with false undoes the mirroring: the skill file disappears, and AGENTS.md loses the
    // marked section but keeps the user's lines.
    SELF_TEST_ASSERT(!state::path_exists(skill));
    const auto codex_cleaned = read_text(fake_home / ".codex/AGENTS.md");
    SELF_TEST_ASSERT(contains(codex_cleaned, "Keep me intact."));
    SELF_TEST_ASSERT(!contains(codex_cleaned, "VLX-WRITING-STYLES"));

    (void)call_tool(ctx, "delete_writing_style", {{"id", first_id}});
    (void)call_tool(ctx, "delete_writing_style", {{"id", second_id}});
}

}  // namespace self_test
