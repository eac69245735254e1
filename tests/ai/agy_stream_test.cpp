// The agy stream reader reads its common lines without the JSON library;
// each line must give what the library's reading of it gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/engines/stream_readers.h"

namespace {

// The same line with a number member added: a line the quick reader
// refuses, so the JSON library reads it, and that means the same event.
std::string read_by_library(const std::string& line) {
    // "{}" has no member for the comma to follow, and a line that does not end in a brace, such as
    // the trailing text case, is not a bare object. These are returned unchanged, so both readings
    // get the same line.
    if (line.size() < 3 || line.front() != '{' || line.back() != '}') return line;
    // Swaps the closing brace for the new member and a brace: {"a":1} becomes {"a":1,"pad":0}. The
    // member lands at the top level, so the step object inside stays as it was.
    return line.substr(0, line.size() - 1) + ",\"pad\":0}";
}

// Wraps members in a whole event line: "text_delta":"b" becomes
// {"event":"step_update","step_update":{"text_delta":"b"}}. Members are pasted in as raw JSON
// text, so a case can hold escapes or bytes that are not valid.
std::string step(const std::string& members) { return R"({"event":"step_update","step_update":{)" + members + "}}"; }

TEST(AgyStreamReader, quick_reading_gives_the_librarys_events) {
    struct Case {
        const char* name;
        // All lines of a case go through one read call, so the expected values below are what has
        // built up after the last line.
        std::vector<std::string> lines;
        std::string reply, conversation, error;
    };
    // Most refused lines sit beside a good one, which shows that a bad line is skipped without
    // losing text from before it or stopping the lines after it. The long rows put the escape or
    // bad byte at least ten characters into the text. In the result event row "done" replaces the
    // piece "x", while a result that is not an object leaves "x" in place. A blank error does not
    // clear the earlier "boom".
    const std::vector<Case> cases = {
        {"text pieces", {step(R"("conversation_id":"c1","step_type":"agent_response","text_delta":"Hi ")"),
                         step(R"("text_delta":"there")")}, "Hi there", "c1", ""},
        {"escapes", {step(R"("text_delta":"a\"b\\c\/d\n\te\r\b\f")")}, "a\"b\\c/d\n\te\r\b\f", "", ""},
        {"unicode escapes", {step(R"("text_delta":"caf\u00e9 \ud83d\ude00")")}, "caf\xc3\xa9 \xf0\x9f\x98\x80", "", ""},
        {"lone surrogate is refused", {step(R"("text_delta":"ok")"), step(R"("text_delta":"\ud800")")}, "ok", "", ""},
        {"raw UTF-8", {step("\"text_delta\":\"caf\xc3\xa9 \xe4\xb8\xad\"")}, "caf\xc3\xa9 \xe4\xb8\xad", "", ""},
        {"bad UTF-8 is refused", {step("\"text_delta\":\"a\xff\""), step(R"("text_delta":"b")")}, "b", "", ""},
        {"control byte is refused", {step("\"text_delta\":\"a\tb\""), step(R"("text_delta":"c")")}, "c", "", ""},
        {"long text with escapes", {step(R"("text_delta":"0123456789abcdef\n0123456789\"x")")}, "0123456789abcdef\n0123456789\"x", "", ""},
        {"long text with a control byte", {step(R"("text_delta":"ok")"), step("\"text_delta\":\"0123456789ab\tcdef0123\"")}, "ok", "", ""},
        {"long raw UTF-8", {step("\"text_delta\":\"0123456789 caf\xc3\xa9 0123456789\"")}, "0123456789 caf\xc3\xa9 0123456789", "", ""},
        {"long bad UTF-8", {step(R"("text_delta":"ok")"), step("\"text_delta\":\"0123456789\xff" "0123456789\"")}, "ok", "", ""},
        {"repeated member: the last", {step(R"("text_delta":"a","text_delta":"b")")}, "b", "", ""},
        {"repeated step object: the last", {R"({"event":"step_update","step_update":{"text_delta":"a"},"step_update":{"text_delta":"b"}})"}, "b", "", ""},
        {"step given as a string", {R"({"event":"step_update","step_update":"x"})"}, "", "", ""},
        {"another step type keeps no text", {step(R"("step_type":"tool_call","text_delta":"no")"), step(R"("step_type":"thinking")")}, "", "", ""},
        {"top-level error and conversation", {R"({"conversation_id":"c9","error":"  boom  "})", R"({"error":"   "})"}, "", "c9", "boom"},
        {"step conversation wins", {R"({"event":"step_update","conversation_id":"top","step_update":{"conversation_id":"inner"}})"}, "", "inner", ""},
        {"response outside a result", {step(R"("text_delta":"x")"), R"({"event":"other","response":"final"})"}, "final", "", ""},
        {"result event", {step(R"("text_delta":"x")"), R"({"event":"result","result":{"response":"done","conversation_id":"c2"}})"}, "done", "c2", ""},
        {"result given as a string", {step(R"("text_delta":"x")"), R"({"event":"result","result":"done","response":"no"})"}, "x", "", ""},
        {"spaces between tokens", {R"({ "event" : "step_update" , "step_update" : { "text_delta" : "s" } })"}, "s", "", ""},
        {"escaped member name", {R"({"event":"step_update","step_update":{"text\u005fdelta":"named"}})"}, "named", "", ""},
        {"trailing text is refused", {step(R"("text_delta":"a")"), step(R"("text_delta":"b")") + "x"}, "a", "", ""},
        {"nested deeper", {R"({"event":"step_update","step_update":{"text_delta":"a","meta":{"k":"v"}}})"}, "a", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same lines, each padded where possible, so that the second reading goes through the
        // JSON library.
        std::vector<std::string> slow;
        for (const auto& line : c.lines) slow.push_back(read_by_library(line));
        const auto quick = ai::detail::read_agy_lines(c.lines);
        const auto library = ai::detail::read_agy_lines(slow);
        // The literal values come first because comparing only the two readings would pass if both
        // were wrong in the same way. The comparison with the library below then holds even if a
        // table entry is changed.
        EXPECT_EQ(quick.reply, c.reply);
        EXPECT_EQ(quick.conversation_id, c.conversation);
        EXPECT_EQ(quick.error_message, c.error);
        EXPECT_EQ(quick.reply, library.reply);
        EXPECT_EQ(quick.conversation_id, library.conversation_id);
        EXPECT_EQ(quick.error_message, library.error_message);
    }
}

}  // namespace
