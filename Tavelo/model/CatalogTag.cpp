/*
 * Hashes all the fields that equality compares, so equal tags hash alike.
 */
#include "Tavelo/model/CatalogTag.h"

#include "Tavelo/model/Hashing.h"

namespace tavelo {

std::size_t CatalogTag::hashValue() const {
    return Hasher().combine(tag).combine(displayName).combine(category).combine(stationCount).value();
}

}  // namespace tavelo
