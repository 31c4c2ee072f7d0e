#pragma once

#include "Platform/net/HttpClient.h"
#include "Platform/net/Request.h"

#include <string>

namespace tavelo {

// "Tavelo/" and the short version.
const std::string& userAgent();

// Header fields of every stream request: the user agent and "Cache-Control: no-cache".
const net::HeaderList& defaultHeaders();

// The process's HTTP session: shared cookies, our user agent on every request.
net::HttpClient& sharedSession();

// A GET request through the shared session's defaults (user agent, cookies).
net::Request sharedSessionRequest(std::string url);

}  // namespace tavelo
