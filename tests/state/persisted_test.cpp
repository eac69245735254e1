/*
 * Checks what is kept in state.json under the data folder: the opened PDFs, their folders and the
 * editor preferences. record_opened_pdf and save_editor_prefs both read that one document, change
 * their own keys and write it back, so each must carry over what the other stored. The tests read
 * the file again from disk instead of relying on values in memory. Further tests cover a document
 * that cannot be read and a write that fails, where the old bytes must survive.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

// value() throws when there is no readable document, which fails the test that asked.
json stored_state(const state::AppState& app) { return state::read_json_file(app.data_dir / "state.json").value(); }

TEST(record_opened_pdf, puts_the_pdf_first_and_drops_missing_and_odd_entries) {
    TempDir tmp;
    const auto p = tmp / "p";
    // Both files must exist, because entries whose file is missing are dropped from the list.
    test_support::write_file(p / "a.pdf", "x");
    test_support::write_file(p / "b.pdf", "x");
    auto app = state::AppState::create(tmp / "data", std::nullopt);
    ASSERT_TRUE(state::write_json_atomic(app->data_dir / "state.json",
                                         json{{"recent_pdfs", {(p / "b.pdf").native(), (p / "a.pdf").native(), "/gone.pdf", 7, nullptr}},
                                              {"search_roots", {"/gone", (tmp / "data").native()}},
                                              {"editor_prefs", {{"fontSize", 20}}},
                                              {"last_workspace_folder", "/w"},
                                              {"other", true}})
                    .ok());
    // The path is brought to its plain form before it is compared with the list. Otherwise
    // "sub/../a.pdf" would not match the stored a.pdf, which would then appear twice.
    state::record_opened_pdf(*app, p / "sub/../a.pdf");
    const auto s = stored_state(*app);
    EXPECT_EQ(s["last_pdf"], (p / "a.pdf").native());
    EXPECT_EQ(s["recent_pdfs"], json({(p / "a.pdf").native(), (p / "b.pdf").native()}));
    // The PDF's parent folder goes first, "/gone" is dropped because it does not exist, and the
    // existing data folder stays.
    EXPECT_EQ(s["search_roots"], json({p.native(), (tmp / "data").native()}));
    EXPECT_EQ(s["editor_prefs"], json({{"fontSize", 20}}));
    EXPECT_EQ(s["last_workspace_folder"], "/w");
    // A key this function knows nothing about must outlive the rewrite.
    EXPECT_EQ(s["other"], true);
}

TEST(record_opened_pdf, keeps_at_most_25_pdfs_and_10_folders) {
    TempDir tmp;
    auto app = state::AppState::create(tmp / "data", std::nullopt);
    // One PDF more than the limit, each in a folder of its own, so that both lists overflow.
    for (int i = 0; i < 26; ++i) {
        const auto pdf = tmp / ("d" + std::to_string(i)) / "x.pdf";
        test_support::write_file(pdf, "x");
        state::record_opened_pdf(*app, pdf);
    }
    const auto s = stored_state(*app);
    ASSERT_EQ(s["recent_pdfs"].size(), 25u);
    EXPECT_EQ(s["recent_pdfs"][0], (tmp / "d25/x.pdf").native());
    // Newest first: place 0 holds d25 and place 24 holds d1, so d0 has fallen off.
    EXPECT_EQ(s["recent_pdfs"][24], (tmp / "d1/x.pdf").native());
    ASSERT_EQ(s["search_roots"].size(), 10u);
    // The folder list is shorter: d25 down to d16 are ten entries.
    EXPECT_EQ(s["search_roots"][9], (tmp / "d16").native());
}

TEST(load_state, fills_in_the_lists_of_a_missing_or_broken_document) {
    TempDir tmp;
    const json empty = {{"last_pdf", nullptr}, {"recent_pdfs", json::array()}, {"search_roots", json::array()}};
    EXPECT_EQ(state::load_state(tmp.path()), empty);
    // "[1]" is valid JSON but not an object, and is treated like a text that does not parse.
    for (const char* bytes : {"[1]", "{broken", ""}) {
        test_support::write_file(tmp / "state.json", bytes);
        EXPECT_EQ(state::load_state(tmp.path()), empty) << bytes;
    }
    test_support::write_file(tmp / "state.json", R"({"recent_pdfs": 5})");
    EXPECT_EQ(state::load_state(tmp.path())["recent_pdfs"], 5);  // present keys are left alone
}

TEST(save_editor_prefs, normalises_each_field_over_the_stored_values) {
    struct Case {
        json given;
        const char* key;
        json stored;
    };
    // The font size is rounded, halves upwards, and held within 10 to 28. The largest unsigned
    // 64-bit number must end at 28, not wrap to a negative one and end at 10. Line height keeps
    // two decimals within 1.2 to 2.2. On a fresh state, a value of the wrong type or an unknown
    // family leaves the default. In the last row the quotes and the characters ; < > { } go, then
    // the ends are trimmed, leaving "Fira bx".
    const std::vector<Case> cases = {
        {{{"fontSize", 40}}, "fontSize", 28},
        {{{"fontSize", 9.5}}, "fontSize", 10},
        {{{"fontSize", 12.5}}, "fontSize", 13},
        {{{"fontSize", -3}}, "fontSize", 10},
        {{{"fontSize", 18446744073709551615ull}}, "fontSize", 28},
        {{{"fontSize", "14"}}, "fontSize", 13},
        {{{"fontFamily", "  fira "}}, "fontFamily", "fira"},
        {{{"fontFamily", "Fira"}}, "fontFamily", "mono"},
        {{{"lineHeight", 1.234}}, "lineHeight", 1.23},
        {{{"lineHeight", 3}}, "lineHeight", 2.2},
        {{{"lineHeight", 1}}, "lineHeight", 1.2},
        {{{"lineWrap", false}}, "lineWrap", false},
        {{{"lineWrap", 0}}, "lineWrap", true},
        {{{"customFont", " \"Fira\"; <b>{x}\n"}}, "customFont", "Fira bx"},
    };
    for (const auto& c : cases) {
        // A new folder for each row, so that no row builds on preferences stored by the one
        // before.
        TempDir tmp;
        auto app = state::AppState::create(tmp / "data", std::nullopt);
        const auto result = state::save_editor_prefs(*app, c.given).value();
        EXPECT_EQ(result[c.key], c.stored) << c.given.dump();
        // The JSON library finds 2 and 2.0 equal, so the number's type needs a check of its own.
        EXPECT_TRUE(c.stored.is_number_float() ? result[c.key].is_number_float() : true) << c.given.dump();
        // One key was given, yet the answer holds the full set of five.
        EXPECT_EQ(result.size(), 5u);
        EXPECT_EQ(stored_state(*app)["editor_prefs"], result);
    }
}

TEST(save_editor_prefs, cuts_a_long_custom_font_after_removing_quotes) {
    TempDir tmp;
    auto app = state::AppState::create(tmp / "data", std::nullopt);
    // 100 characters: 10 quotes, 89 letters and a space. Cutting to 80 first and then removing the
    // quotes would leave only 70 letters.
    const std::string font = std::string(10, '"') + std::string(89, 'a') + " ";
    EXPECT_EQ(state::save_editor_prefs(*app, json{{"customFont", font}}).value()["customFont"], std::string(80, 'a'));
    // Characters, not bytes, are counted.
    std::string wide;
    // 85 characters of three bytes each, 255 bytes in all; the result must have 80 characters.
    for (int i = 0; i < 85; ++i) wide += "\u4E2D";
    EXPECT_EQ(state::utf8_length(state::save_editor_prefs(*app, json{{"customFont", wide}}).value()["customFont"].get<std::string>()), 80u);
}

TEST(save_editor_prefs, changes_only_the_given_keys_and_drops_unknown_ones) {
    TempDir tmp;
    auto app = state::AppState::create(tmp / "data", std::nullopt);
    EXPECT_EQ(state::get_editor_prefs(*app),
              (json{{"customFont", ""}, {"fontFamily", "mono"}, {"fontSize", 13}, {"lineHeight", 1.55}, {"lineWrap", true}}));
    ASSERT_TRUE(state::save_editor_prefs(*app, json{{"fontSize", 20}, {"extra", 1}}).ok());
    // Gives only lineWrap, so the font size of 20 must come from the stored document.
    const auto after = state::save_editor_prefs(*app, json{{"lineWrap", false}}).value();
    EXPECT_EQ(after["fontSize"], 20);
    EXPECT_EQ(after["lineWrap"], false);
    EXPECT_FALSE(after.contains("extra"));
    EXPECT_EQ(state::save_editor_prefs(*app, json::array({1})).value(), after);  // no keys at all
}

TEST(save_editor_prefs, a_failed_write_is_the_answer_and_the_stored_preferences_stay) {
    TempDir tmp;
    auto app = state::AppState::create(tmp / "data", std::nullopt);
    ASSERT_TRUE(state::save_editor_prefs(*app, json{{"fontSize", 20}}).ok());
    const auto before = test_support::read_file(tmp / "data/state.json");
    // Starts as a success, so the failure checked below can only come from the save. It is
    // declared outside the block so that the checks run after the write failure is lifted.
    common::Result<json> saved = json();
    {
        test_support::ScopedWriteFailure full_disk;
        saved = state::save_editor_prefs(*app, json{{"fontSize", 12}});
    }
    ASSERT_FALSE(saved.ok());
    // Error 27 is EFBIG, a write past the file size limit, not the error of a full disk.
    EXPECT_EQ(saved.message(), "File too large (os error 27)");
    EXPECT_EQ(test_support::read_file(tmp / "data/state.json"), before);
}

TEST(record_opened_pdf, a_failed_write_goes_to_standard_error) {
    TempDir tmp;
    auto app = state::AppState::create(tmp / "data", std::nullopt);
    test_support::write_file(tmp / "a.pdf", "x");
    // Standard error goes to a pipe: the capture file of the test framework
    // would be refused like every other file.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // Keeps the real standard error, so that it can be put back before any check reports.
    const int saved_err = ::dup(STDERR_FILENO);
    ::dup2(pipe_ends[1], STDERR_FILENO);
    {
        test_support::ScopedWriteFailure full_disk;
        state::record_opened_pdf(*app, tmp / "a.pdf");
    }
    ::dup2(saved_err, STDERR_FILENO);
    ::close(saved_err);
    ::close(pipe_ends[1]);
    std::string err;
    char buf[4096];
    // read() returns 0 only when no write end is open. Standard error and pipe_ends[1] both were
    // one, so restoring the first and closing the second must come before this loop.
    for (ssize_t n; (n = ::read(pipe_ends[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_ends[0]);
    EXPECT_NE(err.find("could not record the opened PDF in state.json: File too large (os error 27)"), std::string::npos)
        << err;
    // A failed first write must not leave an empty or partial document behind.
    EXPECT_FALSE(fs::exists(tmp / "data/state.json"));
}

TEST(unreadable_documents, are_moved_aside_before_the_next_write) {
    TempDir tmp;
    auto app = state::AppState::create(tmp / "data", std::nullopt);
    test_support::write_file(tmp / "a.pdf", "x");
    // The JSON syntax is in order; the encoding alone makes the document unreadable.
    const std::string broken = "{\"recent_pdfs\": [\"/caf\xe9.pdf\"]}";  // one byte that is not UTF-8
    for (const auto& write : std::vector<std::function<void()>>{
             [&] { state::record_opened_pdf(*app, tmp / "a.pdf"); },
             [&] { ASSERT_TRUE(state::save_editor_prefs(*app, json{{"fontSize", 20}}).ok()); }}) {
        // Clears the file moved aside in the previous round, so that exactly one is found below.
        // The folder is made again by hand because `app` is created only once.
        fs::remove_all(tmp / "data");
        fs::create_directories(tmp / "data");
        test_support::write_file(tmp / "data/state.json", broken);
        write();
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(tmp / "data"))
            if (e.path().filename().native().starts_with("state.json.corrupt-")) aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u);
        // The bytes are kept unchanged, so the user can still recover the old list.
        EXPECT_EQ(test_support::read_file(aside[0]), broken);
        EXPECT_TRUE(state::read_json_file(tmp / "data/state.json").has_value());
    }
    // Only a rewrite moves it: a read leaves it where it is.
    test_support::write_file(tmp / "data/state.json", broken);
    (void)state::get_editor_prefs(*app);
    EXPECT_EQ(test_support::read_file(tmp / "data/state.json"), broken);
}

}  // namespace
