/*
 * Guesses the container of a direct stream, either by searching the MIME type for known words or
 * by scanning the audio bytes for frame headers.
 */
#include "Tavelo/engine/source/StreamFormatDetection.h"

#include <algorithm>

namespace tavelo {

audio::FileTypeHint fileTypeHint(std::string_view mime) {
    using audio::FileTypeHint;
    // Order matters: "audio/mp4" must not be read as "mpeg", "application/octet-stream"
    // says nothing even when it sits beside another word.
    if (mime.find("mpeg") != std::string_view::npos) return FileTypeHint::mp3;
    if (mime.find("aac") != std::string_view::npos) return FileTypeHint::aacAdts;
    if (mime.find("mp4") != std::string_view::npos) return FileTypeHint::m4a;
    if (mime.find("flac") != std::string_view::npos) return FileTypeHint::flac;
    if (mime.find("octet-stream") != std::string_view::npos) return FileTypeHint::none;
    if (mime.find("opus") != std::string_view::npos) return FileTypeHint::caf;
    return FileTypeHint::none;
}

audio::FileTypeHint sniffFileType(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    if (n < 8) return audio::FileTypeHint::none;
    // Leaves at least seven bytes after every scanned position, so the header fields read below
    // stay in range.
    const std::size_t limit = std::min(n - 7, formatDetectionBytes);
    for (std::size_t i = 0; i < limit; ++i) {
        if (b[i] != 0xFF || (b[i + 1] & 0xF6) != 0xF0) continue;
        // The 13-bit ADTS frame length, header included, spans three bytes: low bits 0, then 2E
        // and 7F, give 46 * 8 + 3 = 371.
        const std::size_t length = (std::size_t(b[i + 3] & 0x03) << 11) | (std::size_t(b[i + 4]) << 3) |
                                   (std::size_t(b[i + 5]) >> 5);
        if (length == 0 || i + length + 1 >= n) continue;
        if (b[i + length] == 0xFF && (b[i + length + 1] & 0xF6) == 0xF0) return audio::FileTypeHint::aacAdts;
    }
    // Runs second because one sync word is enough here, and a chance match inside AAC data would
    // otherwise win. Layer bits of zero, as in ADTS, are refused.
    for (std::size_t i = 0; i < limit; ++i) {
        if (b[i] == 0xFF && b[i + 1] >= 0xE0 && (b[i + 1] & 0x06) != 0) return audio::FileTypeHint::mp3;
    }
    return audio::FileTypeHint::none;
}

}  // namespace tavelo
