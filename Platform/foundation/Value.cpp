/*
 * Reads numbers across the integer and real kinds and gives each kind a text name. Both numeric
 * reads try the two payload accessors in turn and answer nothing for other kinds, so a stored true
 * is not read as 1.
 */
#include "Platform/foundation/Value.h"

#include <cmath>

namespace tavelo::foundation {

std::optional<double> Value::numberAsDouble() const {
    if (const auto* i = asInteger()) return static_cast<double>(*i);
    if (const auto* d = asReal()) return *d;
    return std::nullopt;
}

std::optional<std::int64_t> Value::numberAsInteger() const {
    if (const auto* i = asInteger()) return *i;
    // 3.0 gives 3, 3.5 gives nothing. The tests must come before the cast, which is undefined for
    // a double that does not fit.
    if (const auto* d = asReal()) {
        // 2^63 is exactly representable; anything at or above it does not fit.
        if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0)
            return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

const char* typeName(Value::Type type) {
    switch (type) {
        case Value::Type::boolean: return "bool";
        case Value::Type::integer: return "integer";
        case Value::Type::real: return "double";
        case Value::Type::string: return "string";
        case Value::Type::data: return "data";
        case Value::Type::array: return "array";
        case Value::Type::dictionary: return "dictionary";
    }
    return "unknown";
}

}  // namespace tavelo::foundation
