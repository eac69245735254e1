#pragma once
// A value or an error, in the manner of std::expected. Failures travel as
// values so that no library exception crosses a module boundary.

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace common {

/// A failure: a message, an optional machine-readable code (0 when unused)
/// and optional data for callers that answer more than the message (null
/// when there is none; a tool answer puts it into "structuredContent").
struct Error {
    std::string message;
    int code = 0;
    nlohmann::json data = nullptr;
};

/// An Error carrying data beside its message.
inline Error error_with_data(std::string message, nlohmann::json data) {
    return Error{std::move(message), 0, std::move(data)};
}

/// A Result read on the side it does not hold: the value of a failure or the
/// error of a success. Always a bug in the caller, which should have asked
/// ok() first; the text names the failure that went unchecked.
class UncheckedResult : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

namespace detail {
template <class E>
[[noreturn]] void throw_unchecked(const E& error) {
    if constexpr (requires { error.message; })
        throw UncheckedResult("the value of a failed result was read; its error: " + std::string(error.message));
    else
        throw UncheckedResult("the value of a failed result was read");
}
[[noreturn]] inline void throw_unchecked_success() {
    throw UncheckedResult("the error of a successful result was read");
}
}  // namespace detail

/// Holds either a T or an error, an Error unless the caller needs a typed
/// failure of its own (E).
template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : m_data(std::in_place_index<1>, std::move(error)) {}

    static Result failure(std::string message, int code = 0) { return Result(Error{std::move(message), code}); }

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return *checked_value(); }
    const T& value() const& { return *checked_value(); }
    T&& value() && { return std::move(*checked_value()); }
    T release_value() { return std::move(*checked_value()); }

    const E& error() const { return *checked_error(); }
    E&& release_error() { return std::move(*checked_error()); }
    const std::string& message() const { return checked_error()->message; }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    T* checked_value() {
        if (auto* v = std::get_if<0>(&m_data)) return v;
        detail::throw_unchecked(*std::get_if<1>(&m_data));
    }
    const T* checked_value() const { return const_cast<Result*>(this)->checked_value(); }
    E* checked_error() {
        if (auto* e = std::get_if<1>(&m_data)) return e;
        detail::throw_unchecked_success();
    }
    const E* checked_error() const { return const_cast<Result*>(this)->checked_error(); }

    std::variant<T, E> m_data;
};

/// Success without a value, or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : m_error(std::move(error)), m_failed(true) {}

    static Result failure(std::string message, int code = 0) { return Result(Error{std::move(message), code}); }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const E& error() const { return m_error; }
    E&& release_error() { return std::move(m_error); }
    const std::string& message() const { return m_error.message; }

private:
    E m_error{};
    bool m_failed = false;
};

using Status = Result<void>;

}  // namespace common

// Unwraps a Result or returns its error from the enclosing function, which must
// itself return a Result. Uses a GNU statement expression (GCC and Clang).
#define TRY(expr)                                                        \
    ({                                                                   \
        auto _try_result = (expr);                                       \
        if (!_try_result.ok()) return ::common::Error(_try_result.release_error()); \
        std::move(_try_result).value();                                  \
    })

// For Result<void> expressions.
#define TRY_STATUS(expr)                                                 \
    do {                                                                 \
        auto _try_status = (expr);                                       \
        if (!_try_status.ok()) return ::common::Error(_try_status.release_error()); \
    } while (0)
