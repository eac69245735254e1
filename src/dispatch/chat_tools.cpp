/*
 * Settles which project a chat cut applies to, reads the loosely typed arguments, and leaves the
 * cut itself to the ai module.
 */
#include "dispatch/chat_tools.h"

#include "ai/ai.h"
#include "state/args.h"
#include "state/text.h"
#include "state/tool_result.h"

namespace chat_tools {

using json = nlohmann::json;

json truncate_ai_thread_from(state::AppState& app, const json& args) {
    const auto project = ai::resolve_chat_project(app, args);
    if (!project) return ai::no_project_chat_state(app);
    const auto thread_id = state::arg_string(args, "threadId");
    const auto message_id = state::trim(state::arg_string_or_empty(args, "messageId"));
    auto index = state::arg_strict_int(args, "messageIndex");
    // A negative index counts as not given: -1 acts like a missing messageIndex, while 0 is passed
    // on.
    if (index && *index < 0) index.reset();
    const auto outcome = ai::truncate_chat_thread(app, *project, thread_id, message_id, index);
    return state::structured(outcome);
}

}  // namespace chat_tools
