/*
 * Serves registered test replies on loopback ports and records what clients sent. Requests to the
 * cpp-httplib listeners go through serveHttp, which finds a handler and lets apply turn its Reply
 * into a response; the raw listener accepts sockets itself and gives each connection a thread that
 * plays a byte script. Both paths share the route maps, the request log and the stop flag under
 * one mutex, and one condition variable announces changes to them. A path is held either as a
 * handler or as a raw script, and url() picks the port from that. On shutdown the flag is set and
 * the eventfd written before threads are joined, so that waiting threads wake up.
 */
#include "tests/support/LoopbackHttpServer.h"

#include "tests/support/TestCertificates.h"

#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tavelo::test {

namespace {

// The sizes are compared first because std::equal reads as many characters from b as a has.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values other than EOF, which a plain char
               // above 127 can be, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns a copy, so the result does not depend on the buffer the view points into.
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

// Checked before each read, so the buffered data can pass this by up to one 4096-byte read.
constexpr std::size_t kMaxRequestHead = 64 * 1024;
// A larger Content-Length is clamped to this, which bounds how long serveRaw keeps reading a body.
constexpr std::size_t kMaxRequestBody = 1024 * 1024;

}  // namespace

// An absent header gives nullopt, while a header sent without a value gives an empty string.
std::optional<std::string> LoopbackHttpServer::RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

// Status 200 and the whole-body kind come from Reply's defaults.
LoopbackHttpServer::Reply LoopbackHttpServer::Reply::text(std::string body, std::string contentType) {
    Reply r;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return r;
}

LoopbackHttpServer::Reply LoopbackHttpServer::Reply::status(int code, std::string body) {
    Reply r;
    r.statusCode = code;
    r.body = std::move(body);
    return r;
}

