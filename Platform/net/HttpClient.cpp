/*
 * Runs HTTP transfers on one network thread around a curl multi handle. Callers queue a Transfer
 * under the mutex and wake the thread, which prepares it, drives it and from then on owns it.
 * Curl's callbacks collect the response head, hand it over once, then pass the body on block by
 * block; a callback that refuses records why before it makes curl stop. Each transfer ends in
 * complete(), which frees it before calling the completion handler. Handles share only a small
 * atomic state with the transfer, so a cancel is a flag plus a wake-up. fetch() and fetchAsync()
 * are built on stream().
 */
#include "Platform/net/HttpClient.h"

#include "Platform/text/Unicode.h"

#include "Platform/net/CurlUrl.h"
#include "Platform/net/ParsedURL.h"
#include "Platform/net/SocketOpenFault.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tavelo::net {

using SteadyClock = std::chrono::steady_clock;

namespace detail {

// Shared by the transfer and its handles, so a handle stays valid after the transfer is gone. The
// weak pointer lets a handle outlive the client and avoids a cycle, since the core owns queued
// transfers that own this state.
struct TransferState {
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> finished{false};
    std::weak_ptr<HttpClient::Core> core;
};

}  // namespace detail

namespace {

// Bounds on a response head, which is outside input like the body.
constexpr std::size_t kMaxHeaderFields = 256;
// 65536 bytes, counted over the header lines of one response; each new status line starts the
// count again.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// The longest the network thread sleeps without looking at cancels and timeouts.
constexpr long kMaxPollMilliseconds = 1000;

// Shoutcast v1 servers answer with this status line instead of HTTP's.
curl_slist* statusAliases() {
    // Curl keeps the pointer without copying the list, so the list must outlive every handle that
    // uses it. It is built once and not freed.
    static curl_slist* aliases = curl_slist_append(nullptr, "ICY 200 OK");
    return aliases;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    // The length test comes first because std::equal reads as many characters of the text as the
    // prefix has.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // The casts matter for bytes above 127: std::tolower is undefined for negative
               // values other than EOF.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool isRedirectStatus(int status) { return status >= 300 && status < 400; }

// The explicit length of 3 keeps the NUL in the search set; a plain literal would end before it.
bool hasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// The errno a SocketOpenFault makes every socket open fail with; 0 when none lives.
std::atomic<int> injectedSocketError{0};

}  // namespace

// The value is global to the process, so it hits the socket opens of every client, not just one.
SocketOpenFault::SocketOpenFault(int error) { injectedSocketError.store(error, std::memory_order_relaxed); }

// Clears the value whoever set it, so instances must not overlap: the first to end would also end
// the other's fault.
SocketOpenFault::~SocketOpenFault() { injectedSocketError.store(0, std::memory_order_relaxed); }

namespace detail {

// One transfer, owned by the network thread once submitted.
struct Transfer {
    Request request;
    StreamHandler handler;
    std::shared_ptr<detail::TransferState> state;

    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Moved forward by header lines, body blocks and upload progress; the idle timeout is measured
    // from here.
    SteadyClock::time_point lastActivity = SteadyClock::now();
    curl_off_t uploaded = 0;

    // The response being read (redirects and 1xx responses come before the final one).
    int status = 0;
    HeaderList headers;
    std::size_t headerBytes = 0;
    // Once true, later header lines are trailers and are ignored, and a failure no longer counts
    // as a failed head or socket open.
    bool headDelivered = false;
    std::size_t bodyBytes = 0;
    // Why one of our callbacks stopped the transfer.
    std::optional<Error> stopReason;
    // The errno of a socket this machine could not open (out of descriptors, memory).
    int socketErrno = 0;

    ~Transfer() {
        // The easy handle goes first, because curl refers to the header list without copying it.
        // The handle must already be out of the multi handle, which finish() sees to.
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(headerList);
    }

    void stop(ErrorKind kind, std::string message) {
        // The first reason wins, so a later consequence of the stop cannot hide its cause.
        if (!stopReason) stopReason = Error{kind, std::move(message)};
    }

    std::optional<std::size_t> bodyCap() const { return request.maxBodyBytes; }

