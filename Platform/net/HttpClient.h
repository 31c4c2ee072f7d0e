#pragma once

// HTTP client on one network thread for all transfers.
//
//   auto handle = client.stream(request, {
//       .onResponse = [](const net::ResponseHead& head) { return head.statusCode < 400; },
//       .onData = [](std::string_view block) { parse(block); return true; },
//       .onComplete = [](const net::Error& error) { ... },
//   });
//   handle.cancel();  // from any thread
//
//   net::FetchResult result = co_await client.fetchAsync(request);  // resumes on the main queue
//
// Callbacks of stream() and fetch() run on the network thread, in this order:
// onResponse once for the final response (never for redirects or 1xx), onData for
// each body block in order, onComplete exactly once — also when the transfer
// failed before any response, was cancelled or the client shut down. Keep them
// short: every transfer shares the thread. A callback may call cancel() or start
// new transfers, but must not destroy the client. (A transfer started while the
// client is being destroyed completes with cancelled on the caller's thread.)

#include "Platform/net/CookieStore.h"
#include "Platform/net/NetError.h"
#include "Platform/net/Request.h"
#include "Platform/net/ResponseHead.h"
#include "Platform/runtime/Task.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace tavelo::net {

struct StreamHandler {
    // Return false to cancel (the transfer then completes with cancelled).
    std::function<bool(const ResponseHead&)> onResponse;
    // One block of the body; return false to cancel.
    std::function<bool(std::string_view block)> onData;
    std::function<void(const Error&)> onComplete;
};

struct FetchResult {
    ResponseHead head{};  // statusCode 0 when no response arrived
    std::string body{};   // empty when the transfer failed
    Error error{};

    bool ok() const { return error.ok(); }
};

namespace detail {
struct TransferState;
}

// Cancels a transfer from any thread. Copies refer to the same transfer; dropping
// a handle does not cancel.
class TransferHandle {
public:
    TransferHandle() = default;
    // The transfer completes with cancelled unless it has completed already. The
    // network thread acts on it at once; a block being delivered right now is the
    // last one.
    void cancel() const;
    // Whether onComplete has run (or is running).
    bool isFinished() const;

private:
    friend class HttpClient;
    explicit TransferHandle(std::shared_ptr<detail::TransferState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::TransferState> state_;
};

class HttpClient {
public:
    // Bodies fetched whole are capped at this unless the request sets its own cap.
    static constexpr std::size_t kDefaultFetchLimit = 32 * 1024 * 1024;

    explicit HttpClient(std::shared_ptr<CookieStore> cookies = std::make_shared<CookieStore>());
    // Cancels every outstanding transfer (each completes with cancelled) and joins
    // the network thread.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The process-wide client, on the process-wide cookie store.
    static HttpClient& shared();

    TransferHandle stream(Request request, StreamHandler handler);
    // The whole body; `done` runs on the network thread.
    TransferHandle fetch(Request request, std::function<void(FetchResult)> done);
    // The whole body; the awaiting coroutine resumes on the main queue. A task
    // that is cancelled meanwhile still waits for the transfer; pass `handle` to
    // cancel it as well.
    rt::Future<FetchResult> fetchAsync(Request request, TransferHandle* handle = nullptr);

    CookieStore& cookies() { return *cookies_; }

    struct Core;

private:
    std::shared_ptr<CookieStore> cookies_;
    std::shared_ptr<Core> core_;
    std::thread thread_;
};

}  // namespace tavelo::net
