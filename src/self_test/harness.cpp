/*
 * Implements the tool call, the JSON lookups and the conditions that the checks are written with.
 * Lookups answer null instead of failing, so they can be nested freely, and the condition at the
 * end of the chain reports what was missing by throwing CheckFailed. That exception carries the
 * caller's source location to the loop that runs the checks.
 */
#include "self_test/harness.h"

#include <cstdio>

#include "dispatch/dispatch.h"
#include "state/state.h"

namespace self_test {
namespace {

const json& null_json() {
    // Static, because member() hands out references to it that must outlive the call.
    static const json n = nullptr;
    return n;
}

bool is_integer(const json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

}  // namespace

json call_tool(Context& ctx, std::string_view name, const json& args) { return dispatch_tool_call(ctx.state, name, args); }

// The result refers into value. When value is a temporary answer, use or copy the member within
// the same statement.
const json& member(const json& value, std::string_view key) {
    if (!value.is_object()) return null_json();
    const auto it = value.find(key);
    return it == value.end() ? null_json() : *it;
}

const json& sc(const json& answer) { return member(answer, "structuredContent"); }

bool strict_equal(const json& a, const json& b) {
    // A literal 2 is stored as signed and a parsed 2 as unsigned, so integers are compared by
    // value before the types are.
    if (is_integer(a) && is_integer(b)) {
        // nlohmann's is_number_integer() is also true for unsigned values. Excluding those keeps a
        // number above the int64 range from being read as negative.
        const bool an = a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
        const bool bn = b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
        if (an || bn) return an && bn && a.get<std::int64_t>() == b.get<std::int64_t>();
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    // From here on 1 and 1.0 differ, as one is an integer and the other a float.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case json::value_t::array:
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!strict_equal(a[i], b[i])) return false;
        return true;
    case json::value_t::object:
        // With equal sizes, finding each key of a in b is enough to prove that the key sets match.
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !strict_equal(it.value(), *other)) return false;
        }
        return true;
    default:
        return a == b;
    }
}

void require(bool condition, std::string_view message, std::source_location where) {
    if (condition) return;
    throw CheckFailed(std::string(message), where);
}

void require_eq(const json& left, const json& right, std::string_view text, std::source_location where) {
    if (strict_equal(left, right)) return;
    std::string msg = text.empty() ? "assertion `left == right` failed" : "assertion `left == right` failed: " + std::string(text);
    msg += "\n  left: " + state::dump_compact(left) + "\n right: " + state::dump_compact(right);
    throw CheckFailed(std::move(msg), where);
}

std::uint64_t require_uint(const json& value, std::string_view what, std::source_location where) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    throw CheckFailed("expected a non-negative integer for " + std::string(what) + ", got " + state::dump_compact(value), where);
}

std::string require_text(const json& value, std::string_view what, std::source_location where) {
    if (value.is_string()) return value.get<std::string>();
    throw CheckFailed("expected a text for " + std::string(what) + ", got " + state::dump_compact(value), where);
}

}  // namespace self_test