    // The final response's head is complete: hand it over. False stops the transfer.
    bool deliverHead() {
        headDelivered = true;
        ResponseHead head;
        char* url = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
        // After redirects this is the address that really answered, not the one requested.
        head.url = url ? url : request.url;
        head.statusCode = status;
        // No usable code was read from a status line, so curl's own record is asked.
        if (head.statusCode == 0) {
            long code = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            head.statusCode = static_cast<int>(code);
        }
        head.headers = std::move(headers);
        headers.clear();
        head.mimeType = mimeTypeOf(head.header("Content-Type").value_or(""));

        // The handler sees the head before the status and size checks, so for a 404 with
        // failOnHttpError it gets the head first and then an http error at completion.
        if (handler.onResponse && !handler.onResponse(head)) {
            stop(ErrorKind::cancelled, "cancelled by the response handler");
            return false;
        }
        if (state->cancelRequested) {
            stop(ErrorKind::cancelled, "cancelled");
            return false;
        }
        if (request.failOnHttpError && head.statusCode >= 400) {
            stop(ErrorKind::http, "HTTP status " + std::to_string(head.statusCode));
            return false;
        }
        auto length = head.expectedContentLength();
        // Refuses a body by its announced length before any of it arrives: with a cap of 1000, a
        // length of 1001 stops here and 1000 passes. A HEAD answer may announce a length but
        // carries no body, so it is exempt.
        if (request.method != Method::head && length && bodyCap() && *length > *bodyCap()) {
            stop(ErrorKind::tooLarge, "body of " + std::to_string(*length) + " bytes is over the limit");
            return false;
        }
        return true;
    }

    std::optional<std::string> redirectTarget() const {
        if (!isRedirectStatus(status)) return std::nullopt;
        for (const auto& [name, value] : headers) {
            // Length 8 plus the prefix test makes this an exact match that ignores case. An empty
            // Location is no redirect, so that response is delivered as the final one.
            if (name.size() == 8 && startsWithIgnoringCase(name, "Location") && !value.empty()) return value;
        }
        return std::nullopt;
    }

    // Whether `location`, resolved against the current URL, is http or https.
    bool isHTTPTarget(const std::string& location) const {
        char* current = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
        detail::CurlUrlPtr url(curl_url());
        if (!url) return false;
        // The current URL is set first so that a relative target such as "/live" takes over its
        // scheme. The flag lets curl parse schemes it does not support, so that they can be named
        // and refused.
        const bool resolved =
            curl_url_set(url.get(), CURLUPART_URL, current ? current : request.url.c_str(), 0) == CURLUE_OK &&
            curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
        const auto scheme = resolved ? detail::curlUrlPart(url.get(), CURLUPART_SCHEME) : std::nullopt;
        // curl cannot follow what does not resolve; let it report that.
        if (!scheme) return true;
        const std::string& s = *scheme;
        // Accepts exactly "http" and "https" in any case. With httpsOnly, a redirect to http
        // passes here and is refused by curl's own redirect protocols.
        return startsWithIgnoringCase(s, "http") && (s.size() == 4 || (s.size() == 5 && (s[4] == 's' || s[4] == 'S')));
    }

    bool onHeaderLine(std::string_view line) {
        lastActivity = SteadyClock::now();
        if (headDelivered) return true;  // trailers
        // A status line opens a new response, so the fields of an earlier redirect or 1xx answer
        // are dropped and do not leak into the final head.
        if (startsWithIgnoringCase(line, "HTTP/") || startsWithIgnoringCase(line, "ICY ")) {
            status = 0;
            headers.clear();
            headerBytes = 0;
            auto codeStart = line.find(' ');
            // The three characters after the first space are the code: "ICY 200 OK" gives 200.
            // Text that is not a number gives 0, which deliverHead() replaces with curl's code.
            if (codeStart != std::string_view::npos) status = std::atoi(std::string(line.substr(codeStart + 1, 3)).c_str());
            return true;
        }
        // An empty line ends a head. Interim answers and redirects are passed over here, so the
        // handler sees only the final response.
        if (text::trimmedAsciiWhitespace(line).empty()) {
            if (status >= 100 && status < 200) return true;
            if (auto location = redirectTarget()) {
                // curl follows it, or fails with the reason. Its own refusal of other
                // schemes reads like any unsupported protocol, so tell it apart here.
                if (!isHTTPTarget(*location)) {
                    stop(ErrorKind::unsupportedScheme, "redirect to a scheme other than http or https");
                    return false;
                }
                return true;
            }
            return deliverHead();
        }
        headerBytes += line.size();
        // Checked before adding, so 256 fields are accepted and the next line stops the transfer.
        // Without the bounds a server could make the head grow without end.
        if (headers.size() >= kMaxHeaderFields || headerBytes > kMaxHeaderBytes) {
            stop(ErrorKind::tooLarge, "response head is too large");
            return false;
        }
        auto colon = line.find(':');
        // A line without a colon is skipped, yet its bytes have been counted.
        if (colon == std::string_view::npos) return true;
        headers.emplace_back(std::string(text::trimmedAsciiWhitespace(line.substr(0, colon))), std::string(text::trimmedAsciiWhitespace(line.substr(colon + 1))));
        return true;
    }

