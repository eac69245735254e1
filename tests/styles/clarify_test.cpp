/*
 * Checks how a free-form reply is read: strip_markdown_fence unwraps a fenced text, and
 * parse_clarify_questions turns a reply into an intro and a list of questions. The parser first
 * looks for a JSON object with usable questions, even inside other text, and otherwise reads the
 * lines as a list. Both tests are tables, and each row fixes one limit or fallback.
 */
#include <gtest/gtest.h>

#include "styles/styles.h"

namespace {

using nlohmann::json;

// The default intro of the JSON reading; kListIntro is that of the list reading. Both are compared
// word for word.
const std::string kJsonIntro =
    "为了把你的想法打磨得更清晰可执行，请确认或补充以下细节（可点击快捷项或自由填写，不相关的可留空）：";
const std::string kListIntro = "请针对以下问题补充你的偏好细节（可留空不填）：";

TEST(strip_markdown_fence, removes_only_a_fence_around_the_whole_text) {
    // Only a bare, "md" or "markdown" fence is unwrapped, in any letter case shown here, and the
    // rest of the text is merely trimmed. The opening and closing marks must match: four backticks
    // are not closed by three. With two fences in a row, the first does not enclose the whole
    // text, so nothing is removed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"```markdown\n# Clean Title\n- Rule 1\n```", "# Clean Title\n- Rule 1"},
        {"  ```MD\nbody\n```  \n", "body"},
        {"```\nbody\n```", "body"},
        {"```json\n{}\n```", "```json\n{}\n```"},
        {"```md\nbody\n```\nAnd a sentence after.", "```md\nbody\n```\nAnd a sentence after."},
        {"````\nbody\n```", "````\nbody\n```"},
        {"```", "```"},
        {"```md\n```", ""},
        {"```\na\n```\n```\nb\n```", "```\na\n```\n```\nb\n```"},
        {"  no fence \n", "no fence"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(styles::strip_markdown_fence(text), expected) << text;
}

TEST(parse_clarify_questions, reads_json_where_there_is_a_usable_object_and_list_lines_otherwise) {
    const std::string fenced =
        "```json\n        "
        R"({"intro":"核心脉络清晰","questions":[{"question":"是否覆盖所有引理？","why":"明确范围","options":["仅主定理","包含引理"]}]})"
        "\n        ```";
    const json seven = {{"questions", {"q1", "q2", "q3", "q4", "q5", "q6", "q7"}}};
    // The seventh element is usable but lies beyond the six that are examined, so this object
    // counts as having no questions.
    const json unusable = {{"questions", {"", 1, 2, json::object(), "  ", 3, "seventh"}}};
    struct Case {
        const char* what;
        std::string text;
        json expected;
    };
    auto q = [](std::string question, std::string why = "", json options = json::array()) {
        return json{{"question", question}, {"why", why}, {"options", options}};
    };
    // Limits count differently: unusable questions use up the six places, but blank or non-text
    // options do not use up the four, so "a", "b", "c" and "d" are all kept. In the list reading,
    // text before the first item becomes the intro, and a line such as "2.5 ignored" between items
    // is dropped. Without any item, the text serves as both question and intro.
    const std::vector<Case> cases = {
        {"a json fence with indented closing line", fenced,
         {{"intro", "核心脉络清晰"}, {"questions", {q("是否覆盖所有引理？", "明确范围", {"仅主定理", "包含引理"})}}}},
        {"a numbered list", "请确认：\n1. 定义前铺垫篇幅？\n2. 证明路线图位置？",
         {{"intro", "请确认："}, {"questions", {q("定义前铺垫篇幅？"), q("证明路线图位置？")}}}},
        {"only the first six elements are examined", seven.dump(),
         {{"intro", kJsonIntro}, {"questions", {q("q1"), q("q2"), q("q3"), q("q4"), q("q5"), q("q6")}}}},
        {"six unusable elements fall back to the list reading", unusable.dump(),
         {{"intro", unusable.dump()}, {"questions", {q(unusable.dump())}}}},
        {"at most four non-empty options", R"({"questions":[{"question":"Q","options":["a"," ","b","c",7,"d","e"]}]})",
         {{"intro", kJsonIntro}, {"questions", {q("Q", "", {"a", "b", "c", "d"})}}}},
        {"q and hint stand for question and why", R"({"intro":" I ","questions":[{"q":" Q ","hint":" H "}]})",
         {{"intro", "I"}, {"questions", {q("Q", "H")}}}},
        {"question wins over q", R"({"questions":[{"question":"A","q":"B"}]})",
         {{"intro", kJsonIntro}, {"questions", {q("A")}}}},
        {"summary stands for intro", R"({"summary":"S","questions":["Q"]})", {{"intro", "S"}, {"questions", {q("Q")}}}},
        {"an intro that is not a text does not fall back to summary",
         R"({"intro":5,"summary":"S","questions":["Q"]})", {{"intro", kJsonIntro}, {"questions", {q("Q")}}}},
        {"an empty intro stays empty", R"(Sure! {"intro":"","questions":["Q"]} Hope it helps)",
         {{"intro", ""}, {"questions", {q("Q")}}}},
        {"five kinds of list lines", "- a\n* b\n3) c\n4、d\n5. e",
         {{"intro", kListIntro}, {"questions", {q("a"), q("b"), q("c"), q("d"), q("e")}}}},
        {"a decimal number is not an item", "3.14 is pi\n1. first\n2.5 ignored\n2. second",
         {{"intro", "3.14 is pi"}, {"questions", {q("first"), q("second")}}}},
        {"one sentence is the question and the intro", "Please say more.",
         {{"intro", "Please say more."}, {"questions", {q("Please say more.")}}}},
        {"a blank reply", " \n\t", {{"intro", kListIntro}, {"questions", json::array()}}},
    };
    // Compared as JSON objects, so the order of keys does not matter. `what` names the row, as the
    // texts are long.
    for (const auto& c : cases) EXPECT_EQ(json(styles::parse_clarify_questions(c.text)), c.expected) << c.what;
}

}  // namespace
