#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace tavelo {

// Stored or received JSON that does not describe a valid record: a required key
// missing or null, a value of the wrong type, or text that is not JSON at all.
class JsonDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Typed reads of one key of a JSON object, by the rules all our records share:
// a missing or null key is absent; integers must have no fraction; booleans
// must be JSON booleans; reals accept any finite number. A wrong type throws.
namespace jsoncoding {

const nlohmann::json& requireObject(const nlohmann::json& value, std::string_view what);

std::optional<std::string> optionalString(const nlohmann::json& object, const char* key);
std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, const char* key);
std::optional<double> optionalReal(const nlohmann::json& object, const char* key);
std::optional<bool> optionalBool(const nlohmann::json& object, const char* key);

std::string requiredString(const nlohmann::json& object, const char* key);
std::int64_t requiredInteger(const nlohmann::json& object, const char* key);
bool requiredBool(const nlohmann::json& object, const char* key);

// Parses text as JSON; throws JsonDecodingError when it is not.
nlohmann::json parse(std::string_view text);

// The text as a JSON string value. Ill-formed UTF-8 (say, from a catalog
// column) becomes U+FFFD, so that dumping the JSON never throws.
nlohmann::json text(const std::string& value);

// Writes the key only when the value is present.
template <class T>
void putIfPresent(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (!value) return;
    if constexpr (std::is_same_v<T, std::string>)
        object[key] = text(*value);
    else
        object[key] = *value;
}

}  // namespace jsoncoding

}  // namespace tavelo