    bool onBody(std::string_view block) {
        lastActivity = SteadyClock::now();
        if (state->cancelRequested) {
            stop(ErrorKind::cancelled, "cancelled");
            return false;
        }
        if (!headDelivered && !deliverHead()) return false;
        // bodyBytes never exceeds the cap, so the subtraction cannot wrap, while a sum could. With
        // a cap of 100 and 90 received, a block of 11 is over the remaining 10 and is refused
        // whole; none of it reaches the handler.
        if (bodyCap() && block.size() > *bodyCap() - bodyBytes) {
            stop(ErrorKind::tooLarge, "body is over the limit of " + std::to_string(*bodyCap()) + " bytes");
            return false;
        }
        bodyBytes += block.size();
        if (handler.onData && !handler.onData(block)) {
            stop(ErrorKind::cancelled, "cancelled by the data handler");
            return false;
        }
        return true;
    }

    static size_t headerCallback(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        // Any count other than the full length makes curl abort; errorFor() then reports the
        // stored reason instead of curl's write error.
        return t->onHeaderLine(std::string_view(data, size * count)) ? size * count : 0;
    }

    static size_t writeCallback(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        // Uses curl's error value, not 0, because 0 would mean success for an empty block.
        return t->onBody(std::string_view(data, size * count)) ? size * count : CURL_WRITEFUNC_ERROR;
    }

    static int progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploadedNow) {
        auto* t = static_cast<Transfer*>(self);
        // Only a changed upload count is activity. Curl also calls this while nothing moves, and
        // counting those calls would keep a stalled transfer alive.
        if (uploadedNow != t->uploaded) {
            t->uploaded = uploadedNow;
            t->lastActivity = SteadyClock::now();
        }
        // A nonzero result aborts the transfer, so a cancel works even while no data arrives.
        return t->state->cancelRequested ? 1 : 0;
    }

    // Opens curl's sockets, noting why one could not be opened: that failure is
    // this machine's, not the server's.
    static curl_socket_t openSocket(void* data, curlsocktype, curl_sockaddr* address) {
        auto* t = static_cast<Transfer*>(data);
        if (const int injected = injectedSocketError.load(std::memory_order_relaxed)) {
            // Sets the errno as a real shortage would, so errorFor() reports a local error by the
            // same path.
            t->socketErrno = injected;
            return CURL_SOCKET_BAD;
        }
        const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        // Only a want of resources; a family the host lacks (EAFNOSUPPORT) is tried past.
        if (fd == CURL_SOCKET_BAD && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM))
            t->socketErrno = errno;
        return fd;
    }

