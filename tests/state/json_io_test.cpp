/*
 * Exercises how files and JSON documents are replaced on disk, read back and parsed, and how
 * updates from several processes are kept apart. A write goes to a hidden sibling first, which is
 * then renamed over the target; if the rename fails, the target is written directly. Most write
 * tests therefore check three things: the target's bytes, the reported step and error, and the
 * folder's listing, where a leftover sibling would show. The reading tests fix which inputs count
 * as no document, and the last test runs forked processes and threads against one counter file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>

#include "common/json_reader.h"
#include "state/state.h"
#include "support/test_support.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

// Sorted because directory iteration has no fixed order. Names that start with a dot are listed
// too, so a leftover temporary can't hide from the comparisons.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().native());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(write_json_atomic, writes_sorted_pretty_json_without_final_newline) {
    TempDir tmp;
    struct Case {
        json value;
        std::string bytes;
    };
    // Every case goes to the same path: the first has to create both folders, and the later ones
    // replace an existing document. Keys given as b, a come out as a, b, and the byte 0xFF, which
    // is not valid UTF-8, becomes U+FFFD (EF BF BD) instead of making the write fail.
    const std::vector<Case> cases = {
        {json::object(), "{}"},
        {json{{"a", 1}}, "{\n  \"a\": 1\n}"},
        {json{{"b", json::array()}, {"a", json::object()}}, "{\n  \"a\": {},\n  \"b\": []\n}"},
        {json{{"t", "bad \xff byte"}}, "{\n  \"t\": \"bad \xEF\xBF\xBD byte\"\n}"},
    };
    for (const auto& c : cases) {
        const auto path = tmp / "new/folder/doc.json";
        ASSERT_TRUE(state::write_json_atomic(path, c.value).ok());
        EXPECT_EQ(test_support::read_file(path), c.bytes);
    }
    // Only the document remains: no temporary sibling is left behind.
    EXPECT_EQ(names_in(tmp / "new/folder"), std::vector<std::string>{"doc.json"});
}

TEST(write_json_atomic, reports_the_direct_write_error_when_the_target_is_a_folder) {
    TempDir tmp;
    fs::create_directories(tmp / "doc.json");
    const auto st = state::write_json_atomic(tmp / "doc.json", json::object());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message(), "Is a directory (os error 21)");
}

// A regular file stands where a folder is needed, so "file/sub" can't be created. The test asks
// for some system error without fixing its number, and for the blocking file to keep its content.
TEST(write_json_atomic, fails_without_writing_when_the_parent_cannot_be_made) {
    TempDir tmp;
    test_support::write_file(tmp / "file", "x");
    const auto st = state::write_json_atomic(tmp / "file/sub/doc.json", json::object());
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.message().find("(os error "), std::string::npos) << st.message();
    EXPECT_EQ(test_support::read_file(tmp / "file"), "x");
}

TEST(write_file_atomic, writes_bytes_unchanged_and_replaces_the_old_content) {
    TempDir tmp;
    // The explicit length 5 keeps the NUL; without it the string would end after "a". The earlier
    // content is longer than these bytes, so a tail left from it would show.
    const std::string bytes("a\0b\xff\n", 5);
    ASSERT_TRUE(state::write_file_atomic(tmp / "main.tex", "old content that is longer").ok());
    ASSERT_TRUE(state::write_file_atomic(tmp / "main.tex", bytes).ok());
    EXPECT_EQ(test_support::read_file(tmp / "main.tex"), bytes);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"main.tex"});
}

TEST(write_file_atomic, keeps_the_replaced_files_permission_bits_only_when_asked) {
    TempDir tmp;
    const auto file = tmp / "CLAUDE.md";
    ASSERT_TRUE(state::write_file_atomic(file, "mine\n").ok());
    // Owner-only bits differ from what a new file gets under the usual umask, so a replacement
    // that lost them would be noticed.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(state::write_file_atomic(file, "kept\n", state::FileMode::KeepExisting).ok());
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test_support::read_file(file), "kept\n");
    // A new file has none to keep and gets the default mode.
    ASSERT_TRUE(state::write_file_atomic(tmp / "new.md", "x", state::FileMode::KeepExisting).ok());
    // Only the owner's write bit is checked, because the other default bits depend on the umask of
    // the process.
    EXPECT_NE(fs::status(tmp / "new.md").permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"CLAUDE.md", "new.md"}));
}

TEST(write_file_atomic, failed_temporary_write_leaves_the_target_and_no_sibling) {
    TempDir tmp;
    // The target's name fits, its temporary sibling's does not.
    const auto file = tmp / (std::string(250, 'n') + ".pdf");
    // The name is 254 bytes long, within the usual limit of 255. The sibling adds a leading dot, a
    // 14-byte marker and six digits, which makes 275.
    test_support::write_file(file, "old");
    const auto written = state::write_file_atomic(file, "new", state::WriteOptions{});
    ASSERT_FALSE(written.ok());
    // Temporary means the failure came before the target was touched, so the old content is whole
    // and there is no copy to point the caller to.
    EXPECT_EQ(written.error().step, state::WriteStep::Temporary);
    EXPECT_EQ(written.message(), "File name too long (os error 36)");
    EXPECT_FALSE(written.error().kept_copy);
    EXPECT_EQ(test_support::read_file(file), "old");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{file.filename().native()});
}

TEST(write_file_atomic, an_untouched_target_after_a_failed_rename_keeps_no_sibling) {
    TempDir tmp;
    // A folder in the target's place refuses both the rename and the direct write.
    fs::create_directories(tmp / "a.pdf");
    const auto written = state::write_file_atomic(tmp / "a.pdf", "new bytes", state::WriteOptions{});
    ASSERT_FALSE(written.ok());
    const auto& failure = written.error();
    EXPECT_EQ(failure.step, state::WriteStep::Replace);
    EXPECT_EQ(failure.message, "Is a directory (os error 21)");
    // message carries the direct write's error and rename_error the earlier one. Here both happen
    // to be the same text; the next test uses two different errors to tell the fields apart.
    EXPECT_EQ(failure.rename_error, "Is a directory (os error 21)");
    EXPECT_FALSE(failure.kept_copy);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"a.pdf"});
}

// Calls the fallback step by itself, with a sibling already in place and the rename's error passed
// in as text. That text must come back unchanged in rename_error, next to the error of the direct
// write.
TEST(write_file_atomic, keeps_and_names_the_temporary_copy_when_the_direct_write_cut_the_target) {
    TempDir tmp;
    const auto tmp_copy = tmp / state::temporary_name("a.pdf", "0a1b2c");
    test_support::write_file(tmp_copy, "new bytes");
    // /dev/full opens and then refuses every byte, as a full disk would.
    const auto failed = state::detail::replace_after_failed_rename(tmp_copy, "/dev/full", "new bytes",
                                                                   "Device or resource busy (os error 16)");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().step, state::WriteStep::Replace);
    EXPECT_EQ(failed.message(), "No space left on device (os error 28)");
    EXPECT_EQ(failed.error().rename_error, "Device or resource busy (os error 16)");
    // Once the direct write has cut the target, the sibling is the one complete copy of the new
    // bytes, so it must survive and its path must reach the caller.
    EXPECT_EQ(failed.error().kept_copy, tmp_copy);
    EXPECT_EQ(test_support::read_file(tmp_copy), "new bytes");

    // A direct write that succeeds removes the sibling.
    test_support::write_file(tmp / "b.pdf", "old");
    // Uses the same sibling again, which is there only because the failed call above kept it.
    ASSERT_TRUE(state::detail::replace_after_failed_rename(tmp_copy, tmp / "b.pdf", "new bytes", "x").ok());
    EXPECT_EQ(test_support::read_file(tmp / "b.pdf"), "new bytes");
    EXPECT_FALSE(fs::exists(tmp_copy));
}

TEST(staged_write, writes_the_head_then_the_tail_over_the_target_and_keeps_its_mode) {
    TempDir tmp;
    const auto file = tmp / "paper.pdf";
    test_support::write_file(file, "old bytes");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    const std::string head(300000, 'h');
    {
        // The head goes in at construction and the tail at finish. The enclosing block destroys
        // the object before the checks, so the folder is listed after its destructor has run.
        state::StagedWrite staged(file, head, state::WriteOptions{state::FileMode::KeepExisting});
        ASSERT_TRUE(staged.finish("tail").ok());
    }
    EXPECT_EQ(test_support::read_file(file), head + "tail");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"paper.pdf"});
}

TEST(staged_write, left_unfinished_or_failing_leaves_the_target_and_no_sibling) {
    TempDir tmp;
    const auto file = tmp / "paper.pdf";
    test_support::write_file(file, "old");
    { state::StagedWrite staged(file, "new head"); }
    // finish was never called, so the destructor must drop the head and leave the target as it
    // was.
    EXPECT_EQ(test_support::read_file(file), "old");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"paper.pdf"});

    // The target's name fits, its temporary sibling's does not.
    const auto long_name = tmp / (std::string(250, 'n') + ".pdf");
    test_support::write_file(long_name, "old");
    // The constructor has no result to return, so a sibling that can't be created is reported
    // later, by finish.
    state::StagedWrite staged(long_name, "new head");
    const auto written = staged.finish("tail");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().step, state::WriteStep::Temporary);
    EXPECT_EQ(written.message(), "File name too long (os error 36)");
    EXPECT_EQ(test_support::read_file(long_name), "old");
    // staged is still alive at this point: the absence of a sibling doesn't depend on its
    // destructor. The long name sorts first, as "n" comes before "p".
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{long_name.filename().native(), "paper.pdf"}));
}

TEST(write_file_atomic, never_writes_through_a_file_or_link_planted_at_the_temporary_name) {
    TempDir tmp;
    test_support::write_file(tmp / "victim", "victim's bytes");
    test_support::write_file(tmp / "a.pdf", "old");
    // Both the link and the file sit at names the writer will try first.
    fs::create_symlink(tmp / "victim", tmp / state::temporary_name("a.pdf", "000000"));
    test_support::write_file(tmp / state::temporary_name("a.pdf", "111111"), "planted");
    // Suffixes are handed out in this order. The first two names are taken, so the writer must
    // move on to 222222; at() would throw if it asked for a fourth.
    std::vector<std::string> suffixes = {"000000", "111111", "222222"};
    std::size_t next = 0;
    const auto written = state::detail::write_file_atomic_with(tmp / "a.pdf", "new", state::WriteOptions{},
                                                               [&] { return suffixes.at(next++); });
    ASSERT_TRUE(written.ok()) << written.message();
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(test_support::read_file(tmp / "a.pdf"), "new");
    // Opening the first name without exclusive creation would have followed the link and put "new"
    // into victim.
    EXPECT_EQ(test_support::read_file(tmp / "victim"), "victim's bytes");
    EXPECT_EQ(test_support::read_file(tmp / state::temporary_name("a.pdf", "111111")), "planted");
}

TEST(write_file_atomic, removes_only_stale_temporaries_of_the_same_file) {
    TempDir tmp;
    // Two minutes is old enough to count as abandoned, while a file written just now is not.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    // The flag says whether the file must still exist after the write.
    const std::vector<std::pair<std::string, bool>> planted = {
        {state::temporary_name("main.tex", "0a1b2c"), false},   // stale: removed
        {state::temporary_name("main.tex", "3d4e5f"), true},    // recent: a write may still be going on
        {state::temporary_name("other.tex", "0a1b2c"), true},   // another file's
        {".main.tex.kestrova-tmp-0A1B2C", true},                // not the pattern
        {"main.tex.kestrova-tmp-0a1b2c", true},                 // not the pattern
    };
    for (const auto& [name, kept] : planted) {
        test_support::write_file(tmp / name, "partial");
        // Everything but 3d4e5f is aged, so the other survivors are kept because of their names
        // and not their time.
        if (name != state::temporary_name("main.tex", "3d4e5f")) fs::last_write_time(tmp / name, old_time);
    }
    // Its name and age both fit, so being a folder is the one thing that keeps it.
    fs::create_directory(tmp / state::temporary_name("main.tex", "999999"));  // a folder is never removed
    fs::last_write_time(tmp / state::temporary_name("main.tex", "999999"), old_time);
    ASSERT_TRUE(state::write_file_atomic(tmp / "main.tex", "text").ok());
    for (const auto& [name, kept] : planted) EXPECT_EQ(fs::exists(tmp / name), kept) << name;
    EXPECT_TRUE(fs::is_directory(tmp / state::temporary_name("main.tex", "999999")));
    // Documents clear theirs the same way.
    test_support::write_file(tmp / state::temporary_name("doc.json", "abcdef"), "{");
    fs::last_write_time(tmp / state::temporary_name("doc.json", "abcdef"), old_time);
    ASSERT_TRUE(state::write_json_atomic(tmp / "doc.json", json::object()).ok());
    EXPECT_FALSE(fs::exists(tmp / state::temporary_name("doc.json", "abcdef")));
}

// A temporary's name is a dot, a non-empty file name, the marker and exactly six lowercase hex
// digits. The refused cases each break a part of this: no leading dot, five digits, an extra
// character, capitals, or no file name. A looser match would matter, since stale files that fit
// the pattern are deleted.
TEST(write_temporaries, have_one_hidden_pattern) {
    EXPECT_EQ(state::temporary_name("main.tex", "3fa9c1"), ".main.tex.kestrova-tmp-3fa9c1");
    const std::vector<std::pair<std::string, bool>> cases = {
        {".main.tex.kestrova-tmp-3fa9c1", true}, {".annotations.json.kestrova-tmp-000000", true},
        {".x.kestrova-tmp-abcdef", true},        {"main.tex.kestrova-tmp-3fa9c1", false},
        {".main.tex.kestrova-tmp-3fa9c", false}, {".main.tex.kestrova-tmp-3fa9c1x", false},
        {".main.tex.kestrova-tmp-3FA9C1", false}, {".kestrova-tmp-3fa9c1", false},
        {"main.tex.tmp_3fa9c1", false},          {".main.tex", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(state::is_write_temporary(name), expected) << name;
}

// A file read again whole, into room that is used again, and checked
// against bytes in hand without reading it into memory.
TEST(read_file_into, reads_the_file_as_it_is_and_file_holds_tells_it_apart) {
    TempDir tmp;
    std::string big(200000, 'x');
    // Varies every 997th byte, for example offset 997 becomes "j" (997 % 26 is 9), so that blocks
    // read twice or out of order don't pass for the right content.
    for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
    const auto file = tmp / "f.bin";
    test_support::write_file(file, big);

    // The buffer has to shrink from 300000 to 200000 bytes; a reader that only overwrote its front
    // would leave a tail of "y".
    std::string room(300000, 'y');  // longer than the file, and filled
    ASSERT_TRUE(state::read_file_into(file, room).ok());
    // Compared inside EXPECT_TRUE so that a failure doesn't print both 200000-byte strings.
    EXPECT_TRUE(room == big);
    test_support::write_file(file, "short");
    ASSERT_TRUE(state::read_file_into(file, room).ok());
    EXPECT_EQ(room, "short");
    EXPECT_FALSE(state::read_file_into(tmp / "missing", room).ok());
    // A failed read empties the buffer, so the caller can't mistake the previous file's bytes for
    // this one's.
    EXPECT_EQ(room, "");

    test_support::write_file(file, big);
    struct Case {
        const char* name;
        std::string bytes;
        bool holds;
    };
    // One byte is changed at either end with the length kept, so a size check alone can't tell
    // these from the file.
    std::string last_changed = big, first_changed = big;
    last_changed.back() = '!';
    first_changed.front() = '!';
    const std::vector<Case> cases = {
        {"the same", big, true},
        {"the last byte differs", last_changed, false},
        {"the first byte differs", first_changed, false},
        {"shorter", big.substr(0, big.size() - 1), false},
        {"longer", big + "z", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(state::file_holds(file, c.bytes), c.holds) << c.name;
    // A missing file and a folder hold nothing, not even the empty string: no match is reported
    // unless there is a file to read.
    EXPECT_FALSE(state::file_holds(tmp / "missing", ""));
    EXPECT_FALSE(state::file_holds(tmp.path(), ""));  // a folder

    // A pipe in the file's place, with no one writing, hangs neither: it
    // reads as nothing.
    const auto pipe = tmp / "pipe";
    // An ordinary blocking open of a FIFO for reading waits until a writer comes, so both readers
    // have to avoid that wait.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto reading = std::async(std::launch::async, [&] {
        const auto piped = state::read_file(pipe);
        return (!piped.ok() || piped.value().empty()) && !state::file_holds(pipe, "x");
    });
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(reading.get());
}

TEST(read_json_file, counts_every_failure_as_missing) {
    TempDir tmp;
    // 1e400 doesn't fit a double. Nesting of 128 is accepted and 200000 is refused, while brackets
    // inside a string add no depth. The explicit length 10 in the last two cases carries the NUL
    // and what follows it into the file.
    const std::vector<std::pair<std::string, bool>> cases = {
        {" {\"a\": 1}\n\t", true}, {"[1, 2]", true},     {"", false},
        {"{\"a\": 1} x", false},   {"{\"a\": ", false},  {"\"\xff\"", false},
        // Outside input that would overflow the stack or throw must count as missing too.
        {"[1e400]", false},
        {std::string(128, '[') + std::string(128, ']'), true},
        {std::string(200000, '[') + std::string(200000, ']'), false},
        {"[\"" + std::string(300, '[') + "\"]", true},
        // A document is one JSON text: a NUL byte does not end it.
        {std::string("{\"a\": 1}\0{", 10), false},
        {std::string("{\"a\": \"\0\"}", 10), false},
    };
    for (const auto& [bytes, ok] : cases) {
        test_support::write_file(tmp / "d.json", bytes);
        // Only the first 40 bytes are shown, as one case is 400000 bytes long.
        EXPECT_EQ(state::read_json_file(tmp / "d.json").has_value(), ok) << bytes.substr(0, 40);
    }
    EXPECT_FALSE(state::read_json_file(tmp / "missing.json"));
    EXPECT_FALSE(state::read_json_file(tmp.path()));  // a folder
}

TEST(parse_json_reporting, says_why_a_text_is_refused) {
    struct Case {
        std::string text;
        std::string error;  // "" for a value
    };
    const std::vector<Case> cases = {
        {"{\"a\": [1, 2]}", ""},
        {"nope", "parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'no'"},
        {"1e400", "number overflow parsing '1e400'"},
        {"[1] [2]", "parse error at line 1, column 5: syntax error while parsing value - unexpected '['; expected end of input"},
        {std::string(129, '['), "recursion limit exceeded at line 1, column 129"},
        {"[\n" + std::string(128, '['), "recursion limit exceeded at line 2, column 128"},
        // whole texts, which the quick reader takes up to the limit and no further
        {std::string(128, '[') + std::string(128, ']'), ""},
        {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at line 1, column 129"},
        {"{\"a\":" + std::string(128, '[') + std::string(128, ']') + "}", "recursion limit exceeded at line 1, column 133"},
        {std::string("[1]\0[2]", 7), "NUL byte at line 1, column 4"},
        {std::string("{\n\"a\": \"\0\"}", 11), "NUL byte at line 2, column 7"},
    };
    for (const auto& c : cases) {
        const auto parsed = common::parse_json_reporting(c.text);
        EXPECT_EQ(parsed.ok() ? std::string() : parsed.message(), c.error) << c.text.substr(0, 40);
        // parse_json must accept exactly the texts of this table that the reporting parser
        // accepts.
        EXPECT_EQ(parsed.ok(), state::parse_json(c.text).has_value()) << c.text.substr(0, 40);
    }
}

// Adds one to "n" of the document, the way every tool rewrites a document.
void increment(state::AppState& app, const fs::path& doc) {
    // The lock covers both the read and the write. If it were released in between, two writers
    // could both read 7 and both store 8, losing an update.
    std::lock_guard lock(app.files_lock);
    // The first writer finds no file and starts from an empty object, so n goes from 0 to 1.
    auto d = state::read_json_file(doc).value_or(json::object());
    d["n"] = d.value("n", 0) + 1;
    ASSERT_TRUE(state::write_json_atomic(doc, d).ok());
}

TEST(files_lock, keeps_every_update_of_two_processes_sharing_a_data_folder) {
    TempDir tmp;
    const auto data = tmp / "data";
    const auto doc = data / "counter.json";
    constexpr int kRounds = 300;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        // Forks before this process starts its own threads or AppState. A child gets only the
        // calling thread, and a lock held by another thread at that moment would stay locked in
        // it.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit: returning would run the destructor of its copy of
        // tmp and carry on with the remaining tests.
        if (pid == 0) {
            // Each process has its own AppState, as the window and an
            // agent's MCP server do.
            auto app = state::AppState::create(data, std::nullopt);
            for (int i = 0; i < kRounds; ++i) increment(*app, doc);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // Threads of this process join in through a third AppState.
    auto app = state::AppState::create(data, std::nullopt);
    std::vector<std::thread> threads;
    // Both threads share one AppState, so the lock has to keep out threads of the same process as
    // well as other processes.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) increment(*app, doc);
        });
    for (auto& t : threads) t.join();
    // Waits for the children before the total is read, and checks their exit so that a crashed
    // child is not taken for a lost update.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Two processes and two threads make four writers of 300 rounds each, so the counter must
    // reach 1200; a lower number means an update was overwritten.
    EXPECT_EQ(state::read_json_file(doc).value()["n"], 4 * kRounds);
}

}  // namespace
