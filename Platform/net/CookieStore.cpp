/*
 * Keeps one cookie jar in a curl share object and answers which cookies a URL would get. Transfers
 * join the jar through attach(), after which curl itself stores and sends cookies. For reading, a
 * temporary easy handle lists the jar as text lines, which are parsed into Cookie values and then
 * filtered by URL and time. Curl calls the lock functions around its access to the share, with the
 * store as their user data.
 */
#include "Platform/net/CookieStore.h"

#include "Platform/net/ParsedURL.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace tavelo::net {

namespace {

// Only the cookie's domain is lowered here, so the host must arrive in lower case.
bool domainMatches(const Cookie& cookie, const std::string& host) {
    std::string domain = cookie.domain;
    std::transform(domain.begin(), domain.end(), domain.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (host == domain) return true;
    // The character before the matching tail must be a dot. For the domain "example.org" (11
    // characters), "radio.example.org" (17) has a dot at index 5 and matches; "myexample.org" (13)
    // has "y" at index 1 and does not.
    return cookie.includeSubdomains && host.size() > domain.size() &&
           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

bool pathMatches(const std::string& cookiePath, const std::string& requestPath) {
    if (cookiePath.empty() || requestPath == cookiePath) return true;
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
    // The index is in range: the prefix matched and the paths are not equal, so the request path
    // is longer. "/api" covers "/api/x" but not "/apix".
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// One line of curl's cookie list (Netscape format):
// domain, subdomains flag, path, secure, expiry, name, value — tab separated.
bool parseCookieLine(std::string_view line, Cookie& cookie) {
    constexpr std::string_view httpOnlyPrefix = "#HttpOnly_";
    // Tested before the comment check below, because these cookie lines start with "#" as well.
    if (line.substr(0, httpOnlyPrefix.size()) == httpOnlyPrefix) {
        cookie.httpOnly = true;
        line.remove_prefix(httpOnlyPrefix.size());
    } else if (!line.empty() && line.front() == '#') {
        return false;
    }
    std::vector<std::string_view> fields;
    // Exactly six tabs are consumed; what follows the sixth is the value, which may be empty or
    // hold further tabs.
    while (fields.size() < 6) {
        auto tab = line.find('\t');
        if (tab == std::string_view::npos) return false;
        fields.push_back(line.substr(0, tab));
        line.remove_prefix(tab + 1);
    }
    fields.push_back(line);
    std::string_view domain = fields[0];
    if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    cookie.domain = std::string(domain);
    cookie.includeSubdomains = fields[1] == "TRUE";
    cookie.path = std::string(fields[2]);
    cookie.secure = fields[3] == "TRUE";
    // An expiry of 0 becomes the epoch, which matches() treats as a session cookie that does not
    // expire by time.
    long long expiry = std::strtoll(std::string(fields[4]).c_str(), nullptr, 10);
    cookie.expires = std::chrono::system_clock::time_point(std::chrono::seconds(expiry));
    cookie.name = std::string(fields[5]);
    cookie.value = std::string(fields[6]);
    return true;
}

}  // namespace

bool Cookie::matches(std::string_view url, std::chrono::system_clock::time_point now) const {
    auto parsed = ParsedURL::parse(url);
    if (!parsed || !parsed->isHTTP()) return false;
    if (secure && parsed->scheme != "https") return false;
    if (expires != std::chrono::system_clock::time_point{} && expires <= now) return false;
    return domainMatches(*this, parsed->host) && pathMatches(path, parsed->path);
}

CookieStore::CookieStore() {
    // A store can be built before any HTTP client exists, so it initialises libcurl itself.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    if (!share_) throw std::runtime_error("cannot create the cookie store");
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieStore::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieStore::unlock);
    // Curl keeps this address for the lock callbacks, so the store must stay where it is.
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

// Handles attached to the share must be cleaned up first; curl does not free a share that is still
// in use.
CookieStore::~CookieStore() { curl_share_cleanup(share_); }

CookieStore& CookieStore::shared() {
    static CookieStore store;
    return store;
}

void CookieStore::lock(CURL*, int data, int, void* self) {
    // Each kind of shared data gets its own mutex. unlock() must use the same index, and readers
    // exclude each other too, as the access mode is ignored.
    static_cast<CookieStore*>(self)->mutexes_[static_cast<unsigned>(data) % 8].lock();
}

void CookieStore::unlock(CURL*, int data, void* self) {
    static_cast<CookieStore*>(self)->mutexes_[static_cast<unsigned>(data) % 8].unlock();
}

void CookieStore::attach(CURL* easy) const {
    curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    // An empty file name turns the cookie engine on without reading a file.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
}

std::vector<Cookie> CookieStore::allCookies() const {
    std::vector<Cookie> result;
    // Curl lists cookies only through an easy handle, so one is made just for this and never sends
    // a request.
    CURL* easy = curl_easy_init();
    if (!easy) return result;
    attach(easy);
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
        for (auto* item = list; item; item = item->next) {
            Cookie cookie;
            if (item->data && parseCookieLine(item->data, cookie)) result.push_back(std::move(cookie));
        }
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(easy);
    return result;
}

std::vector<Cookie> CookieStore::cookiesFor(std::string_view url) const {
    auto now = std::chrono::system_clock::now();
    std::vector<Cookie> result;
    for (auto& cookie : allCookies()) {
        if (cookie.matches(url, now)) result.push_back(std::move(cookie));
    }
    // The stable sort keeps curl's order among paths of equal length; "/api/v1" goes before "/".
    std::stable_sort(result.begin(), result.end(),
                     [](const Cookie& a, const Cookie& b) { return a.path.size() > b.path.size(); });
    return result;
}

std::string CookieStore::cookieHeaderFor(std::string_view url) const {
    std::string header;
    for (const auto& cookie : cookiesFor(url)) {
        if (!header.empty()) header += "; ";
        header += cookie.name + "=" + cookie.value;
    }
    return header;
}

}  // namespace tavelo::net
