#pragma once

// An HTTP server on 127.0.0.1 for tests that talk to the network.
//
//   LoopbackHttpServer server;
//   server.route("/hello", LoopbackHttpServer::Reply::text("hi"));
//   server.route("/old", LoopbackHttpServer::Reply::redirect(server.url("/hello")));
//   server.handle("/echo", [](const auto& request) { return Reply::text(request.body); });
//   server.stall("/stuck");                    // reads the request, answers nothing
//   server.raw("/icy", {{"ICY 200 OK\r\ncontent-type: audio/mpeg\r\n\r\n"}});
//   client.get(server.url("/hello"));
//   server.requests();                          // what was sent, in arrival order
//
// Two listeners stand behind one object, each on its own free port:
// - the HTTP listener (cpp-httplib) serves `route`/`handle` paths and answers 404
//   for every path nobody registered; its replies may be paced, endless or cut off;
// - the raw listener serves `raw`/`stall` paths: it reads the request head and
//   writes scripted bytes verbatim (for responses no HTTP library would write,
//   such as an "ICY 200 OK" status line), with optional pauses, then closes the
//   connection or holds it open.
// url(path) names the listener that serves the path, so redirects between the two
// work with absolute URLs.
//
// Threads: both listeners run on their own threads; routes may be added or
// replaced from the test thread at any time. Every wait on the server side (a
// pause between chunks, a stall, an endless body) ends when the server stops,
// and the destructor stops both listeners and joins every thread it started.
// Endless bodies also end when the client goes away. (A client that stopped
// reading can hold a blocked write of the HTTP listener, and so the destructor,
// for up to cpp-httplib's 5 s write timeout.)

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelo::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class LoopbackHttpServer {
public:
    // What a client sent. The raw listener keeps the headers' order; the HTTP
    // listener sorts them by name. Names keep their spelling.
    struct RecordedRequest {
        std::string method;  // "GET", "HEAD", "POST", ...
        std::string path;    // without the query string
        std::string query;   // after '?', or empty
        HeaderList headers;
        std::string body;

        // First value of the header, compared case-insensitively.
        std::optional<std::string> header(std::string_view name) const;
    };

    // A reply of the HTTP listener. Build it with the factories below, then add
    // headers or change the status as needed.
    struct Reply {
        enum class Body {
            whole,      // `body` at once, with Content-Length
            paced,      // `chunks` in chunked encoding, `pause` before each one after the first
            endless,    // chunks from `generate(index)`, one every `pause`, until the client leaves
            truncated,  // Content-Length of `declaredLength`, then `body`, then the connection closes
        };

        int statusCode = 200;
        std::string contentType = "text/plain";
        HeaderList headers;
        Body kind = Body::whole;
        std::string body;
        std::vector<std::string> chunks;
        std::chrono::milliseconds pause{0};
        std::function<std::string(std::size_t index)> generate;
        std::size_t declaredLength = 0;

        static Reply text(std::string body, std::string contentType = "text/plain");
        static Reply status(int code, std::string body = {});
        static Reply redirect(std::string location, int code = 302);
        static Reply paced(std::vector<std::string> chunks, std::chrono::milliseconds pause,
                           std::string contentType = "application/octet-stream");
        // Endless body made of `chunkSize`-byte chunks of endlessByte() values, so a
        // client can check order and completeness at any offset.
        static Reply endless(std::size_t chunkSize, std::chrono::milliseconds pause,
                             std::string contentType = "application/octet-stream");
        // Announces `declaredLength` bytes, sends `body` (shorter) and closes.
        static Reply truncated(std::size_t declaredLength, std::string body);

        Reply&& withHeader(std::string name, std::string value) &&;
    };

    // The byte at `offset` of an endless() body.
    static char endlessByte(std::size_t offset) { return static_cast<char>('a' + offset % 26); }

    using Handler = std::function<Reply(const RecordedRequest&)>;

    // A scripted raw exchange: each step waits `pauseBefore`, then writes `bytes`.
    struct RawStep {
        std::string bytes;
        std::chrono::milliseconds pauseBefore{0};
    };
    struct RawReply {
        std::vector<RawStep> steps;
        // After the last step: close the connection, or keep it open until the
        // client closes it or the server stops.
        bool holdOpen = false;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // HTTP listener: any method on `path` gets `reply` (HEAD gets its head only).
    void route(const std::string& path, Reply reply);
    void handle(const std::string& path, Handler handler);
    // A chain of redirects: paths[0] -> paths[1] -> ... -> finalURL, each with `code`.
    void redirectChain(const std::vector<std::string>& paths, const std::string& finalURL, int code = 302);

    // Raw listener.
    void raw(const std::string& path, RawReply reply);
    // Reads the request and sends nothing, holding the connection open.
    void stall(const std::string& path);

    // "http://127.0.0.1:PORT/path" on the listener that serves `path` (the HTTP one
    // for unregistered paths).
    std::string url(const std::string& path) const;
    int port() const;     // HTTP listener
    int rawPort() const;  // raw listener

    // A third listener, HTTPS (cpp-httplib over OpenSSL), serving the same
    // `route`/`handle` paths with a certificate for 127.0.0.1 signed by a
    // certificate authority made for this server. Started on first call.
    void startHttps();
    // "https://127.0.0.1:PORT/path"; starts the listener when needed.
    std::string httpsURL(const std::string& path);
    // The authority to trust (a PEM file); starts the listener when needed.
    std::filesystem::path caFile();

    // Requests both listeners have received, in arrival order.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsFor(const std::string& path) const;
    // Waits (bounded) until at least `count` requests have arrived in total.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // How many raw connections are open right now (to see that a client let go).
    std::size_t openRawConnections() const;
    // The most raw exchanges that were under way at once: from a request's arrival
    // to just before its reply's last step is written.
    std::size_t peakRawExchanges() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavelo::test