LoopbackHttpServer::Reply LoopbackHttpServer::Reply::redirect(std::string location, int code) {
    Reply r;
    r.statusCode = code;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

// With three chunks and a pause of 10 ms the body takes about 20 ms, as the first chunk goes out
// at once.
LoopbackHttpServer::Reply LoopbackHttpServer::Reply::paced(std::vector<std::string> chunks,
                                                           std::chrono::milliseconds pause, std::string contentType) {
    Reply r;
    r.kind = Body::paced;
    r.chunks = std::move(chunks);
    r.pause = pause;
    r.contentType = std::move(contentType);
    return r;
}

LoopbackHttpServer::Reply LoopbackHttpServer::Reply::endless(std::size_t chunkSize, std::chrono::milliseconds pause,
                                                             std::string contentType) {
    Reply r;
    r.kind = Body::endless;
    r.pause = pause;
    r.contentType = std::move(contentType);
    // Each chunk is computed from its index alone, so nothing is carried from one to the next.
    // With chunkSize 10, chunk 2 starts at offset 20 with 'u', and chunk 3 at offset 30 with 'e',
    // since 30 % 26 is 4.
    r.generate = [chunkSize](std::size_t index) {
        std::string chunk(chunkSize, '\0');
        for (std::size_t i = 0; i < chunkSize; ++i) chunk[i] = endlessByte(index * chunkSize + i);
        return chunk;
    };
    return r;
}

// With a declared length of 100 and a 10-byte body, the client reads 10 bytes and then sees the
// connection close with 90 still owed.
LoopbackHttpServer::Reply LoopbackHttpServer::Reply::truncated(std::size_t declaredLength, std::string body) {
    Reply r;
    r.kind = Body::truncated;
    r.declaredLength = declaredLength;
    r.body = std::move(body);
    r.contentType = "application/octet-stream";
    return r;
}

// Callable on temporaries or moved replies only. It returns a reference to the same object, so the
// result must be moved into a Reply or passed on within the same expression, not kept as a
// reference.
LoopbackHttpServer::Reply&& LoopbackHttpServer::Reply::withHeader(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
}

// The mutex guards the members from `stopping` down and also connectionThreads. The ports and
// descriptors are set before the threads that use them start.
struct LoopbackHttpServer::Impl {
    httplib::Server http;
    std::thread httpThread;
    int httpPort = 0;

    std::unique_ptr<TestCertificates> certificates;
    std::unique_ptr<httplib::SSLServer> https;
    std::thread httpsThread;
    int httpsPort = 0;

    int rawListener = -1;
    int stopEvent = -1;  // eventfd, readable once the server stops
    int rawPort = 0;
    std::thread acceptThread;
    std::vector<std::thread> connectionThreads;

    mutable std::mutex mutex;
    // Shared by several kinds of event (a recorded request, a closed raw connection, the stop), so
    // each waiter must recheck its own condition after waking.
    mutable std::condition_variable changed;
    bool stopping = false;
    std::map<std::string, Handler> handlers;
    std::map<std::string, RawReply> rawReplies;
    std::vector<RecordedRequest> recorded;
    // Counts accepted raw sockets until they are closed, including those that have not sent a full
    // request yet.
    std::size_t openRaw = 0;
    // Raw exchanges between their request and their last step, now and at most.
    std::size_t rawInFlight = 0;
    std::size_t peakRawInFlight = 0;

    void record(RecordedRequest request) {
        std::lock_guard lock(mutex);
        recorded.push_back(std::move(request));
        changed.notify_all();
    }

    // Waits `d` unless the server stops first; false when it stopped.
    bool pause(std::chrono::milliseconds d) {
        // The wait releases the mutex, so other threads can record and look up routes during a
        // pause. A notification about a request wakes it, but the predicate sends it back to sleep
        // for the remaining time.
        std::unique_lock lock(mutex);
        return !changed.wait_for(lock, d, [&] { return stopping; });
    }

    bool isStopping() const {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // --- HTTP listener ---

    void serveHttp(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest request;
        request.method = req.method;
        request.path = req.path;
        // Taken from the request target as sent: "/a?x=1&y=2" gives "x=1&y=2".
        if (auto q = req.target.find('?'); q != std::string::npos) request.query = req.target.substr(q + 1);
        for (const auto& [key, value] : req.headers) {
            // httplib adds these itself; they were not on the wire.
            if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT") continue;
            request.headers.emplace_back(key, value);
        }
        request.body = req.body;

        // The handler is copied under the lock and called after its release. It may therefore call
        // route() or url(), which take the same non-recursive mutex, and a test may replace the
        // route while the handler runs.
        Handler handler;
        {
            std::lock_guard lock(mutex);
            if (auto it = handlers.find(request.path); it != handlers.end()) handler = it->second;
        }
        // Recorded before a reply is produced, so a client that has its answer will find its
        // request in requests(). Unregistered paths are recorded too.
        record(request);
        if (!handler) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        apply(handler(request), res);
    }

    // Takes the reply by value because the streaming kinds move its parts into providers that
    // httplib calls after this method has returned.
    void apply(Reply reply, httplib::Response& res) {
        res.status = reply.statusCode;
        // The response headers are a multimap, so repeated names such as two Set-Cookie headers
        // are both kept.
        for (auto& [name, value] : reply.headers) res.headers.emplace(name, value);
        switch (reply.kind) {
            case Reply::Body::whole:
                res.set_content(reply.body, reply.contentType);
                break;
            case Reply::Body::paced: {
                auto chunks = std::make_shared<std::vector<std::string>>(std::move(reply.chunks));
                // The position lives behind a shared_ptr because the provider is called once per
                // chunk and may be copied as a std::function; copies must advance the same
                // counter.
                auto next = std::make_shared<std::size_t>(0);
                res.set_chunked_content_provider(
                    reply.contentType, [this, chunks, next, pauseTime = reply.pause](size_t, httplib::DataSink& sink) {
                        // done() writes the end of the chunked body. An empty chunk list comes
                        // here on the first call and gives a complete, empty body.
                        if (*next == chunks->size()) {
                            sink.done();
                            return true;
                        }
                        // Returning false aborts the response, so a client sees a broken stream on
                        // shutdown and not a regular end.
                        if (*next > 0 && !pause(pauseTime)) return false;
                        const auto& chunk = (*chunks)[(*next)++];
                        return sink.write(chunk.data(), chunk.size());
                    });
                break;
            }
            case Reply::Body::endless: {
                auto next = std::make_shared<std::size_t>(0);
                auto due = std::make_shared<std::chrono::steady_clock::time_point>();
                res.set_chunked_content_provider(
                    reply.contentType,
                    [this, next, due, generate = std::move(reply.generate), pauseTime = reply.pause](
                        size_t, httplib::DataSink& sink) {
                        // With a pause of zero, pause() is never reached, so this check is what
                        // ends the stream when the server stops.
                        if (isStopping()) return false;
                        // The schedule starts with the first chunk, not when the reply was built.
                        if (*next == 0) *due = std::chrono::steady_clock::now();
                        auto chunk = generate((*next)++);
                        if (!sink.write(chunk.data(), chunk.size())) return false;
                        if (pauseTime.count() == 0) return true;
                        // One chunk every `pause` on a fixed schedule, as a live
                        // source's server sends: time this thread lost on busy cores
                        // is made up (up to a second of it), not added to the
                        // stream's length.
                        const auto now = std::chrono::steady_clock::now();
                        *due = std::max(*due + pauseTime, now - std::chrono::seconds(1));
                        using std::chrono::milliseconds;
                        // With a 100 ms pause, chunk 1 is due at 100. If its write ends only at
                        // 230, chunk 2 was due at 200, so it goes out at once, and chunk 3 waits
                        // the 70 ms left until 300. Rounding up keeps a remaining fraction of a
                        // millisecond from becoming zero and sending early.
                        const auto wait = std::chrono::ceil<milliseconds>(*due - now);
                        return wait.count() <= 0 || pause(wait);
                    });
                break;
            }
            case Reply::Body::truncated: {
                auto body = std::make_shared<std::string>(std::move(reply.body));
                res.set_content_provider(reply.declaredLength, reply.contentType,
                                         [body](size_t offset, size_t, httplib::DataSink& sink) {
                                             // The offset counts the bytes already sent, so the
                                             // body is written on the first call only.
                                             if (offset == 0) sink.write(body->data(), body->size());
                                             return false;  // closes the connection short of the length
                                         });
                break;
            }
        }
    }

    // --- Raw listener ---

    void acceptLoop() {
        for (;;) {
            // Nobody reads stopEvent, so once written it stays readable and wakes this loop and
            // every connection thread waiting in poll.
            pollfd fds[2] = {{rawListener, POLLIN, 0}, {stopEvent, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            int fd = ::accept4(rawListener, nullptr, nullptr, SOCK_CLOEXEC);
            // The client may have gone between poll and accept; the loop just waits for the next
            // one.
            if (fd < 0) continue;
            // Held while the thread is added, so the stop check and the change to
            // connectionThreads are one step.
            std::lock_guard lock(mutex);
            if (stopping) {
                ::close(fd);
                return;
            }
            ++openRaw;
            // Finished threads stay in the vector until the destructor joins them.
            connectionThreads.emplace_back([this, fd] {
                serveRaw(fd);
                ::close(fd);
                // The socket is closed before the count drops, so a count of zero means that the
                // accepted sockets have been closed.
                std::lock_guard lock(mutex);
                --openRaw;
                changed.notify_all();
            });
        }
    }

    // Waits until fd is readable; false when the server stops first.
    bool waitReadable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopEvent, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            // A stop wins over pending data. A hang-up or error on fd counts as readable, and the
            // caller's recv then reports it.
            if (fds[1].revents) return false;
            return true;
        }
    }

    // Reads one request, records it, then plays the script for its path. Returning at any point
    // ends the connection, because the calling thread closes fd afterwards.
    void serveRaw(int fd) {
        std::string data;
        std::size_t headEnd = std::string::npos;
        char buffer[4096];
        // The whole buffer is searched after each read, since the blank line may be split between
        // two reads.
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            if (data.size() > kMaxRequestHead || !waitReadable(fd)) return;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // A client that leaves before completing its head is not recorded.
            if (n <= 0) return;
            data.append(buffer, static_cast<std::size_t>(n));
        }

        RecordedRequest request;
        std::string_view head(data.data(), headEnd);
        auto lineEnd = head.find("\r\n");
        std::string_view requestLine = head.substr(0, lineEnd);
        auto sp1 = requestLine.find(' ');
        // Without a first space the search must start at npos, which finds nothing; npos + 1 would
        // wrap to 0 and search from the start.
        auto sp2 = requestLine.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
        if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return;
        request.method = std::string(requestLine.substr(0, sp1));
        // For "GET /icy?x=1 HTTP/1.1" the spaces are at 3 and 12, so the target is the 8
        // characters "/icy?x=1", split below into path "/icy" and query "x=1".
        std::string target(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
        if (auto q = target.find('?'); q != std::string::npos) {
            request.query = target.substr(q + 1);
            target.resize(q);
        }
        request.path = target;
        std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            auto end = head.find("\r\n", pos);
            // The head was cut before the blank line, so its last header has no line end of its
            // own.
            if (end == std::string_view::npos) end = head.size();
            auto line = head.substr(pos, end - pos);
            if (auto colon = line.find(':'); colon != std::string_view::npos) {
                request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
            }
            pos = end + 2;
        }
        // Reads do not stop at the head's end, so the start of the body may already be here, after
        // the 4 bytes of the blank line.
        std::string body = data.substr(headEnd + 4);
        if (auto length = request.header("Content-Length")) {
            // A value that is not a number parses as 0, and no further body is read.
            std::size_t wanted = std::min<std::size_t>(std::strtoull(length->c_str(), nullptr, 10), kMaxRequestBody);
            while (body.size() < wanted) {
                if (!waitReadable(fd)) return;
                ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                // A client that closes early is still recorded, with the part of the body that
                // arrived.
                if (n <= 0) break;
                body.append(buffer, static_cast<std::size_t>(n));
            }
        }
        request.body = std::move(body);

        // Copied under the lock, so raw() can replace the script while this connection plays the
        // old one.
        std::optional<RawReply> reply;
        {
            std::lock_guard lock(mutex);
            if (auto it = rawReplies.find(request.path); it != rawReplies.end()) reply = it->second;
        }
        record(std::move(request));
        if (!reply) {
            sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        // Counted until just before the last step is written: a client cannot
        // have its answer, and start another request, before the count drops.
        {
            std::lock_guard lock(mutex);
            peakRawInFlight = std::max(peakRawInFlight, ++rawInFlight);
        }
        // Makes uncount() harmless to call again: several exits below call it, and a second
        // decrement could wrap the unsigned counter.
        bool counted = true;
        const auto uncount = [&] {
            if (!counted) return;
            counted = false;
            std::lock_guard lock(mutex);
            --rawInFlight;
        };
        for (std::size_t i = 0; i < reply->steps.size(); ++i) {
            const auto& step = reply->steps[i];
            if (step.pauseBefore.count() > 0 && !pause(step.pauseBefore)) return uncount();
            // In a script of three steps this happens at i = 2, after that step's pause and before
            // its write.
            if (i + 1 == reply->steps.size()) uncount();
            if (!sendAll(fd, step.bytes)) return uncount();
        }
        // For a script without steps, as stall() registers, the loop never runs and the count
        // drops here.
        uncount();
        if (!reply->holdOpen) return;
        // Hold until the client closes or the server stops; whatever the client
        // still sends is read and dropped.
        while (waitReadable(fd)) {
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
        }
    }

    // send may take only part of the bytes, so the rest is offered again until the view is empty.
    // MSG_NOSIGNAL turns a write to a closed connection into an error; the default SIGPIPE would
    // end the test process.
    static bool sendAll(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
};

// Starts the HTTP listener first, then the raw one; startHttps() adds the third on demand. Failure
// to bind either listener throws.
LoopbackHttpServer::LoopbackHttpServer() : impl_(std::make_unique<Impl>()) {
    auto& impl = *impl_;

    // One request per connection: a kept-alive idle connection would hold up the
    // server's shutdown for its keep-alive timeout.
    impl.http.set_keep_alive_max_count(1);
    impl.http.set_keep_alive_timeout(1);
    // The reference stays valid because Impl lives on the heap and the destructor joins the
    // listener threads before it is freed.
    auto dispatch = [&impl](const httplib::Request& req, httplib::Response& res) { impl.serveHttp(req, res); };
    // The patterns match every path, and serveHttp looks up the route per request, so routes can
    // change while the server runs. cpp-httplib sends HEAD requests through the GET handlers.
    impl.http.Get(".*", dispatch);
    impl.http.Post(".*", dispatch);
    impl.http.Put(".*", dispatch);
    impl.http.Delete(".*", dispatch);
    impl.http.Patch(".*", dispatch);
    impl.http.Options(".*", dispatch);
    impl.httpPort = impl.http.bind_to_any_port("127.0.0.1");
    if (impl.httpPort <= 0) throw std::runtime_error("loopback server: cannot bind the HTTP listener");
    impl.httpThread = std::thread([&impl] { impl.http.listen_after_bind(); });
    // stop() only takes effect once the listener runs.
    for (int i = 0; i < 5000 && !impl.http.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    impl.stopEvent = ::eventfd(0, EFD_CLOEXEC);
    impl.rawListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below writes the chosen one back into
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (impl.stopEvent < 0 || impl.rawListener < 0 ||
        ::bind(impl.rawListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl.rawListener, 64) != 0 ||
        ::getsockname(impl.rawListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread ends the process, so the HTTP thread is joined first.
        impl.http.stop();
        impl.httpThread.join();
        throw std::runtime_error("loopback server: cannot bind the raw listener");
    }
    impl.rawPort = ntohs(address.sin_port);
    impl.acceptThread = std::thread([&impl] { impl.acceptLoop(); });
}

// The order matters: announce the stop, stop and join the listeners, join the connection threads,
// and close the two descriptors last, when no thread polls them any more.
LoopbackHttpServer::~LoopbackHttpServer() {
    auto& impl = *impl_;
    {
        // Setting the flag under the mutex keeps a thread from missing the notification between
        // its check and its sleep.
        std::lock_guard lock(impl.mutex);
        impl.stopping = true;
        impl.changed.notify_all();
    }
    // An eventfd takes writes of exactly 8 bytes, and a nonzero value makes it readable.
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(impl.stopEvent, &one, sizeof one);
    impl.http.stop();
    if (impl.httpThread.joinable()) impl.httpThread.join();
    if (impl.https) impl.https->stop();
    if (impl.httpsThread.joinable()) impl.httpsThread.join();
    // Once the accept thread has ended, no connection thread can be added, so the list taken below
    // is complete.
    if (impl.acceptThread.joinable()) impl.acceptThread.join();
    std::vector<std::thread> threads;
    {
        // The threads are moved out and joined without the lock, because each one takes this mutex
        // at its end and would otherwise never finish.
        std::lock_guard lock(impl.mutex);
        threads.swap(impl.connectionThreads);
    }
    for (auto& t : threads) t.join();
    ::close(impl.rawListener);
    ::close(impl.stopEvent);
}

void LoopbackHttpServer::route(const std::string& path, Reply reply) {
    // The stored reply is copied for each request, so a route can be used repeatedly and a
    // streaming reply starts from its beginning each time.
    handle(path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void LoopbackHttpServer::handle(const std::string& path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    // Removing the raw script keeps the path in one map only, which url() relies on to choose the
    // port.
    impl_->rawReplies.erase(path);
    impl_->handlers[path] = std::move(handler);
}

void LoopbackHttpServer::redirectChain(const std::vector<std::string>& paths, const std::string& finalURL, int code) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // For paths {"/a", "/b"}, "/a" redirects to url("/b") and "/b" to finalURL. finalURL is
        // used as given, so it may point to another listener.
        route(paths[i], Reply::redirect(i + 1 < paths.size() ? url(paths[i + 1]) : finalURL, code));
    }
}

void LoopbackHttpServer::raw(const std::string& path, RawReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->handlers.erase(path);
    impl_->rawReplies[path] = std::move(reply);
}

// No steps and holdOpen set: the request is recorded, then the connection waits for the client or
// the stop.
void LoopbackHttpServer::stall(const std::string& path) { raw(path, RawReply{{}, true}); }

std::string LoopbackHttpServer::url(const std::string& path) const {
    bool isRaw;
    {
        std::lock_guard lock(impl_->mutex);
        // The query is dropped for the lookup only: "/icy?x=1" is looked up as "/icy" and returned
        // in full. The port is chosen now, so a raw path must be registered before its URL is
        // asked for.
        auto plain = path.substr(0, path.find('?'));
        isRaw = impl_->rawReplies.count(plain) > 0;
    }
    return "http://127.0.0.1:" + std::to_string(isRaw ? impl_->rawPort : impl_->httpPort) + path;
}

int LoopbackHttpServer::port() const { return impl_->httpPort; }

// Later calls return at once. The check and the setup take no lock, so calls must come from one
// thread at a time.
void LoopbackHttpServer::startHttps() {
    auto& impl = *impl_;
    if (impl.https) return;
    impl.certificates = std::make_unique<TestCertificates>();
    impl.https = std::make_unique<httplib::SSLServer>(impl.certificates->serverCertificate(),
                                                      impl.certificates->serverKey());
    if (!impl.https->is_valid()) throw std::runtime_error("loopback server: cannot set up TLS");
    impl.https->set_keep_alive_max_count(1);
    impl.https->set_keep_alive_timeout(1);
    // The same serveHttp as the HTTP listener, so handlers and the request log are shared.
    auto dispatch = [&impl](const httplib::Request& req, httplib::Response& res) { impl.serveHttp(req, res); };
    impl.https->Get(".*", dispatch);
    impl.https->Post(".*", dispatch);
    impl.httpsPort = impl.https->bind_to_any_port("127.0.0.1");
    if (impl.httpsPort <= 0) throw std::runtime_error("loopback server: cannot bind the HTTPS listener");
    impl.httpsThread = std::thread([&impl] { impl.https->listen_after_bind(); });
    for (int i = 0; i < 5000 && !impl.https->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Raw scripts are not looked up by this listener, so a path registered with raw() gets a 404 here.
std::string LoopbackHttpServer::httpsURL(const std::string& path) {
    startHttps();
    return "https://127.0.0.1:" + std::to_string(impl_->httpsPort) + path;
}

std::filesystem::path LoopbackHttpServer::caFile() {
    startHttps();
    return impl_->certificates->caFile();
}
int LoopbackHttpServer::rawPort() const { return impl_->rawPort; }

// Returns a copy, so the caller can inspect it while the listeners keep recording.
std::vector<LoopbackHttpServer::RecordedRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::vector<LoopbackHttpServer::RecordedRequest> LoopbackHttpServer::requestsFor(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> result;
    for (const auto& r : impl_->recorded) {
        // Compared exactly and without the query, so pass "/a" to find a request for "/a?x=1".
        if (r.path == path) result.push_back(r);
    }
    return result;
}

bool LoopbackHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // Counts from the server's start, not from this call: after two requests, waiting for one more
    // takes a count of 3.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= count; });
}

// The peak never falls during the server's life, so it can be read after the exchanges are over.
std::size_t LoopbackHttpServer::peakRawExchanges() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->peakRawInFlight;
}

// A momentary value: the count drops shortly after the client closes, once the connection's thread
// has noticed.
std::size_t LoopbackHttpServer::openRawConnections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->openRaw;
}

}  // namespace tavelo::test
