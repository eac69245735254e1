#pragma once
// Binds a tool handler to the table. Handlers take what they need of the
// call (the shared state, its owning pointer, the arguments, or nothing) and
// return their answer, or a common::Result of it when they can fail. The
// binding turns a failure into the answer shape the tool's contract fixes, so
// no handler builds an error envelope by hand.

#include <nlohmann/json.hpp>

#include <type_traits>

#include "common/result.h"
#include "dispatch/dispatch.h"
#include "state/tool_result.h"

namespace dispatch {

/// How a tool reports a failure.
enum class Answer {
    /// {"content": [...], "isError": true, "structuredContent": {... "error"}}
    Envelope,
    /// {"isError": true, "structuredContent": {"error": ..., ...}}
    Structured,
};

namespace detail {

template <auto F>
decltype(auto) invoke(const ToolCall& c) {
    using Fn = decltype(F);
    if constexpr (std::is_invocable_v<Fn, const state::AppStatePtr&, const nlohmann::json&>)
        return F(c.app, c.args);
    else if constexpr (std::is_invocable_v<Fn, state::AppState&, const nlohmann::json&>)
        return F(*c.app, c.args);
    else if constexpr (std::is_invocable_v<Fn, const nlohmann::json&>)
        return F(c.args);
    else if constexpr (std::is_invocable_v<Fn, const state::AppStatePtr&>)
        return F(c.app);
    else if constexpr (std::is_invocable_v<Fn, state::AppState&>)
        return F(*c.app);
    else
        return F();
}

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<common::Result<T>> : std::true_type {};

}  // namespace detail

/// The answer of a failed tool, in the tool's own shape.
inline nlohmann::json failure_answer(Answer shape, common::Error error) {
    if (shape == Answer::Envelope) {
        if (error.data.is_null()) return state::tool_error(error.message);
        return state::tool_error(error.message, std::move(error.data));
    }
    return state::structured_error(error.message,
                                   error.data.is_object() ? std::move(error.data) : nlohmann::json::object());
}

/// A table entry's handler for F answering in the given shape.
template <Answer Shape, auto F>
nlohmann::json bound(const ToolCall& c) {
    using R = std::decay_t<decltype(detail::invoke<F>(c))>;
    if constexpr (detail::is_result<R>::value) {
        auto r = detail::invoke<F>(c);
        if (r.ok()) return std::move(r).value();
        return failure_answer(Shape, r.release_error());
    } else {
        return detail::invoke<F>(c);
    }
}

/// Shorthands for the two shapes.
template <auto F>
constexpr ToolHandler envelope = &bound<Answer::Envelope, F>;
template <auto F>
constexpr ToolHandler structured = &bound<Answer::Structured, F>;

}  // namespace dispatch
