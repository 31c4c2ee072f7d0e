/*
 * Templates that carry fourteen optional fields between a stream record and a JSON object and feed
 * the same fields to a hash, plus the choice of the address a stream is reached at. A stream type
 * takes part simply by having members with these names. A field added to the list has to go into
 * the reader, the writer and the hash together, or it is lost on saving or on loading.
 */
#pragma once
// Internal: the fields both stream records share (source … authorityRank), read
// and written, hashed and compared alike for FavoriteStationStream and
// CatalogStationStream.

#include "Tavelo/model/Hashing.h"
#include "Tavelo/model/JsonCoding.h"
#include "Tavelo/model/StringHelpers.h"

#include <nlohmann/json.hpp>

namespace tavelo::detail {

// Each listed member is assigned, so what the record held before is overwritten. Members outside
// the list, such as streamURL, are left to the caller.
template <class Stream>
void readOptionalStreamFields(const nlohmann::json& o, Stream& s) {
    s.source = jsoncoding::optionalString(o, "source");
    s.codec = jsoncoding::optionalString(o, "codec");
    s.bitrate = jsoncoding::optionalInteger(o, "bitrate");
    s.redirectedFrom = jsoncoding::optionalString(o, "redirectedFrom");
    s.playable = jsoncoding::optionalBool(o, "playable");
    s.playableStreamURL = jsoncoding::optionalString(o, "playableStreamURL");
    s.qualityScore = jsoncoding::optionalReal(o, "qualityScore");
    s.responseMS = jsoncoding::optionalInteger(o, "responseMS");
    s.codecConfidence = jsoncoding::optionalReal(o, "codecConfidence");
    s.bitrateConfidence = jsoncoding::optionalReal(o, "bitrateConfidence");
    s.failureReason = jsoncoding::optionalString(o, "failureReason");
    s.checkedAt = jsoncoding::optionalString(o, "checkedAt");
    s.authority = jsoncoding::optionalString(o, "authority");
    s.authorityRank = jsoncoding::optionalInteger(o, "authorityRank");
}

// The keys must match the reader's letter for letter, or a saved value is not found on the next
// load.
template <class Stream>
void writeOptionalStreamFields(nlohmann::json& o, const Stream& s) {
    jsoncoding::putIfPresent(o, "source", s.source);
    jsoncoding::putIfPresent(o, "codec", s.codec);
    jsoncoding::putIfPresent(o, "bitrate", s.bitrate);
    jsoncoding::putIfPresent(o, "redirectedFrom", s.redirectedFrom);
    jsoncoding::putIfPresent(o, "playable", s.playable);
    jsoncoding::putIfPresent(o, "playableStreamURL", s.playableStreamURL);
    jsoncoding::putIfPresent(o, "qualityScore", s.qualityScore);
    jsoncoding::putIfPresent(o, "responseMS", s.responseMS);
    jsoncoding::putIfPresent(o, "codecConfidence", s.codecConfidence);
    jsoncoding::putIfPresent(o, "bitrateConfidence", s.bitrateConfidence);
    jsoncoding::putIfPresent(o, "failureReason", s.failureReason);
    jsoncoding::putIfPresent(o, "checkedAt", s.checkedAt);
    jsoncoding::putIfPresent(o, "authority", s.authority);
    jsoncoding::putIfPresent(o, "authorityRank", s.authorityRank);
}

// Equal records must hash equal, so a field belongs here only if the type's equality compares it
// too.
template <class Stream>
void hashOptionalStreamFields(Hasher& h, const Stream& s) {
    h.combine(s.source)
        .combine(s.codec)
        .combine(s.bitrate)
        .combine(s.redirectedFrom)
        .combine(s.playable)
        .combine(s.playableStreamURL)
        .combine(s.qualityScore)
        .combine(s.responseMS)
        .combine(s.codecConfidence)
        .combine(s.bitrateConfidence)
        .combine(s.failureReason)
        .combine(s.checkedAt)
        .combine(s.authority)
        .combine(s.authorityRank);
}

// A playableStreamURL of only spaces counts as missing, and streamURL is then returned as it
// stands, so the result may be empty or untrimmed.
template <class Stream>
std::string effectiveStreamURL(const Stream& s) {
    // The move avoids a copy: the string sits inside the optional, so a plain return would
    // duplicate it.
    if (auto playable = trimmedNonEmpty(s.playableStreamURL)) return std::move(*playable);
    return s.streamURL;
}

}  // namespace tavelo::detail
