#include <fstream>
#include <sstream>

#include "ai/ai.h"
#include "self_test/checks.h"

namespace self_test {

namespace {

std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// A short prompt travels as the argument; a long one goes whole into
// "prompt.md" and the argument only points at it, as the command line of
// some systems is short.
void check_agy_prompt_spill(Context& ctx) {
    const auto prompt_tmp = ctx.root / "prompt_spill_test";
    const auto prompt_file = prompt_tmp / "prompt.md";

    const auto short_prompt = ai::prompt_arg_or_file(prompt_tmp, "hello world");
    require(short_prompt.ok(), "short prompt: " + (short_prompt.ok() ? std::string() : short_prompt.message()));
    require_eq(json(short_prompt.value()), json("hello world"));
    SELF_TEST_ASSERT(!fs::exists(prompt_file));

    std::string long_prompt;
    for (int i = 0; i < 9000; ++i) long_prompt += "测试长上下文";
    const auto spilled = ai::prompt_arg_or_file(prompt_tmp, long_prompt);
    require(spilled.ok(), "long prompt: " + (spilled.ok() ? std::string() : spilled.message()));
    SELF_TEST_ASSERT(spilled.value().size() < 500);
    SELF_TEST_ASSERT(spilled.value().find(".vlx_ai_tmp/prompt.md") != std::string::npos);

    const auto written = read_whole(prompt_file);
    require(written.has_value(), "read " + prompt_file.string());
    require(*written == long_prompt, "prompt.md holds the long prompt byte for byte");
}

}  // namespace self_test
