/*
 * Takes the ICY parts out of a stream body that arrives in blocks cut anywhere. IcyInBodyHeader
 * holds back the first bytes until they prove to be an ICY header or not, then strips the header
 * and reads its metadata interval and content type. IcyDemultiplexer's setters here place the
 * counters that its demultiplex template walks, and IcyTitle reads the title out of a gathered
 * metadata block. Both machines carry their position between calls, so blocks must come in stream
 * order, and reset() is needed before another body.
 */
#include "Tavelo/engine/source/IcyDemultiplexer.h"

#include "Platform/text/Unicode.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace tavelo {

namespace {

constexpr std::string_view crlfcrlf = "\r\n\r\n";

constexpr std::string_view icyStatus = "ICY ";

// Whether `held` followed by `block` may still begin with "ICY " (they agree with
// it as far as they reach).
bool mayBeginWithIcy(std::span<const std::uint8_t> held, std::span<const std::uint8_t> block) {
    std::size_t i = 0;
    for (const auto* part : {&held, &block}) {
        for (std::uint8_t byte : *part) {
            // All four bytes matched: held "IC" and a block "Y 200" get here at the '2'. Running
            // out of bytes sooner also gives true, as nothing contradicts the prefix yet.
            if (i == icyStatus.size()) return true;
            if (byte != std::uint8_t(icyStatus[i])) return false;
            ++i;
        }
    }
    return true;
}

// Changes A to Z only and keeps the length, so offsets found in the lowered copy hold in the
// original line too.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

void readHeaderLines(std::string_view header, IcyInBodyHeader::Fields& fields) {
    std::size_t at = 0;
    while (at <= header.size()) {
        std::size_t end = header.find("\r\n", at);
        if (end == std::string_view::npos) end = header.size();
        const std::string_view line = header.substr(at, end - at);
        // The last line has no CRLF of its own, so `end` is the header's size and this step moves
        // `at` past it, which ends the loop.
        at = end + 2;
        if (line.empty()) continue;
        const std::string lower = asciiLower(line);
        if (lower.starts_with("icy-metaint:")) {
            const auto value = parseDecimal(text::trimmedSpacesAndTabs(line.substr(12)));
            // A zero, negative or malformed interval leaves an earlier valid one in place; of
            // several valid ones the last wins.
            if (value && *value > 0) fields.metaInt = value;
        } else if (lower.starts_with("content-type:")) {
            fields.contentType = asciiLower(text::trimmedSpacesAndTabs(line.substr(13)));
        }
    }
}

}  // namespace

void IcyDemultiplexer::setMetaInt(std::int64_t metaInt) {
    metaInt_ = metaInt > 0 ? metaInt : 0;
    // The next byte fed counts as the first audio byte of a full interval, so this belongs exactly
    // at the start of the body; a half-gathered metadata block is dropped.
    bytesUntilMeta_ = static_cast<std::size_t>(metaInt_);
    metaRemaining_ = 0;
    metaBuffer_.clear();
}

void IcyDemultiplexer::reset() {
    metaInt_ = 0;
    bytesUntilMeta_ = 0;
    metaRemaining_ = 0;
    metaBuffer_.clear();
}

IcyInBodyHeader::Step IcyInBodyHeader::feed(std::span<const std::uint8_t>& block, Fields& fields) {
    // Once settled, every later block passes through untouched until reset().
    if (settled_) return Step::body;
    if (block.empty()) return Step::pending;
    if (!collecting_) {
        if (!mayBeginWithIcy({}, block)) {
            settled_ = true;
            return Step::body;
        }
        collecting_ = true;
        buffer_.clear();
    } else if (buffer_.size() < icyStatus.size() && !mayBeginWithIcy(buffer_, block)) {
        // The first bytes came in pieces and turn out not to be an ICY status line.
        settled_ = true;
        collecting_ = false;
        released_ = std::move(buffer_);
        buffer_ = {};
        // `block` is left as it came: the held bytes, at most three, precede it in the stream.
        return Step::released;
    }
    // The terminator may straddle two blocks, so the search steps back three bytes: with 100 held
    // it starts at 97 and finds "\r\n\r" completed by a "\n".
    const std::size_t searchFrom = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
    // Collect no more than the cap plus a terminator that straddles it.
    const std::size_t room = maxHeaderBytes + crlfcrlf.size() - buffer_.size();
    const std::size_t take = std::min(block.size(), room);
    buffer_.insert(buffer_.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
    const auto found = std::search(buffer_.begin() + static_cast<std::ptrdiff_t>(searchFrom), buffer_.end(),
                                   crlfcrlf.begin(), crlfcrlf.end(),
                                   [](std::uint8_t a, char b) { return a == std::uint8_t(b); });
    if (found == buffer_.end()) {
        // The whole block counts as used, on overflow even the part beyond `take` that was never
        // copied.
        block = block.subspan(block.size());
        if (buffer_.size() >= maxHeaderBytes) {
            settled_ = true;
            collecting_ = false;
            buffer_ = {};
            return Step::overflow;
        }
        return Step::pending;
    }
    const auto headerLength = static_cast<std::size_t>(found - buffer_.begin());
    const std::size_t consumedOfBuffer = headerLength + crlfcrlf.size();
    // The terminator ends inside this block, so the rest of the block is body.
    const std::size_t previouslyHeld = buffer_.size() - take;
    // Never negative, since a terminator wholly within the held bytes would have been found
    // earlier. With 98 held and a 96-byte header, 100 are consumed, 2 of them from this block.
    const std::size_t usedOfBlock = consumedOfBuffer - previouslyHeld;
    const std::span<const std::uint8_t> header(buffer_.data(), headerLength);
    fields = Fields{};
    const std::string_view headerText(reinterpret_cast<const char*>(header.data()), header.size());
    // A header that is not UTF-8 is still stripped, but its fields stay empty and `readable`
    // false.
    if (text::isValidUtf8(headerText)) {
        fields.readable = true;
        readHeaderLines(headerText, fields);
    }
    block = block.subspan(usedOfBlock);
    settled_ = true;
    collecting_ = false;
    buffer_ = {};
    return Step::stripped;
}

void IcyInBodyHeader::reset() {
    settled_ = false;
    collecting_ = false;
    buffer_ = {};
    released_ = {};
}

IcyTitle IcyTitle::fromMetadata(std::span<const std::uint8_t> block) {
    if (block.empty()) return {};
    // Metadata is padded with zeros to a multiple of 16 bytes, so the text ends at the first one.
    const auto zero = std::find(block.begin(), block.end(), std::uint8_t{0});
    const auto cut = block.first(static_cast<std::size_t>(zero - block.begin()));
    std::string text = text::utf8OrLatin1(std::string_view(reinterpret_cast<const char*>(cut.data()), cut.size()));
    if (text.empty()) return {};
    constexpr std::string_view open = "StreamTitle='";
    const auto start = text.find(open);
    if (start == std::string::npos) return {Kind::rejected, {}};
    const auto valueStart = start + open.size();
    // The value ends at quote plus semicolon, so a lone apostrophe stays: StreamTitle='It's on';
    // gives It's on. An empty title is rejected.
    const auto end = text.find("';", valueStart);
    if (end == std::string::npos || end == valueStart) return {Kind::rejected, {}};
    return {Kind::title, text.substr(valueStart, end - valueStart)};
}



std::optional<std::int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A second sign is refused here because from_chars accepts a minus itself and would read "--5"
    // as a number.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters, as in "16000x", fail the whole text instead of giving the leading
    // digits.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace tavelo
