#pragma once
// Opens links from lookups, recognition and the feedback row with the desktop's
// handler. Only http(s) (and mailto for feedback) pass; nothing goes through a shell.

#include <memory>
#include <string>
#include <string_view>

namespace tavelo::ui {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False (and a log line) when the link is refused or no handler took it.
    virtual bool open(const std::string& url) = 0;

    // Whether a link from outside may be opened: a well-formed http or https
    // address with a host, or a mailto address when `allowMail`.
    static bool isAllowed(std::string_view url, bool allowMail = false);
    // QDesktopServices behind the allow-list.
    static std::shared_ptr<UrlOpener> desktop();
};

}  // namespace tavelo::ui
