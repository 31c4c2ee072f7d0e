#include "Platform/net/CookieStore.h"
#include "Platform/net/ParsedURL.h"
#include "Platform/net/RedactedURL.h"
#include "Platform/net/ResponseHead.h"

#include <gtest/gtest.h>

namespace tavelo::net {
namespace {

using namespace std::chrono_literals;

TEST(CookieTest, MatchesDomainPathSchemeAndExpiry) {
    const auto now = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50));
    Cookie hostOnly{.name = "a", .value = "1", .domain = "radio.example", .path = "/"};
    Cookie wide{.name = "b", .value = "2", .domain = "example.com", .includeSubdomains = true, .path = "/"};
    Cookie scoped{.name = "c", .value = "3", .domain = "example.com", .includeSubdomains = true, .path = "/api"};
    Cookie secure{.name = "d", .value = "4", .domain = "example.com", .path = "/", .secure = true};
    Cookie expired{.name = "e", .value = "5", .domain = "example.com", .path = "/", .expires = now - 1s};
    Cookie future{.name = "f", .value = "6", .domain = "example.com", .path = "/", .expires = now + 1h};

    struct Case {
        const Cookie& cookie;
        const char* url;
        bool matches;
    };
    const Case cases[] = {
        {hostOnly, "http://radio.example/stream", true},
        {hostOnly, "http://RADIO.example:8000/", true},
        {hostOnly, "http://live.radio.example/", false},
        {hostOnly, "http://other.example/", false},
        {wide, "http://example.com/", true},
        {wide, "https://cdn.example.com/x", true},
        {wide, "http://badexample.com/", false},
        {wide, "http://example.com.evil.net/", false},
        {scoped, "http://example.com/api", true},
        {scoped, "http://example.com/api/v1?x=1", true},
        {scoped, "http://example.com/apis", false},
        {scoped, "http://example.com/", false},
        {secure, "https://example.com/", true},
        {secure, "http://example.com/", false},
        {expired, "http://example.com/", false},
        {future, "http://example.com/", true},
        {hostOnly, "ftp://radio.example/", false},
        {hostOnly, "not a url", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.cookie.matches(c.url, now), c.matches) << c.cookie.name << " " << c.url;
    }
}

TEST(RedactedURLTest, DropsCredentialsQueryAndFragment) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://user:secret@radio.example:8000/live.mp3?token=abc#top", "http://radio.example:8000/live.mp3"},
        {"https://radio.example/stream", "https://radio.example/stream"},
        {"HTTPS://Radio.Example/a?b", "https://Radio.Example/a"},
        {"not a url?password=1", "not a url"},
        {"weird://me:pw@host/x?y", "weird://host/x"},
        {"//me:pw@host/path?q", "//host/path"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(redactedURL(input), expected) << input;
}

TEST(ParsedURLTest, ReadsTheParts) {
    auto url = ParsedURL::parse("HTTP://Radio.Example/live?x=1");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "http");
    EXPECT_EQ(url->host, "radio.example");
    EXPECT_EQ(url->port, 80);
    EXPECT_EQ(url->path, "/live");
    EXPECT_EQ(url->query, "x=1");
    EXPECT_TRUE(url->isHTTP());
    EXPECT_EQ(ParsedURL::parse("https://[::1]:8443")->host, "::1");
    EXPECT_FALSE(ParsedURL::parse("file:///etc/passwd")->isHTTP());
    EXPECT_FALSE(ParsedURL::parse("radio.example/live"));
}

TEST(ResponseHeadTest, MimeTypeAndContentLength) {
    EXPECT_EQ(mimeTypeOf(" Audio/MPEG ; charset=x"), "audio/mpeg");
    EXPECT_EQ(mimeTypeOf(""), "");
    ResponseHead head{.headers = {{"content-length", " 42 "}}};
    EXPECT_EQ(head.expectedContentLength(), 42u);
    head.headers = {{"Content-Length", "-1"}};
    EXPECT_EQ(head.expectedContentLength(), std::nullopt);
    head.headers = {{"Content-Length", "12abc"}};
    EXPECT_EQ(head.expectedContentLength(), std::nullopt);
}

}  // namespace
}  // namespace tavelo::net
