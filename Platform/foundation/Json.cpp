/*
 * Converts Value trees to JSON text and back with their kinds kept, on top of a few typed reads of
 * nlohmann::json. Writing goes from encodeValue through valueToJson to dumpJson; reading goes from
 * decodeValue through parseJson, which tests size and nesting before it parses, to valueFromJson.
 * What JSON cannot express travels as an object with a $type member, written by valueToJson and
 * undone by taggedFromJson. A failure anywhere in a tree makes the whole read give nothing, so no
 * partial Value comes out.
 */
#include "Platform/foundation/Json.h"

#include "Platform/foundation/Base64.h"

#include <cmath>
#include <limits>

namespace tavelo::foundation {

namespace {

constexpr const char* kTypeKey = "$type";

// nlohmann's writer recurses, so nesting is bounded before parsing.
bool nestingWithin(std::string_view text, int maxDepth) {
    // Counts open brackets without building anything and skips those inside strings: {"a":"[["}
    // has depth 1, while [[1]] with maxDepth 1 fails at the second bracket. Unbalanced text is not
    // caught here; the parser rejects it.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // An escaped quote does not end the string, and the second of two backslashes escapes
            // nothing after it.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > maxDepth) return false;
                break;
            case ']':
            case '}': --depth; break;
            default: break;
        }
    }
    return true;
}

}  // namespace

bool withinJsonLimits(std::string_view text, std::size_t maxBytes, int maxDepth) {
    return text.size() <= maxBytes && nestingWithin(text, maxDepth);
}

std::optional<nlohmann::json> parseJson(std::string_view text, std::size_t maxBytes, int maxDepth) {
    if (!withinJsonLimits(text, maxBytes, maxDepth)) return std::nullopt;
    auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return std::nullopt;
    return json;
}