    // Sets up the easy handle; an error when the request cannot be sent at all.
    std::optional<Error> prepare(CookieStore& cookies) {
        auto url = ParsedURL::parse(request.url);
        if (!url) return Error{ErrorKind::invalidRequest, "not an absolute URL"};
        if (!url->isHTTP()) {
            return Error{ErrorKind::unsupportedScheme, "scheme \"" + url->scheme + "\" is not supported"};
        }
        // A line break inside a name or value would let it add header lines of its own, so such
        // requests fail before a handle is created.
        for (const auto& [name, value] : request.headers) {
            if (name.empty() || name.find(':') != std::string::npos || hasLineBreakOrNul(name) ||
                hasLineBreakOrNul(value)) {
                return Error{ErrorKind::invalidRequest, "malformed request header"};
            }
        }
        if (hasLineBreakOrNul(request.userAgent)) return Error{ErrorKind::invalidRequest, "malformed user agent"};

        easy = curl_easy_init();
        if (!easy) return Error{ErrorKind::local, "cannot create a transfer"};
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        // Curl holds this address here and in the callbacks below, so a Transfer must not move in
        // memory. Moving the unique_ptr that owns it is fine.
        curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
        // Keeps curl from using signals for timeouts, which does not work in a program with
        // several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Transfer::openSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
        // The same list governs redirects, so httpsOnly also rules out being sent on to plain
        // http.
        const char* protocols = request.httpsOnly ? "https" : "http,https";
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
        if (!request.trustedCAFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, request.trustedCAFile.c_str());
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        // Curl reads -1 as unlimited, so negative values are raised to 0, which allows no
        // redirect.
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, request.maxRedirects)));
        curl_easy_setopt(easy, CURLOPT_HTTP200ALIASES, statusAliases());
        curl_easy_setopt(easy, CURLOPT_HTTP09_ALLOWED, 0L);
        // A proxy's CONNECT answer is no response of ours.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::headerCallback);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::writeCallback);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::progressCallback);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
        // Curl calls the progress function only when this is 0; cancelling and upload activity
        // depend on it.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        // Zero or less sets no overall limit; the idle timeout is separate and is checked by the
        // network loop.
        if (request.totalTimeout.count() > 0) {
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
        }
        if (!request.userAgent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent.c_str());

        switch (request.method) {
            case Method::get:
                break;
            case Method::head:
                curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
                break;
            case Method::post:
                curl_easy_setopt(easy, CURLOPT_POST, 1L);
                // The size must be set before the copy: curl then copies that many bytes, and a
                // body with NUL bytes is not cut short.
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
                curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
                // No "Expect: 100-continue" round trip before the body.
                headerList = curl_slist_append(headerList, "Expect:");
                break;
        }
        for (const auto& [name, value] : request.headers) {
            // curl drops "Name:" and sends "Name;" as an empty header.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            headerList = curl_slist_append(headerList, line.c_str());
        }
        if (headerList) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
        if (request.useCookies) cookies.attach(easy);
        return std::nullopt;
    }

    Error errorFor(CURLcode code) const {
        // Our own reason comes first, since curl knows a stop by a callback only as a generic
        // write error or abort. A cancel comes next, even when curl finished without error.
        if (stopReason) return *stopReason;
        if (state->cancelRequested) return Error{ErrorKind::cancelled, "cancelled"};
        if (code == CURLE_OK) return Error{};
        std::string message = errorBuffer[0] ? std::string(errorBuffer) : curl_easy_strerror(code);
        // A failed open matters only if no response came; curl may have gone on to another address
        // and succeeded.
        if (socketErrno != 0 && !headDelivered)
            return Error{ErrorKind::local, "cannot open a socket: " + std::string(std::strerror(socketErrno))};
        switch (code) {
            case CURLE_OPERATION_TIMEDOUT: return Error{ErrorKind::timedOut, message};
            case CURLE_TOO_MANY_REDIRECTS: return Error{ErrorKind::tooManyRedirects, message};
            case CURLE_FILESIZE_EXCEEDED: return Error{ErrorKind::tooLarge, message};
            // curl refuses a single header line over its own cap as "Out of memory".
            case CURLE_OUT_OF_MEMORY:
                if (!headDelivered) return Error{ErrorKind::tooLarge, "response head is too large"};
                return Error{ErrorKind::network, message};
            case CURLE_ABORTED_BY_CALLBACK: return Error{ErrorKind::cancelled, message};
            default: return Error{ErrorKind::network, message};
        }
    }
};

}  // namespace detail

using detail::Transfer;

// The part of the client that the network thread works on. The thread holds a shared pointer to
// it, and handles reach it through a weak one.
struct HttpClient::Core {
    CURLM* multi = nullptr;
    std::shared_ptr<CookieStore> cookies;

    std::mutex mutex;
    std::vector<std::unique_ptr<Transfer>> incoming;  // guarded by mutex
    bool stopping = false;                           // guarded by mutex

    // Network thread only.
    std::vector<std::unique_ptr<Transfer>> active;

    ~Core() {
        if (multi) curl_multi_cleanup(multi);
    }

    // The one multi call that other threads may make. It ends a running poll, or makes the next
    // one return at once, so a wake between two polls is not lost.
    void wake() { curl_multi_wakeup(multi); }

    void submit(std::unique_ptr<Transfer> transfer) {
        {
            std::lock_guard lock(mutex);
            // Checked under the same lock that sets the flag: a transfer is either queued in time
            // for run() to drain it, or refused here.
            if (!stopping) {
                incoming.push_back(std::move(transfer));
                transfer = nullptr;
            }
        }
        // Done after the lock is released, because the completion handler may start another
        // transfer and take the mutex again.
        if (transfer) {
            // The client is shutting down; this caller's thread completes it.
            complete(std::move(transfer), Error{ErrorKind::cancelled, "the HTTP client has shut down"});
            return;
        }
        wake();
    }

