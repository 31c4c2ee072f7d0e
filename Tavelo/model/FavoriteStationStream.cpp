/*
 * Decides which URL of a stream to play and whether it may be chosen, describes it for display,
 * and converts it to hashes and JSON. URL and codec checks go through trimmedNonEmpty, which makes
 * blank text count as absent. isUsable builds on effectiveURL, and detailText extends formatText.
 */
#include "Tavelo/model/FavoriteStationStream.h"

#include "Tavelo/model/StreamFieldCoding.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <vector>

namespace tavelo {

namespace {

constexpr const char* separator = " \u00B7 ";

std::string uppercased(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// An absent source equals neither text, so it counts as not entered by the user.
bool isUserEntered(const std::optional<std::string>& source) { return source == "manual" || source == "user"; }

}  // namespace

std::string FavoriteStationStream::effectiveURL() const { return detail::effectiveStreamURL(*this); }

bool FavoriteStationStream::isUsable() const {
    // Only a stored false matches; a stream that was never checked passes. A failed check does not
    // rule out a stream the user entered.
    if (playable == false && !isUserEntered(source)) return false;
    return trimmedNonEmpty(effectiveURL()).has_value();
}

bool FavoriteStationStream::matchesURL(std::string_view key) const {
    const auto k = trimmedNonEmpty(key);
    // Without this, a blank key would match a stream that has no playable URL, because two empty
    // optionals compare equal.
    if (!k) return false;
    // The effective URL is always one of the other two, so these two suffice.
    if (trimmedNonEmpty(streamURL) == k) return true;
    return trimmedNonEmpty(playableStreamURL) == k;
}

bool FavoriteStationStream::isRedirected() const {
    if (trimmedNonEmpty(redirectedFrom)) return true;
    const auto playableURL = trimmedNonEmpty(playableStreamURL);
    const auto listedURL = trimmedNonEmpty(streamURL);
    // Both URLs must be present: a missing one says nothing about a redirect.
    return playableURL && listedURL && *playableURL != *listedURL;
}

std::string FavoriteStationStream::formatText() const {
    std::vector<std::string> parts;
    if (auto c = trimmedNonEmpty(codec)) parts.push_back(uppercased(*c));
    // A bit rate of zero or less counts as unknown, so codec "aac" with bitrate 0 gives just
    // "AAC".
    if (bitrate && *bitrate > 0) parts.push_back(std::to_string(*bitrate) + " kbps");
    if (parts.empty()) return "Unknown format";
    return joined(parts);
}

std::string FavoriteStationStream::detailText() const {
    std::vector<std::string> parts{formatText()};
    if (playable == false) parts.emplace_back("May not play");
    return joined(parts);
}

std::size_t FavoriteStationStream::hashValue() const {
    Hasher h;
    // isSelected counts in both hash and equality, so it must not be changed on a key while a hash
    // container holds it.
    h.combine(streamURL).combine(streamRank).combine(isPrimary).combine(isSelected);
    detail::hashOptionalStreamFields(h, *this);
    return h.value();
}

nlohmann::json FavoriteStationStream::toJson() const {
    nlohmann::json o = nlohmann::json::object();
    o["streamURL"] = jsoncoding::text(streamURL);
    o["streamRank"] = streamRank;
    o["isPrimary"] = isPrimary;
    o["isSelected"] = isSelected;
    detail::writeOptionalStreamFields(o, *this);
    return o;
}

FavoriteStationStream FavoriteStationStream::fromJson(const nlohmann::json& object) {
    const auto& o = jsoncoding::requireObject(object, "stream");
    FavoriteStationStream s;
    s.streamURL = jsoncoding::requiredString(o, "streamURL");
    // Only streamURL is required. An absent rank becomes 0, which places the stream ahead of those
    // with positive ranks.
    s.streamRank = jsoncoding::optionalInteger(o, "streamRank").value_or(0);
    s.isPrimary = jsoncoding::optionalBool(o, "isPrimary").value_or(false);
    s.isSelected = jsoncoding::optionalBool(o, "isSelected").value_or(false);
    detail::readOptionalStreamFields(o, s);
    return s;
}

void to_json(nlohmann::json& out, const FavoriteStationStream& stream) { out = stream.toJson(); }
void from_json(const nlohmann::json& in, FavoriteStationStream& stream) { stream = FavoriteStationStream::fromJson(in); }

}  // namespace tavelo
