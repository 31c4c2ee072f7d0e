/*
 * Converts catalog streams to station streams, to hashes, and to JSON and back. The three required
 * fields are handled here, while the optional ones go through the detail helpers that
 * FavoriteStationStream also calls, so both types treat them alike.
 */
#include "Tavelo/model/CatalogStationStream.h"

#include "Tavelo/model/StreamFieldCoding.h"

namespace tavelo {

// The rank keeps two listings of one URL apart: at ranks 1 and 2 their ids begin with "1:" and
// "2:".
std::string CatalogStationStream::id() const { return std::to_string(streamRank) + ":" + effectiveURL(); }

std::string CatalogStationStream::effectiveURL() const { return detail::effectiveStreamURL(*this); }

FavoriteStationStream CatalogStationStream::toFavoriteStream(bool selected) const {
    // A field added to both structs must be added here too, or the copy silently keeps its
    // default. The initializers have to follow the declaration order of FavoriteStationStream.
    return FavoriteStationStream{
        .streamURL = streamURL,
        .streamRank = streamRank,
        .isPrimary = isPrimary,
        .isSelected = selected,
        .source = source,
        .codec = codec,
        .bitrate = bitrate,
        .redirectedFrom = redirectedFrom,
        .playable = playable,
        .playableStreamURL = playableStreamURL,
        .qualityScore = qualityScore,
        .responseMS = responseMS,
        .codecConfidence = codecConfidence,
        .bitrateConfidence = bitrateConfidence,
        .failureReason = failureReason,
        .checkedAt = checkedAt,
        .authority = authority,
        .authorityRank = authorityRank,
    };
}

std::size_t CatalogStationStream::hashValue() const {
    Hasher h;
    h.combine(streamURL).combine(streamRank).combine(isPrimary);
    detail::hashOptionalStreamFields(h, *this);
    return h.value();
}

nlohmann::json CatalogStationStream::toJson() const {
    nlohmann::json o = nlohmann::json::object();
    o["streamURL"] = jsoncoding::text(streamURL);
    o["streamRank"] = streamRank;
    o["isPrimary"] = isPrimary;
    detail::writeOptionalStreamFields(o, *this);
    return o;
}

CatalogStationStream CatalogStationStream::fromJson(const nlohmann::json& object) {
    const auto& o = jsoncoding::requireObject(object, "catalog stream");
    CatalogStationStream s;
    s.streamURL = jsoncoding::requiredString(o, "streamURL");
    // Rank and primary flag must be present here, whereas FavoriteStationStream::fromJson falls
    // back to 0 and false.
    s.streamRank = jsoncoding::requiredInteger(o, "streamRank");
    s.isPrimary = jsoncoding::requiredBool(o, "isPrimary");
    detail::readOptionalStreamFields(o, s);
    return s;
}

void to_json(nlohmann::json& out, const CatalogStationStream& stream) { out = stream.toJson(); }
// Decoding finishes before the assignment, so a throw leaves the target unchanged.
void from_json(const nlohmann::json& in, CatalogStationStream& stream) { stream = CatalogStationStream::fromJson(in); }

}  // namespace tavelo
