#pragma once

// Container type of a direct stream: from the MIME type the server reported, or
// sniffed from the first audio bytes when the MIME type says nothing.

#include "Platform/audio/StreamFormat.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavelo {

// Audio bytes collected before sniffing, and the most positions scanned.
constexpr std::size_t formatDetectionBytes = 4096;

// The parser hint of a (lowercased) MIME type; `none` when it gives none.
audio::FileTypeHint fileTypeHint(std::string_view mime);

// ADTS when two ADTS sync words lie one frame length apart, else MPEG audio when an
// MPEG audio sync word appears, else `none`.
audio::FileTypeHint sniffFileType(std::span<const std::uint8_t> bytes);

}  // namespace tavelo
