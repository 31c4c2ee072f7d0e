/*
 * Reads typed values out of JSON objects and prepares text for writing into them. Each optional
 * reader looks its key up through present, then checks the type, and throws JsonDecodingError on a
 * mismatch; the required readers call the optional ones and turn an absent value into an error as
 * well. No state is kept between calls.
 */
#include "Tavelo/model/JsonCoding.h"

#include <unicode/utf8.h>

#include <climits>
#include <cmath>
#include <limits>

namespace tavelo::jsoncoding {

namespace {

// Folds a missing key and an explicit null into one null pointer, so the readers need a single
// test. The pointer refers into the object and is good only while that stays alive and unchanged.
const nlohmann::json* present(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw JsonDecodingError(std::string("value for key \"") + key + "\" is not " + expected);
}

[[noreturn]] void missing(const char* key) { throw JsonDecodingError(std::string("missing key \"") + key + "\""); }

// The library keeps signed, unsigned and floating numbers apart, and is_number_integer is true for
// unsigned ones too, hence the extra test in the first branch.
std::int64_t toInteger(const nlohmann::json& value, const char* key) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // 9223372036854775808 fits the unsigned type but not the signed one; without this check
        // the cast would turn it negative.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) wrongType(key, "a 64-bit integer");
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        // A real without a fraction is still an integer (5.0 reads as 5).
        const double d = value.get<double>();
        // The upper bound is exclusive because 2^63 is exact as a double yet one past the largest
        // int64; casting it would be undefined. 5.5 fails the trunc test and is refused.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
    }
    wrongType(key, "an integer");
}

}  // namespace

// Returns its own argument so the check can wrap an expression; the caller keeps the value alive.
const nlohmann::json& requireObject(const nlohmann::json& value, std::string_view what) {
    if (!value.is_object()) throw JsonDecodingError(std::string(what) + " is not a JSON object");
    return value;
}

std::optional<std::string> optionalString(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = present(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) wrongType(key, "a string");
    return value->get<std::string>();
}

std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = present(object, key);
    if (!value) return std::nullopt;
    return toInteger(*value, key);
}

std::optional<double> optionalReal(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = present(object, key);
    if (!value) return std::nullopt;
    if (!value->is_number()) wrongType(key, "a number");
    // An overflowing literal ("1e999") parses as infinity, which no writer can
    // write back; refuse it like any other unrepresentable number.
    const double d = value->get<double>();
    if (!std::isfinite(d)) wrongType(key, "a finite number");
    return d;
}

std::optional<bool> optionalBool(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = present(object, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) wrongType(key, "a boolean");
    return value->get<bool>();
}

std::string requiredString(const nlohmann::json& object, const char* key) {
    auto value = optionalString(object, key);
    if (!value) missing(key);
    return std::move(*value);
}

std::int64_t requiredInteger(const nlohmann::json& object, const char* key) {
    auto value = optionalInteger(object, key);
    if (!value) missing(key);
    return *value;
}

bool requiredBool(const nlohmann::json& object, const char* key) {
    auto value = optionalBool(object, key);
    if (!value) missing(key);
    return *value;
}

nlohmann::json text(const std::string& value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
    // U8_NEXT works with 32-bit signed indexes, so text too long for them is written as an empty
    // string.
    if (value.size() > static_cast<std::size_t>(INT32_MAX)) return nlohmann::json(std::string());
    const auto length = static_cast<int32_t>(value.size());
    std::string out;
    bool replaced = false;
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        // Moves i past one character or one ill-formed sequence, and sets c negative for the
        // latter.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            // The copy starts at the first bad sequence, so well-formed text is never rebuilt. For
            // the bytes 'a', FF, 'b', out takes "a" here, then U+FFFD, then "b" on the next pass.
            if (!replaced) out.assign(value, 0, static_cast<std::size_t>(start));
            replaced = true;
            out += "\xEF\xBF\xBD";
        } else if (replaced) {
            out.append(value, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        }
    }
    return nlohmann::json(replaced ? std::move(out) : value);
}

nlohmann::json parse(std::string_view text) {
    // With exceptions off, a syntax error gives a discarded value, which becomes the same error
    // type the readers throw.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) throw JsonDecodingError("not valid JSON");
    return value;
}

}  // namespace tavelo::jsoncoding