    static void complete(std::unique_ptr<Transfer> transfer, Error error) {
        // The handler and state are taken out first, so the transfer and its other handlers are
        // already destroyed, and the state already reads finished, when the completion handler
        // runs.
        auto handler = std::move(transfer->handler.onComplete);
        auto state = transfer->state;
        transfer.reset();
        state->finished = true;
        if (handler) handler(error);
    }

    void finish(Transfer* transfer, Error error) {
        // Looking the transfer up makes a call for one no longer active harmless.
        auto it = std::find_if(active.begin(), active.end(), [&](const auto& t) { return t.get() == transfer; });
        if (it == active.end()) return;
        auto owned = std::move(*it);
        active.erase(it);
        // The easy handle must leave the multi handle before complete() destroys it.
        curl_multi_remove_handle(multi, owned->easy);
        complete(std::move(owned), std::move(error));
    }

    void startIncoming() {
        std::vector<std::unique_ptr<Transfer>> batch;
        {
            std::lock_guard lock(mutex);
            // Takes the whole queue in one swap, so the lock is not held while handles are set up
            // or completion handlers run.
            batch.swap(incoming);
        }
        for (auto& transfer : batch) {
            if (transfer->state->cancelRequested) {
                complete(std::move(transfer), Error{ErrorKind::cancelled, "cancelled"});
                continue;
            }
            if (auto error = transfer->prepare(*cookies)) {
                complete(std::move(transfer), std::move(*error));
                continue;
            }
            // Restarts the idle clock, so time spent in the queue does not count as idle.
            transfer->lastActivity = SteadyClock::now();
            if (curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
                complete(std::move(transfer), Error{ErrorKind::local, "cannot start the transfer"});
                continue;
            }
            active.push_back(std::move(transfer));
        }
    }

    void collectDone() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            Transfer* transfer = nullptr;
            // Yields the Transfer that prepare() stored in the handle.
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            if (!transfer) continue;
            // Copied now, because the message is no longer valid once finish() removes the handle.
            CURLcode code = message->data.result;
            // A transfer can succeed with its head not yet handed over, so it is delivered here.
            // If that is refused, the stop reason it leaves becomes the error below.
            if (code == CURLE_OK && !transfer->headDelivered && !transfer->stopReason) transfer->deliverHead();
            Error error = transfer->errorFor(code);
            finish(transfer, std::move(error));
        }
    }

    // Cancels and idle timeouts; returns how long until the next idle deadline.
    std::optional<SteadyClock::duration> checkDeadlines() {
        auto now = SteadyClock::now();
        std::optional<SteadyClock::duration> next;
        // Ended transfers are gathered first, because finish() erases from the list this loop
        // walks.
        std::vector<std::pair<Transfer*, Error>> ended;
        for (const auto& transfer : active) {
            if (transfer->state->cancelRequested) {
                ended.emplace_back(transfer.get(), Error{ErrorKind::cancelled, "cancelled"});
                continue;
            }
            auto idle = transfer->request.idleTimeout;
            // An idle timeout of zero or less switches the check off for this transfer.
            if (idle.count() <= 0) continue;
            auto deadline = transfer->lastActivity + idle;
            if (deadline <= now) {
                ended.emplace_back(transfer.get(), Error{ErrorKind::timedOut, "no data for " +
                                                                                  std::to_string(idle.count()) + " ms"});
            } else if (!next || deadline - now < *next) {
                next = deadline - now;
            }
        }
        for (auto& [transfer, error] : ended) finish(transfer, std::move(error));
        return next;
    }

    void run() {
        for (;;) {
            startIncoming();
            {
                // Tested after each start of queued work; the final drain below catches what was
                // queued since.
                std::lock_guard lock(mutex);
                if (stopping) break;
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            collectDone();
            auto untilDeadline = checkDeadlines();

            long wait = kMaxPollMilliseconds;
            long curlWait = -1;
            curl_multi_timeout(multi, &curlWait);
            // The shortest of three waits is used: with curl asking for 250 ms and an idle
            // deadline in 1200 ms, the poll lasts 250 ms. A negative curl value means it has no
            // timer.
            if (curlWait >= 0) wait = std::min(wait, curlWait);
            if (untilDeadline) {
                // Rounded up, because 0.4 ms cut to 0 would make the loop spin until the deadline
                // passes.
                auto ms = std::chrono::ceil<std::chrono::milliseconds>(*untilDeadline).count();
                wait = std::min<long>(wait, static_cast<long>(ms));
            }
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max(0L, wait)), nullptr);
        }
        // Each finish() removes the front entry, so this ends with every active transfer completed
        // as cancelled.
        while (!active.empty()) {
            finish(active.front().get(), Error{ErrorKind::cancelled, "the HTTP client has shut down"});
        }
        std::vector<std::unique_ptr<Transfer>> rest;
        {
            std::lock_guard lock(mutex);
            // Nothing can join the queue after this, since submit() refuses once stopping is set.
            rest.swap(incoming);
        }
        for (auto& transfer : rest) {
            complete(std::move(transfer), Error{ErrorKind::cancelled, "the HTTP client has shut down"});
        }
    }
};

