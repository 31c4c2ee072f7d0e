#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

typedef void CURLSH;
typedef void CURL;

namespace tavelo::net {

struct Cookie {
    std::string name{};
    std::string value{};
    std::string domain{};  // without a leading dot
    bool includeSubdomains = false;  // false: host-only
    std::string path = "/";
    bool secure = false;
    bool httpOnly = false;
    std::chrono::system_clock::time_point expires{};  // epoch: ends with the session

    // Whether a request to `url` at `now` carries this cookie (domain, path,
    // secure and expiry rules of HTTP state management).
    bool matches(std::string_view url, std::chrono::system_clock::time_point now) const;
};

// The cookie engine requests share: cookies set by one response are sent with
// later requests that match them. Backed by a curl share object, safe to use
// from any thread.
class CookieStore {
public:
    CookieStore();
    ~CookieStore();
    CookieStore(const CookieStore&) = delete;
    CookieStore& operator=(const CookieStore&) = delete;

    // The process-wide store the shared HTTP client uses.
    static CookieStore& shared();

    std::vector<Cookie> allCookies() const;
    // Cookies a request to `url` would carry now, longest path first.
    std::vector<Cookie> cookiesFor(std::string_view url) const;
    // The Cookie header value for `url` ("a=1; b=2"), empty when none match.
    std::string cookieHeaderFor(std::string_view url) const;

    // Makes `easy` use this store.
    void attach(CURL* easy) const;

private:
    static void lock(CURL*, int data, int access, void* self);
    static void unlock(CURL*, int data, void* self);

    CURLSH* share_ = nullptr;
    mutable std::mutex mutexes_[8];
};

}  // namespace tavelo::net