std::string dumpJson(const nlohmann::json& json, int indent) {
    return json.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<bool> jsonBool(const nlohmann::json& json) {
    if (json.is_boolean()) return json.get<bool>();
    return std::nullopt;
}

std::optional<std::int64_t> jsonInteger(const nlohmann::json& json) {
    // is_number_integer() is true for unsigned values too, so they are tested first; read as
    // signed, 9223372036854775808 would wrap to a negative number instead of giving nothing.
    if (json.is_number_unsigned()) {
        const auto u = json.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (json.is_number_integer()) return json.get<std::int64_t>();
    if (json.is_number_float()) return Value(json.get<double>()).numberAsInteger();
    return std::nullopt;
}

std::optional<double> jsonReal(const nlohmann::json& json) {
    if (json.is_number()) return json.get<double>();
    return std::nullopt;
}

std::optional<std::string> jsonString(const nlohmann::json& json) {
    if (json.is_string()) return json.get<std::string>();
    return std::nullopt;
}

nlohmann::json valueToJson(const Value& value) {
    switch (value.type()) {
        case Value::Type::boolean: return *value.asBool();
        case Value::Type::integer: return *value.asInteger();
        case Value::Type::real: {
            const double d = *value.asReal();
            if (std::isfinite(d)) return d;
            // dump() writes a non-finite number as null, which valueFromJson refuses, hence the
            // tagged text.
            return nlohmann::json{{kTypeKey, "double"}, {"value", std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf")}};
        }
        case Value::Type::string: return *value.asString();
        case Value::Type::data: return nlohmann::json{{kTypeKey, "data"}, {"base64", base64Encode(*value.asData())}};
        case Value::Type::array: {
            auto array = nlohmann::json::array();
            for (const auto& element : *value.asArray()) array.push_back(valueToJson(element));
            return array;
        }
        case Value::Type::dictionary: {
            auto object = nlohmann::json::object();
            for (const auto& [key, element] : *value.asDictionary()) object[key] = valueToJson(element);
            // Without the wrapper, a dictionary key named $type would be taken for a tag on
            // reading: {"$type":5} becomes {"$type":"dictionary","value":{"$type":5}}.
            if (object.contains(kTypeKey)) return nlohmann::json{{kTypeKey, "dictionary"}, {"value", std::move(object)}};
            return object;
        }
    }
    return nullptr;
}

namespace {

// One unreadable member fails the whole object. It and valueFromJson call each other, so the
// recursion is as deep as the JSON is nested; parseJson bounds that for text.
std::optional<Value> objectFromJson(const nlohmann::json& json) {
    Dictionary dictionary;
    for (const auto& [key, element] : json.items()) {
        auto value = valueFromJson(element);
        if (!value) return std::nullopt;
        dictionary.emplace(key, std::move(*value));
    }
    return Value(std::move(dictionary));
}

std::optional<Value> taggedFromJson(const nlohmann::json& json) {
    // The caller must have found the key already: the const operator[] does not tolerate a missing
    // one.
    const auto tag = jsonString(json[kTypeKey]);
    if (!tag) return std::nullopt;
    if (*tag == "data") {
        const auto it = json.find("base64");
        if (it == json.end() || !it->is_string()) return std::nullopt;
        auto bytes = base64Decode(it->get_ref<const std::string&>());
        if (!bytes) return std::nullopt;
        return Value(std::move(*bytes));
    }
    if (*tag == "double") {
        const auto it = json.find("value");
        if (it == json.end()) return std::nullopt;
        // A plain number is accepted under this tag as well, so {"$type":"double","value":1} reads
        // as the double 1.0, not as an integer.
        if (it->is_number()) return Value(it->get<double>());
        const auto text = jsonString(*it);
        // When the value was not a string, text is empty and compares unequal to all three
        // literals, so that case falls to the return below them.
        if (text == "nan") return Value(std::numeric_limits<double>::quiet_NaN());
        if (text == "inf") return Value(std::numeric_limits<double>::infinity());
        if (text == "-inf") return Value(-std::numeric_limits<double>::infinity());
        return std::nullopt;
    }
    if (*tag == "dictionary") {
        const auto it = json.find("value");
        if (it == json.end() || !it->is_object()) return std::nullopt;
        // Goes straight to objectFromJson, because valueFromJson would see the inner $type key and
        // take it for a tag again. Tagged values deeper inside still decode, since each member
        // passes through valueFromJson.
        return objectFromJson(*it);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Value> valueFromJson(const nlohmann::json& json) {
    switch (json.type()) {
        case nlohmann::json::value_t::boolean: return Value(json.get<bool>());
        // nlohmann parses 5 as unsigned and -5 as signed; both become an integer Value, and one
        // above the signed range gives nothing.
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: {
            const auto i = jsonInteger(json);
            if (!i) return std::nullopt;
            return Value(*i);
        }
        case nlohmann::json::value_t::number_float: return Value(json.get<double>());
        case nlohmann::json::value_t::string: return Value(json.get<std::string>());
        case nlohmann::json::value_t::array: {
            Array array;
            array.reserve(json.size());
            for (const auto& element : json) {
                auto value = valueFromJson(element);
                if (!value) return std::nullopt;
                array.push_back(std::move(*value));
            }
            return Value(std::move(array));
        }
        case nlohmann::json::value_t::object:
            if (json.contains(kTypeKey)) return taggedFromJson(json);
            return objectFromJson(json);
        default: return std::nullopt;
    }
}

std::string encodeValue(const Value& value, int indent) { return dumpJson(valueToJson(value), indent); }

// An empty result can mean either bad text or well-formed JSON that no Value stands for, such as
// null.
std::optional<Value> decodeValue(std::string_view text, std::size_t maxBytes) {
    const auto json = parseJson(text, maxBytes);
    if (!json) return std::nullopt;
    return valueFromJson(*json);
}

std::optional<std::string> jsonStringAt(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return jsonString(*it);
}

std::optional<double> jsonRealAt(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return jsonReal(*it);
}

}  // namespace tavelo::foundation
