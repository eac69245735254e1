/*
 * Reads single members from a JSON value of unknown shape. The typed readers go through one lookup
 * that folds a non-object, a missing key and null into a null pointer, then check the type before
 * they convert. Pointers handed out point into the caller's JSON and last no longer than it does.
 */
#include "state/args.h"

#include <cmath>

namespace state {

using json = nlohmann::json;

const json* arg(const json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(key);
    if (it == args.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> arg_string(const json& args, std::string_view key) {
    const auto* v = arg(args, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::string arg_string_or_empty(const json& args, std::string_view key) {
    return arg_string(args, key).value_or(std::string());
}

std::optional<bool> arg_bool(const json& args, std::string_view key) {
    const auto* v = arg(args, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::int64_t> arg_int(const json& args, std::string_view key) {
    const auto* v = arg(args, key);
    if (!v) return std::nullopt;
    // Unsigned comes first because the library counts unsigned values as integers too, and 2^63
    // read as signed would turn negative; here it is held at INT64_MAX.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return INT64_MAX;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // 3.0 gives 3, while 2.5 counts as absent. The bound lies just under 2^63, about 9.223e18,
        // so the cast cannot overflow.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::int64_t> arg_strict_int(const json& args, std::string_view key) {
    const auto* v = arg(args, key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
    }
    return v->get<std::int64_t>();
}

std::optional<double> arg_number(const json& args, std::string_view key) {
    const auto* v = arg(args, key);
    // Integers pass as well, so 7 gives 7.0; beyond 2^53 they may be rounded.
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

const json* arg_array(const json& args, std::string_view key) {
    const auto* v = arg(args, key);
    return v && v->is_array() ? v : nullptr;
}

const json* arg_object(const json& args, std::string_view key) {
    const auto* v = arg(args, key);
    return v && v->is_object() ? v : nullptr;
}

}  // namespace state
