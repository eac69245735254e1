// The chat store, project and thread resolution, and the import of older chats.

#include "ai/fixture.h"

namespace {

using namespace ai_test;

// Fixture for tests that work on the chat store of one project. Its helpers write and read thread
// files directly, so a test can plant content that save_thread would not produce and see the
// stored bytes without the changes load_thread makes.
class ChatStoreTest : public AiTest {
protected:
    // A store lives in a project folder that exists.
    void SetUp() override { fs::create_directories(proj()); }
    fs::path store() const { return proj() / ".vorlith" / "chats"; }
    void write_thread(const std::string& id, const json& thread) const {
        write(store() / "threads" / (id + ".json"), thread.dump());
    }
    // Loaded from disk on every call, so a check sees what was stored and not a copy the test
    // holds. Call it again after each step that may write.
    json index() const { return ai::load_chat_index(store()); }
    // Parses the file as it is. Use this and not load_thread when the question is what was saved,
    // since load_thread trims lists and fills in fields.
    json open_thread_json(const std::string& id) const { return json::parse(test_support::read_file(store() / "threads" / (id + ".json"))); }
};

TEST_F(ChatStoreTest, loading_a_thread_normalises_it_and_caps_its_lists) {
    json messages = json::array(), notes = json::array();
    // Both lists are longer than their caps, and the numbered ids show which end is cut. Of 95
    // messages the last 80 stay, so the first one left is m15 (95 - 80).
    for (int i = 0; i < 95; ++i) messages.push_back({{"id", "m" + std::to_string(i)}});
    for (int i = 0; i < 130; ++i) notes.push_back({{"id", "n" + std::to_string(i)}});
    // The stored id differs from the file name on purpose: the id asked for, once trimmed, wins.
    // The null pdfPath has to stay null and not turn into an empty string, and the unknown member
    // has to survive.
    write_thread("t1", {{"id", "other"}, {"title", std::string(70, 'x')}, {"messages", messages}, {"replyNotes", notes},
                        {"pdfPath", nullptr}, {"foreign", 3}});
    const auto t = ai::load_thread(store(), "  t1 ").value();
    EXPECT_EQ(t["id"], "t1");
    EXPECT_EQ(t["title"], std::string(60, 'x'));
    EXPECT_EQ(t["messages"].size(), 80u);
    EXPECT_EQ(t["messages"][0]["id"], "m15");
    EXPECT_EQ(t["replyNotes"].size(), 120u);
    EXPECT_EQ(t["pdfPath"], nullptr);
    // Not in the file, so loading fills it in with an empty string. createdAt is also absent and
    // gets a number.
    EXPECT_EQ(t["agyConversationId"], "");
    EXPECT_EQ(t["foreign"], 3);
    EXPECT_TRUE(t["createdAt"].is_number());
    EXPECT_EQ(ai::thread_summary(t)["pdfPath"], nullptr);
    EXPECT_EQ(open_thread_json("t1")["messages"].size(), 95u);  // the file is untouched

    // U+3000 is the ideographic space. It counts as blank here, so a title made of nothing else
    // gets the default.
    write_thread("t2", {{"title", "\u3000 "}});
    EXPECT_EQ(ai::load_thread(store(), "t2").value()["title"], "New Chat");
    write_thread("t3", json::array());
    // "t3" exists but holds an array, not an object. The other ids contain a dot, are empty, run
    // to 81 characters or climb out of the threads folder, and none of them may give a thread.
    for (const std::string& id : std::vector<std::string>{"t3", "a.b", "", std::string(81, 'a'), "../t1"})
        EXPECT_FALSE(ai::load_thread(store(), id).has_value()) << id;
}

TEST_F(ChatStoreTest, saving_needs_a_valid_id) {
    // Makes the threads folder, which fs::is_empty below needs: it throws on a path that does not
    // exist.
    ASSERT_TRUE(ai::ensure_chat_store(proj()).ok());
    // An absent id, a number and an id with a space inside. Saving reports nothing back, so the
    // empty folder is the only sign that they were refused.
    for (const json& t : {json{{"title", "x"}}, json{{"id", 5}}, json{{"id", "a b"}}}) ai::save_thread(store(), t);
    EXPECT_TRUE(fs::is_empty(store() / "threads"));
    // Trimming applies to the file name only: the thread goes to "ok.json", while the id inside
    // keeps its spaces.
    ai::save_thread(store(), {{"id", " ok "}, {"title", "y"}});
    EXPECT_EQ(open_thread_json("ok")["id"], " ok ");
}

TEST_F(ChatStoreTest, the_store_folder_is_made_once_with_its_gitignore) {
    const auto s = ai::ensure_chat_store(proj()).value();
    EXPECT_EQ(s, store());
    EXPECT_EQ(test_support::read_file(proj() / ".vorlith" / ".gitignore"), "*\n");
    // A .gitignore the user has changed must survive later calls, which run on a store that
    // already exists.
    write(proj() / ".vorlith" / ".gitignore", "mine");
    ASSERT_TRUE(ai::ensure_chat_store(proj()).ok());
    EXPECT_EQ(test_support::read_file(proj() / ".vorlith" / ".gitignore"), "mine");
}

TEST_F(ChatStoreTest, upserts_replace_entries_and_sort_newest_first_stably) {
    ASSERT_TRUE(ai::ensure_chat_store(proj()).ok());
    // A "threads" value of the wrong type is replaced by a list, so a damaged index does not block
    // the upsert.
    json idx = {{"threads", "not a list"}};
    idx = ai::upsert_thread_summary(store(), idx, {{"id", "a"}, {"updatedAt", 5.0}});
    ASSERT_EQ(idx["threads"].size(), 1u);
    // Added by hand with a padded id and a time that is not a number. The upsert of "b" below has
    // to match it after trimming and replace it, or the list would end with four entries.
    idx["threads"].push_back({{"id", " b "}, {"updatedAt", "late"}});
    // Has the same time as "a", so only a stable sort keeps "a" in front of it.
    idx = ai::upsert_thread_summary(store(), idx, {{"id", "c"}, {"updatedAt", 5.0}});
    idx = ai::upsert_thread_summary(store(), idx, {{"id", "b"}, {"updatedAt", 1.0}, {"messages", json::array({1, 2})}});
    std::vector<std::string> order;
    for (const auto& t : idx["threads"]) order.push_back(t["id"].get<std::string>());
    EXPECT_EQ(order, (std::vector<std::string>{"a", "c", "b"}));
    // The summary carries the number of messages, worked out from the list that was passed in.
    EXPECT_EQ(idx["threads"][2]["messageCount"], 2);
    EXPECT_EQ(index(), idx);  // the answer is what the disk holds
}

TEST_F(ChatStoreTest, note_filter_compares_ids_exactly) {
    // Four entries. Filtering "n1" removes the first alone, since " n1" is not trimmed, and leaves
    // three. Filtering "" removes the object without an id and the bare number, and leaves two.
    const json notes = {{{"id", "n1"}}, {{"id", " n1"}}, {{"x", 1}}, json(3)};
    EXPECT_EQ(ai::filter_out_note_id(notes, "n1").size(), 3u);
    EXPECT_EQ(ai::filter_out_note_id(notes, "").size(), 2u);  // notes without an id go
}

TEST_F(ChatStoreTest, new_threads_name_their_file) {
    // Without a PDF the path is an empty string, not null, and a blank title becomes the default.
    const auto none = ai::new_thread_record(std::nullopt, "  ");
    EXPECT_EQ(none["title"], "New Chat");
    EXPECT_EQ(none["pdfPath"], "");
    EXPECT_EQ(none["id"].get<std::string>().rfind("thr_", 0), 0u);
    // The file does not exist: path and name come from the argument alone, with no look at the
    // disk.
    const auto missing = ai::new_thread_record(proj() / "gone.pdf", "T");
    EXPECT_EQ(missing["pdfPath"], state::path_to_string(proj() / "gone.pdf"));
    EXPECT_EQ(missing["pdfName"], "gone.pdf");
}

using ProjectTest = ChatStoreTest;

TEST_F(ProjectTest, resolves_the_project_from_arguments_or_what_is_open) {
    const auto root = proj(), pdf = proj() / "sub" / "deep" / "paper.pdf", other = tmp / "elsewhere" / "x.pdf";
    write(pdf, "%PDF");
    write(other, "%PDF");
    write(tmp / "afile", "x");
    // Sets what is open in the app. The cases with empty or null arguments fall back on these two
    // values.
    app->workspace_folder.set(root);
    app->current_pdf.set(state::path_to_string(pdf));
    auto t = [](const fs::path& p) { return state::path_to_string(p); };
    struct Case {
        json args;
        std::optional<std::pair<fs::path, fs::path>> expected;
    };
    // A key that is present counts as a request even when it is empty or null, so it gives no
    // project and does not fall back on what is open. A PDF inside the given root keeps that root,
    // and one outside it brings its own folder. A missing PDF leaves the root as its own target,
    // and a root that is a plain file is refused.
    const std::vector<Case> cases = {
        {json::object(), std::pair{root, pdf}},
        {json(nullptr), std::pair{root, pdf}},
        {{{"path", ""}}, std::nullopt},
        {{{"workspaceRoot", nullptr}}, std::nullopt},
        {{{"workspaceRoot", t(root)}, {"path", t(pdf)}}, std::pair{root, pdf}},
        {{{"path", t(pdf)}}, std::pair{pdf.parent_path(), pdf}},
        {{{"workspaceRoot", t(root)}, {"path", t(other)}}, std::pair{other.parent_path(), other}},
        {{{"workspaceRoot", t(root)}, {"path", t(root / "missing.pdf")}}, std::pair{root, root}},
        {{{"workspaceRoot", t(tmp / "afile")}}, std::nullopt},
        {{{"path", t(root)}}, std::pair{root, root}},
        {{{"path", "file://" + t(pdf)}}, std::pair{pdf.parent_path(), pdf}},
    };
    for (const auto& c : cases) {
        const auto p = ai::resolve_chat_project(*app, c.args);
        ASSERT_EQ(p.has_value(), c.expected.has_value()) << c.args;
        // Both are empty here, as the check above has shown, and reading through an empty optional
        // would be undefined.
        if (!p) continue;
        EXPECT_EQ(p->root, c.expected->first) << c.args;
        EXPECT_EQ(p->target, c.expected->second) << c.args;
    }
    // A PDF outside the open folder decides alone; a folder without a PDF is its own target.
    app->current_pdf.set(t(other));
    EXPECT_EQ(ai::resolve_chat_project(*app, json::object())->root, other.parent_path());
    app->current_pdf.set(std::nullopt);
    EXPECT_EQ(ai::resolve_chat_project(*app, json::object())->target, root);
}

TEST_F(ProjectTest, path_within_compares_linux_paths_exactly) {
    fs::create_directories(tmp / "a" / "b");
    fs::create_directories(tmp / "a" / "bc");
    fs::create_directories(tmp / "A" / "b");
    fs::create_directories(tmp / "a" / "b\\c");
    EXPECT_TRUE(ai::path_within(tmp / "a" / "b" / "x.pdf", tmp / "a" / "b"));
    // A folder lies within itself, and a slash at the end makes no difference.
    EXPECT_TRUE(ai::path_within(tmp / "a" / "b", tmp / "a" / "b/"));
    // "bc" begins with the text "b" but is another folder, so whole path components have to be
    // compared and not string prefixes.
    EXPECT_FALSE(ai::path_within(tmp / "a" / "bc", tmp / "a" / "b"));
    // Case and "\" are part of a Linux name.
    EXPECT_FALSE(ai::path_within(tmp / "A" / "b", tmp / "a"));
    EXPECT_FALSE(ai::path_within(tmp / "a" / "b\\c", tmp / "a" / "b"));
    // The root folder holds every path, yet it is not accepted as a container.
    EXPECT_FALSE(ai::path_within(tmp.path(), "/"));
}

TEST_F(ProjectTest, opens_the_requested_then_active_then_listed_thread_else_a_new_one) {
    // The store is empty, so a new thread is made, listed and marked active. Later calls rely on
    // that record.
    auto first = ai::open_chat_thread(data(), proj(), std::nullopt, std::nullopt).value();
    const auto a = first.thread_id();
    EXPECT_EQ(first.thread["title"], "New Chat");
    EXPECT_EQ(index()["activeThreadId"], a);
    EXPECT_EQ(index()["threads"].size(), 1u);

    auto idx = index();
    auto b_thread = ai::new_thread_record(std::nullopt, "B");
    ai::save_thread(store(), b_thread);
    // B is now saved and listed, but the active thread is still the first one. The next open has
    // to find B through the id asked for, which is trimmed.
    ai::upsert_thread_summary(store(), idx, b_thread);
    const auto b = b_thread["id"].get<std::string>();

    EXPECT_EQ(ai::open_chat_thread(data(), proj(), std::nullopt, "  " + b + " ").value().thread_id(), b);
    EXPECT_EQ(index()["activeThreadId"], b);
    // An unknown id, and then an invalid one, is no error: the active thread opens instead.
    EXPECT_EQ(ai::open_chat_thread(data(), proj(), std::nullopt, "nope").value().thread_id(), b);
    EXPECT_EQ(ai::open_chat_thread(data(), proj(), std::nullopt, std::string(81, 'a')).value().thread_id(), b);
    // The index still names B as active and lists it. With its file gone, opening has to pass over
    // it, take the other listed thread and make that one active.
    fs::remove(store() / "threads" / (b + ".json"));
    EXPECT_EQ(ai::open_chat_thread(data(), proj(), std::nullopt, std::nullopt).value().thread_id(), a);
    EXPECT_EQ(index()["activeThreadId"], a);
}

TEST_F(ProjectTest, titles_and_labels) {
    // Runs of spaces, tabs and newlines become one space, and the ends are trimmed.
    EXPECT_EQ(ai::derive_thread_title("  fix \t the\n\nproof  ", "F"), "fix the proof");
    EXPECT_EQ(ai::derive_thread_title(std::string(38, 'x'), "F"), std::string(38, 'x'));
    // 38 characters fit whole. From 39 on, the first 36 stay and an ellipsis follows, so the cut
    // title is 37 characters long.
    EXPECT_EQ(ai::derive_thread_title(std::string(39, 'x'), "F"), std::string(36, 'x') + "…");
    // Blank text gives the fallback exactly as passed in, spaces included.
    EXPECT_EQ(ai::derive_thread_title(" \u3000", "  fallback "), "  fallback ");
    // "/" has no last component to use as a name, so the path itself is the name.
    EXPECT_EQ(ai::project_chat_labels("/", "/.vorlith/chats").project_name, "/");
    EXPECT_EQ(ai::project_chat_labels(proj(), store()).project_name, "proj");
}

// Adds the older, shared chat folder to the fixture. It holds two layouts: an index with thread
// files beneath it, and one file per PDF named by a key made from the PDF's path.
class MigrateTest : public ChatStoreTest {
protected:
    fs::path global() const { return data() / "ai_chats"; }
    fs::path pdf() const { return proj() / "paper.pdf"; }
    void SetUp() override {
        // The base step makes the project folder and is not run by itself once SetUp is
        // overridden.
        ChatStoreTest::SetUp();
        write(pdf(), "%PDF");
    }
};

TEST_F(MigrateTest, imports_the_projects_global_threads_once) {
    // g1 is listed twice, g2 has no thread file, and g3 belongs to a PDF outside the project.
    write(global() / "index.json",
          json{{"threads", {{{"id", "g1"}, {"pdfPath", state::path_to_string(pdf())}},
                            {{"id", "g2"}, {"pdfPath", state::path_to_string(pdf())}},
                            {{"id", "g1"}, {"pdfPath", state::path_to_string(pdf())}},
                            {{"id", "g3"}, {"pdfPath", (tmp / "other" / "x.pdf").native()}}}}}
              .dump());
    write(global() / "threads" / "g1.json", json{{"title", "Old"}, {"messages", {{{"role", "user"}, {"text", "hi"}}}}, {"updatedAt", 3.0}}.dump());
    const auto opened = ai::open_chat_thread(data(), proj(), pdf(), std::nullopt).value();
    // Opening imports before it picks a thread, so the old chat is opened and no new one is made.
    EXPECT_EQ(opened.thread_id(), "g1");
    EXPECT_EQ(opened.thread["title"], "Old");
    auto idx = index();
    // g1 is recorded once, and g2 is recorded too although it gave no thread, so neither is tried
    // again. g3 is left out, free for its own project.
    EXPECT_EQ(idx["migratedGlobalIds"], json({"g1", "g2"}));
    EXPECT_EQ(idx["threads"].size(), 1u);
    const auto before = test_support::read_file(store() / "index.json");
    ai::migrate_chats_into_project(data(), proj(), store(), std::nullopt);
    EXPECT_EQ(test_support::read_file(store() / "index.json"), before);  // a second run writes nothing
}

TEST_F(MigrateTest, imports_the_per_pdf_chat_of_the_target) {
    const auto key = ai::legacy_chat_key(pdf()).value();
    // The key is a SHA-256 in hex, 32 bytes as 64 digits.
    EXPECT_EQ(key.size(), 64u);
    write(global() / (key + ".json"),
          json{{"messages", {{{"role", "assistant"}, {"text", "hello"}}, {{"role", "user"}, {"text", "  Check lemma 2  "}}}},
               {"agyConversationId", "conv"}}
              .dump());
    const auto opened = ai::open_chat_thread(data(), proj(), pdf(), std::nullopt).value();
    // The id is built from the key, so importing the same chat again leads to the same thread file
    // and not to a second copy. With its prefix it has 75 characters, below the 81 that
    // load_thread refuses.
    EXPECT_EQ(opened.thread_id(), "thr_legacy_" + key);
    // The title comes from the first message of the user: the assistant's "hello" before it is
    // passed over.
    EXPECT_EQ(opened.thread["title"], "Check lemma 2");
    EXPECT_EQ(opened.thread["agyConversationId"], "conv");
    EXPECT_EQ(index()["migratedLegacyKeys"], json({key}));

    // An index that lost its record keeps the stored thread as it is.
    auto t = opened.thread;
    // Two messages were imported and this makes three. Importing the old file over the thread
    // again would bring the count back to two.
    t["messages"].push_back({{"role", "user"}, {"text", "later"}});
    ai::save_thread(store(), t);
    auto idx = index();
    // Clears the record of the import, so the next run treats the old file as new while the thread
    // is still there.
    idx["migratedLegacyKeys"] = json::array();
    ai::save_chat_index(store(), idx);
    ai::migrate_chats_into_project(data(), proj(), store(), pdf());
    EXPECT_EQ(ai::load_thread(store(), "thr_legacy_" + key).value()["messages"].size(), 3u);
    EXPECT_EQ(index()["migratedLegacyKeys"], json({key}));
}

TEST_F(MigrateTest, an_empty_per_pdf_chat_is_recorded_without_a_thread) {
    const auto key = ai::legacy_chat_key(pdf()).value();
    write(global() / (key + ".json"), "{}");
    // The import is called directly here, not through open_chat_thread, so the test makes the
    // store itself.
    ASSERT_TRUE(ai::ensure_chat_store(proj()).ok());
    ai::migrate_chats_into_project(data(), proj(), store(), pdf());
    // The key is recorded even though there was nothing to import, so the empty file is not looked
    // at as new on each open.
    EXPECT_EQ(index()["migratedLegacyKeys"], json({key}));
    EXPECT_TRUE(index()["threads"].empty());
}

TEST_F(MigrateTest, the_legacy_key_keeps_its_lower_cased_formula) {
    // Old chat files are found by this key, so a change to the formula would leave them
    // unreachable. Paths that differ only in case share a key, unlike in path_within. Neither path
    // exists, so the key depends on the text alone.
    EXPECT_EQ(ai::legacy_chat_key("/Users/A/Paper.pdf").value(), ai::legacy_chat_key("/users/a/paper.pdf").value());
    // Fixes the formula for a path that is already lower case: the plain SHA-256 of its text, with
    // nothing added.
    EXPECT_EQ(ai::legacy_chat_key("/x").value(), state::sha256_hex("/x").value());
}

}  // namespace
