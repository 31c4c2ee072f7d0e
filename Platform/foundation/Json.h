#pragma once

#include "Platform/foundation/Value.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::foundation {

// JSON over nlohmann-json. Integers and doubles stay apart: an integer is
// written without a fraction and reads back as an integer; a double always
// carries a fraction or exponent ("2.0") and reads back as a double. Objects
// keep their keys sorted, so the same content always gives the same bytes.

inline constexpr std::size_t kDefaultJsonByteLimit = 16 * 1024 * 1024;
inline constexpr int kDefaultJsonDepthLimit = 256;

// Never throws: text that is not JSON, longer than maxBytes or nested deeper than
// maxDepth gives nothing.
std::optional<nlohmann::json> parseJson(std::string_view text, std::size_t maxBytes = kDefaultJsonByteLimit,
                                        int maxDepth = kDefaultJsonDepthLimit);
// Whether parseJson with these limits takes the text's size and nesting, so a
// writer can refuse what its reader would (whether it is JSON is not checked).
bool withinJsonLimits(std::string_view text, std::size_t maxBytes = kDefaultJsonByteLimit,
                      int maxDepth = kDefaultJsonDepthLimit);

// Compact (indent < 0) or indented text, keys in sorted order. Never throws:
// invalid UTF-8 in strings is replaced by U+FFFD.
std::string dumpJson(const nlohmann::json& json, int indent = -1);

// Typed reads. A boolean is never a number and a number never a boolean.
std::optional<bool> jsonBool(const nlohmann::json& json);
// An integer, or a double without fraction that fits in 64 bits.
std::optional<std::int64_t> jsonInteger(const nlohmann::json& json);
// Any number.
std::optional<double> jsonReal(const nlohmann::json& json);
std::optional<std::string> jsonString(const nlohmann::json& json);
// The same reads of an object's member; nothing when it is missing (or the
// value is not an object).
std::optional<std::string> jsonStringAt(const nlohmann::json& object, const char* key);
std::optional<double> jsonRealAt(const nlohmann::json& object, const char* key);

// Values as JSON. Booleans, integers, finite doubles, texts and arrays map to
// their JSON forms and dictionaries to objects. Kinds JSON lacks carry a type
// tag: bytes as {"$type":"data","base64":"..."}, non-finite doubles as
// {"$type":"double","value":"nan"|"inf"|"-inf"}, and a dictionary that itself
// has a "$type" key as {"$type":"dictionary","value":{...}}.
nlohmann::json valueToJson(const Value& value);
// Nothing when the JSON holds something no Value can be (an unknown tag, bad
// Base64, an unsigned integer beyond the 64-bit signed range, null).
std::optional<Value> valueFromJson(const nlohmann::json& json);

std::string encodeValue(const Value& value, int indent = -1);
std::optional<Value> decodeValue(std::string_view text, std::size_t maxBytes = kDefaultJsonByteLimit);

}  // namespace tavelo::foundation