void TransferHandle::cancel() const {
    if (!state_ || state_->finished) return;
    // The flag is set before the wake-up, so the woken thread sees it. The completion handler
    // still runs, later and normally on the network thread; this call does not wait for it.
    state_->cancelRequested = true;
    if (auto core = state_->core.lock()) core->wake();
}

bool TransferHandle::isFinished() const { return !state_ || state_->finished; }

HttpClient::HttpClient(std::shared_ptr<CookieStore> cookies)
    : cookies_(std::move(cookies)), core_(std::make_shared<Core>()) {
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    core_->cookies = cookies_;
    core_->multi = curl_multi_init();
    if (!core_->multi) throw std::runtime_error("cannot create the HTTP client");
    // Started last, because run() uses the multi handle and the cookie store at once.
    thread_ = std::thread([core = core_] { core->run(); });
}

HttpClient::~HttpClient() {
    {
        std::lock_guard lock(core_->mutex);
        // Set before the wake-up, so the loop finds it on its next pass. Transfers still open
        // complete as cancelled before the join returns, so the client must not be destroyed from
        // one of its own handlers, which run on that thread.
        core_->stopping = true;
    }
    core_->wake();
    thread_.join();
}

HttpClient& HttpClient::shared() {
    // The cookie store is a static object, so the pointer's deleter does nothing. It is created
    // before the client is complete and is therefore destroyed after it.
    static HttpClient client(std::shared_ptr<CookieStore>(&CookieStore::shared(), [](CookieStore*) {}));
    return client;
}

TransferHandle HttpClient::stream(Request request, StreamHandler handler) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->handler = std::move(handler);
    transfer->state = std::make_shared<detail::TransferState>();
    transfer->state->core = core_;
    // Made before the transfer is moved away. Handlers may already run on the network thread
    // before this function returns.
    TransferHandle handle(transfer->state);
    core_->submit(std::move(transfer));
    return handle;
}

TransferHandle HttpClient::fetch(Request request, std::function<void(FetchResult)> done) {
    // A fetch gathers the body in memory, so it always gets a cap; stream() leaves an unset one
    // unlimited.
    if (!request.maxBodyBytes) request.maxBodyBytes = kDefaultFetchLimit;
    auto result = std::make_shared<FetchResult>();
    StreamHandler handler;
    handler.onResponse = [result](const ResponseHead& head) {
        result->head = head;
        return true;
    };
    handler.onData = [result](std::string_view block) {
        result->body.append(block);
        return true;
    };
    handler.onComplete = [result, done = std::move(done)](const Error& error) {
        result->error = error;
        // No partial body is passed on after a failure, but the head stays, so the caller can
        // still read the status.
        if (!error.ok()) result->body.clear();
        if (done) done(std::move(*result));
    };
    return stream(std::move(request), std::move(handler));
}

rt::Future<FetchResult> HttpClient::fetchAsync(Request request, TransferHandle* handle) {
    rt::Promise<FetchResult> promise;
    auto future = promise.future();
    // The lambda keeps its own copy of the promise, which is set wherever the transfer completes:
    // on the network thread, or on the caller's when the client is shutting down.
    auto transfer = fetch(std::move(request), [promise](FetchResult result) { promise.set(std::move(result)); });
    if (handle) *handle = transfer;
    return future;
}

}  // namespace tavelo::net
