/*
 * Supplies the user agent, headers and session that HTTP calls share. The static values are built
 * once, on first use, even with several threads, and references to them stay valid until exit.
 */
#include "Tavelo/model/HttpDefaults.h"

#include "Tavelo/model/BuildInfo.h"

namespace tavelo {

const std::string& userAgent() {
    static const std::string value = "Tavelo/" + Bundle::appVersion();
    return value;
}

const net::HeaderList& defaultHeaders() {
    static const net::HeaderList value = {{"User-Agent", userAgent()}, {"Cache-Control", "no-cache"}};
    return value;
}

net::HttpClient& sharedSession() { return net::HttpClient::shared(); }

net::Request sharedSessionRequest(std::string url) {
    net::Request request;
    request.url = std::move(url);
    request.userAgent = userAgent();
    request.useCookies = true;
    return request;
}

}  // namespace tavelo
