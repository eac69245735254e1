// The chat store of a project that was handed over with links or files in
// place of its folders: every chat tool through the real executable refuses
// the store with a clear error and never reads, writes or deletes through it.

#include <gtest/gtest.h>

#include <map>

#include "ai_e2e/server_env.h"
#include "state/paths.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test_support::McpSession;
using test_support::TempDir;

// Every file below a folder with its bytes, links named as links.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = fs::relative(it->path(), dir).native();
        if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).native();
        else if (it->is_regular_file()) out[rel] = test_support::read_file(it->path());
    }
    return out;
}

struct PlantedCase {
    const char* name;
    const char* at;       // below the project
    bool link_outside;    // a link to the outside folder, else see `file`
    bool file;            // a regular file; neither: a link to a folder inside the project
    const char* index;    // where the outside folder holds a store's index, below it
    const char* thread;   // and a thread file
};

class PlantedStore : public ::testing::TestWithParam<PlantedCase> {
protected:
    TempDir tmp;
    fs::path proj = tmp / "proj";
    fs::path outside = tmp / "outside";
};

TEST_P(PlantedStore, every_chat_tool_refuses_it_and_nothing_behind_it_changes) {
    const auto& c = GetParam();
    test_support::write_file(proj / "main.tex", "\\documentclass{article}\n");
    const std::string victim = "thr_1700000000_abcdef";
    const json index = {{"activeThreadId", victim}, {"threads", json::array({{{"id", victim}, {"updatedAt", 1}}})}};
    test_support::write_file(outside / c.index, index.dump());
    test_support::write_file(outside / c.thread, json{{"id", victim}, {"messages", json::array()}}.dump());
    test_support::write_file(proj / "sub/keep.txt", "inside");
    const fs::path planted = proj / c.at;
    fs::create_directories(planted.parent_path());
    if (c.link_outside) fs::create_directory_symlink(outside, planted);
    else if (c.file) test_support::write_file(planted, "not a folder");
    else fs::create_directory_symlink(proj / "sub", planted);
    const auto outside_before = contents(outside), inside_before = contents(proj / "sub");

    fs::create_directories(tmp / "home");
    McpSession mcp(tmp / "data", ai_e2e::isolated_server_env(tmp / "home"));
    const auto p = state::path_to_string(proj);
    const std::vector<std::pair<std::string, json>> calls = {
        {"get_ai_chat_history", {{"path", p}}},
        {"list_ai_chat_threads", {{"path", p}}},
        {"create_ai_chat_thread", {{"path", p}, {"title", "x"}}},
        {"rename_ai_chat_thread", {{"path", p}, {"threadId", victim}, {"title", "y"}}},
        {"add_ai_reply_note", {{"path", p}, {"threadId", victim}, {"msgId", "m"}, {"comment", "c"}}},
        {"clear_ai_chat", {{"path", p}, {"threadId", victim}}},
        {"truncate_ai_thread_from", {{"path", p}, {"threadId", victim}, {"messageIndex", 0}}},
        {"send_ai_chat", {{"path", p}, {"threadId", victim}, {"message", "hello"}}},
        {"delete_ai_chat_thread", {{"path", p}, {"threadId", victim}}},
    };
    for (const auto& [tool, args] : calls) {
        const auto result = mcp.call(tool, args);
        const auto error = result["structuredContent"].value("error", "");
        EXPECT_NE(error.find("not a plain folder"), std::string::npos) << tool << ": " << result.dump();
        EXPECT_NE(error.find(".vorlith"), std::string::npos) << tool << ": " << result.dump();
    }
    EXPECT_EQ(contents(outside), outside_before);
    EXPECT_EQ(contents(proj / "sub"), inside_before);
    if (!c.file) {
        EXPECT_TRUE(fs::is_symlink(planted));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedStore,
    ::testing::Values(PlantedCase{"vorlith_links_outside", ".vorlith", true, false, "chats/index.json", "chats/threads/thr_1700000000_abcdef.json"},
                      PlantedCase{"chats_links_outside", ".vorlith/chats", true, false, "index.json", "threads/thr_1700000000_abcdef.json"},
                      PlantedCase{"threads_links_outside", ".vorlith/chats/threads", true, false, "index.json", "thr_1700000000_abcdef.json"},
                      PlantedCase{"chats_links_inside", ".vorlith/chats", false, false, "index.json", "threads/thr_1700000000_abcdef.json"},
                      PlantedCase{"chats_is_a_file", ".vorlith/chats", false, true, "index.json", "threads/thr_1700000000_abcdef.json"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
