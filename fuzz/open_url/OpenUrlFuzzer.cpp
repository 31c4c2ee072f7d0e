// Links from lookups, recognition and feedback pass the allow-list only as
// well-formed http(s) (or, for feedback, mailto) addresses with nothing a
// shell or handler could take as another argument.
#include "Platform/ui/UrlOpener.h"

#include <QUrl>

#include <cstdlib>
#include <string_view>

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const bool mail : {false, true}) {
        if (!tavelo::ui::UrlOpener::isAllowed(text, mail)) continue;
        const bool web = startsWithNoCase(text, "http://") || startsWithNoCase(text, "https://");
        const bool mailto = mail && startsWithNoCase(text, "mailto:");
        if (!web && !mailto) std::abort();
        for (unsigned char c : text)
            if (c <= 0x20 || c == 0x7f) std::abort();
        const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
        if (!url.isValid()) std::abort();
        if (web && url.host().isEmpty()) std::abort();
    }
    return 0;
}
