#pragma once
// What the self-test checks share: the throw-away workspace, the state, the
// tool-call helper and strict conditions. A check is one function in its own
// file, listed once in the table of checks.cpp.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <source_location>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/result.h"
#include "state/app_state.h"

namespace self_test {

namespace fs = std::filesystem;
using json = nlohmann::json;

/// The values fixed by the harness before the first check runs.
struct Context {
    fs::path root;  // canonical temporary root
    fs::path data;  // root/data: the data folder of every AppState made here
    fs::path proj;  // root/proj: the test project
    fs::path pdf_path;
    fs::path tex_path;
    std::string pdf_text;  // state::path_to_string(pdf_path)
    state::AppStatePtr state;
};

/// A check that words its own line: it gives the title to print after
/// "[PASS] ", or none when it found nothing to check and prints nothing.
using TitledCheck = std::optional<std::string> (*)(Context&);

/// One check: its title (printed after "[PASS] ") and its body, which
/// throws CheckFailed through the conditions below. A check with
/// `run_titled` runs that instead and prints the title it gives.
struct SelfTestCheck {
    const char* title;
    void (*run)(Context&);
    TitledCheck run_titled = nullptr;
};

/// A condition that did not hold: the message and where it was written.
class CheckFailed : public std::runtime_error {
public:
    CheckFailed(std::string message, std::source_location where)
        : std::runtime_error(std::move(message)), m_where(where) {}
    const std::source_location& where() const { return m_where; }

private:
    std::source_location m_where;
};

/// Calls a tool through the dispatcher on the context's state.
json call_tool(Context& ctx, std::string_view name, const json& args);

/// The answer's "structuredContent", or null.
const json& sc(const json& answer);

/// The member of an object, or null for a missing key or a non-object.
const json& member(const json& value, std::string_view key);

/// Exact JSON equality: numbers must agree in kind (an integer never
/// equals a float), texts byte for byte, arrays and objects element-wise.
bool strict_equal(const json& a, const json& b);

/// Fails with `message` unless the condition holds.
void require(bool condition, std::string_view message,
             std::source_location where = std::source_location::current());

/// Fails with a statement of the equality and both values when they differ.
void require_eq(const json& left, const json& right, std::string_view text = {},
                std::source_location where = std::source_location::current());

/// The member as a non-negative integer; fails otherwise.
std::uint64_t require_uint(const json& value, std::string_view what,
                           std::source_location where = std::source_location::current());

/// The member as text; fails otherwise.
std::string require_text(const json& value, std::string_view what,
                         std::source_location where = std::source_location::current());

/// A condition without a message of its own: reports it as written.
#define SELF_TEST_ASSERT(cond) ::self_test::require(static_cast<bool>(cond), "assertion failed: " #cond)

/// The checks in the order they run.
std::span<const SelfTestCheck> all_checks();

}  // namespace self_test
