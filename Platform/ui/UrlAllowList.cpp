/*
 * Judges a link by its raw bytes first, then by a strict parse, then by its scheme.
 */
#include "Platform/ui/UrlOpener.h"

#include <QUrl>

namespace tavelo::ui {

bool UrlOpener::isAllowed(std::string_view text, bool allowMail) {
    if (text.empty() || text.size() > 8192) return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return false;  // no spaces, controls or line breaks
    // StrictMode rejects malformed text that Qt's tolerant default would repair.
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (!url.isValid()) return false;
    // QUrl gives the scheme in lower case, so "HTTPS" matches too.
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
    if (allowMail && scheme == QLatin1String("mailto")) return !url.path().isEmpty();
    return false;
}

}  // namespace tavelo::ui
