#include "Platform/net/HttpClient.h"
#include "Platform/net/SocketOpenFault.h"

#include "Platform/runtime/Task.h"
#include "Platform/runtime/VirtualTime.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace tavelo::net {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;
using ::testing::Contains;
using ::testing::Pair;

// Collects what a streaming transfer reports, for the test thread to wait on.
// The handlers share the recorded state, so a transfer may outlive the recorder
// (an assertion that returns early, a client that completes it at shutdown): once
// the recorder is gone its transfer is cancelled at the next block and nothing it
// reports reaches the test's locals.
class StreamRecorder {
public:
    // Called for every block before it is recorded; false cancels.
    std::function<bool(std::string_view)> onBlock;

    StreamRecorder() = default;
    StreamRecorder(const StreamRecorder&) = delete;
    StreamRecorder& operator=(const StreamRecorder&) = delete;
    ~StreamRecorder() {
        std::lock_guard lock(state_->mutex);
        state_->detached = true;
        state_->onBlock = nullptr;
    }

    StreamHandler handler() {
        {
            std::lock_guard lock(state_->mutex);
            state_->onBlock = onBlock;
        }
        return {
            .onResponse =
                [state = state_](const ResponseHead& head) {
                    std::lock_guard lock(state->mutex);
                    if (state->detached) return false;
                    state->head = head;
                    ++state->responses;
                    state->changed.notify_all();
                    return true;
                },
            .onData =
                [state = state_](std::string_view block) {
                    std::lock_guard lock(state->mutex);
                    if (state->detached) return false;
                    if (state->onBlock && !state->onBlock(block)) return false;
                    state->body.append(block);
                    state->changed.notify_all();
                    return true;
                },
            .onComplete =
                [state = state_](const Error& error) {
                    std::lock_guard lock(state->mutex);
                    state->error = error;
                    ++state->completions;
                    state->changed.notify_all();
                },
        };
    }

    // The completion, waiting at most `timeout` for it.
    std::optional<Error> waitForCompletion(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(state_->mutex);
        if (!state_->changed.wait_for(lock, timeout, [&] { return state_->completions > 0; })) return std::nullopt;
        return state_->error;
    }
    bool waitForBody(std::size_t bytes, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [&] { return state_->body.size() >= bytes; });
    }

    std::optional<ResponseHead> head() const {
        std::lock_guard lock(state_->mutex);
        return state_->head;
    }
    std::string body() const {
        std::lock_guard lock(state_->mutex);
        return state_->body;
    }
    int completions() const {
        std::lock_guard lock(state_->mutex);
        return state_->completions;
    }
    int responses() const {
        std::lock_guard lock(state_->mutex);
        return state_->responses;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool detached = false;
        std::function<bool(std::string_view)> onBlock;
        std::optional<ResponseHead> head;
        std::string body;
        Error error;
        int responses = 0;
        int completions = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class HttpClientTest : public ::testing::Test {
protected:
    FetchResult fetch(Request request) {
        // Shared with the callback: a fetch that outlives the wait must not write into this frame.
        auto promise = std::make_shared<std::promise<FetchResult>>();
        auto future = promise->get_future();
        client.fetch(std::move(request), [promise](FetchResult result) { promise->set_value(std::move(result)); });
        if (future.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "fetch did not complete";
            return {};
        }
        return future.get();
    }
    FetchResult get(const std::string& url) { return fetch(Request{.url = url}); }

    LoopbackHttpServer server;
    HttpClient client;
};

TEST_F(HttpClientTest, SendsHeadersInOrderAndReadsResponseHeaders) {
    server.raw("/h", {{{"HTTP/1.1 200 OK\r\nContent-Type: Text/HTML; charset=UTF-8\r\nX-Reply: one\r\n"
                        "x-reply: two\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"}}});
    Request request{.url = server.url("/h"), .headers = {{"X-First", "1"}, {"X-Empty", ""}, {"X-Second", "2"}},
                    .userAgent = "Tavelo/1.0"};

    auto result = fetch(request);

    ASSERT_TRUE(result.ok()) << result.error.message;
    EXPECT_EQ(result.head.statusCode, 200);
    EXPECT_EQ(result.head.mimeType, "text/html");
    EXPECT_EQ(result.head.header("X-REPLY"), "one, two");
    EXPECT_EQ(result.head.header("Missing"), std::nullopt);
    EXPECT_EQ(result.head.expectedContentLength(), 2u);
    EXPECT_EQ(result.body, "ok");

    auto sent = server.requestsFor("/h");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].header("user-agent"), "Tavelo/1.0");
    EXPECT_EQ(sent[0].header("X-Empty"), "");
    std::vector<std::string> custom;
    for (const auto& [name, value] : sent[0].headers) {
        if (name.rfind("X-", 0) == 0) custom.push_back(name);
    }
    EXPECT_EQ(custom, (std::vector<std::string>{"X-First", "X-Empty", "X-Second"}));
}

TEST_F(HttpClientTest, RedirectChainReportsTheFinalURL) {
    server.route("/final", Reply::text("arrived"));
    server.redirectChain({"/a", "/b", "/c"}, server.url("/final"), 301);
    // The chain crosses to the other listener and back.
    server.raw("/raw-hop", {{{"HTTP/1.1 307 Temporary Redirect\r\nLocation: " + server.url("/a") +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}}});

    auto result = get(server.url("/raw-hop"));

    ASSERT_TRUE(result.ok()) << result.error.message;
    EXPECT_EQ(result.head.url, server.url("/final"));
    EXPECT_EQ(result.head.statusCode, 200);
    EXPECT_EQ(result.body, "arrived");
    EXPECT_EQ(server.requests().size(), 5u);

    auto limited = fetch(Request{.url = server.url("/a"), .maxRedirects = 2});
    EXPECT_EQ(limited.error.kind, ErrorKind::tooManyRedirects);
    EXPECT_EQ(limited.head.statusCode, 0) << "no head for an intermediate response";
}

TEST_F(HttpClientTest, IdleTimeoutTotalTimeoutAndCancelAreToldApart) {
    server.stall("/stall");
    server.route("/trickle", Reply::endless(16, 50ms));

    StreamRecorder idle;
    client.stream(Request{.url = server.url("/stall"), .idleTimeout = 300ms}, idle.handler());
    auto idleError = idle.waitForCompletion();
    ASSERT_TRUE(idleError);
    EXPECT_EQ(idleError->kind, ErrorKind::timedOut);
    EXPECT_EQ(idle.responses(), 0);

    // Data keeps arriving, so only the total timeout can end it.
    StreamRecorder total;
    client.stream(Request{.url = server.url("/trickle"), .idleTimeout = 500ms, .totalTimeout = 1000ms},
                  total.handler());
    auto totalError = total.waitForCompletion();
    ASSERT_TRUE(totalError);
    EXPECT_EQ(totalError->kind, ErrorKind::timedOut);
    EXPECT_FALSE(total.body().empty());

    // Counted before the transfer starts: counted after, the request may already be in.
    StreamRecorder cancelled;
    const auto before = server.requests().size();
    auto handle = client.stream(Request{.url = server.url("/stall"), .idleTimeout = 0ms}, cancelled.handler());
    ASSERT_TRUE(server.waitForRequests(before + 1));
    ASSERT_EQ(server.requests().back().path, "/stall");
    handle.cancel();
    auto cancelError = cancelled.waitForCompletion(2s);
    ASSERT_TRUE(cancelError);
    EXPECT_EQ(cancelError->kind, ErrorKind::cancelled);
    EXPECT_TRUE(handle.isFinished());
    handle.cancel();  // no second completion
    EXPECT_EQ(cancelled.completions(), 1);
}

TEST_F(HttpClientTest, AcceptsIcyStatusLine) {
    std::string audio(3000, '\x55');
    server.raw("/icy", {{{"ICY 200 OK\r\nicy-name: Test Radio\r\ncontent-type: audio/mpeg\r\nicy-metaint: 16000\r\n\r\n"},
                         {audio.substr(0, 1000), 20ms},
                         {audio.substr(1000), 20ms}}});

    auto result = get(server.url("/icy"));

    ASSERT_TRUE(result.ok()) << result.error.message;
    EXPECT_EQ(result.head.statusCode, 200);
    EXPECT_EQ(result.head.mimeType, "audio/mpeg");
    EXPECT_EQ(result.head.header("Icy-MetaInt"), "16000");
    EXPECT_EQ(result.body, audio);
}

TEST_F(HttpClientTest, RefusesSchemesOtherThanHttpAlsoAsRedirectTargets) {
    server.route("/to-file", Reply::redirect("file:///etc/passwd"));
    server.route("/to-ftp", Reply::redirect("ftp://127.0.0.1/file"));
    struct Case {
        std::string url;
        ErrorKind kind;
    };
    const std::vector<Case> cases = {
        {"file:///etc/passwd", ErrorKind::unsupportedScheme},
        {"FILE:///etc/hostname", ErrorKind::unsupportedScheme},
        {"ftp://127.0.0.1/file", ErrorKind::unsupportedScheme},
        {"gopher://127.0.0.1/", ErrorKind::unsupportedScheme},
        {server.url("/to-file"), ErrorKind::unsupportedScheme},
        {server.url("/to-ftp"), ErrorKind::unsupportedScheme},
        {"no scheme at all", ErrorKind::invalidRequest},
        {"", ErrorKind::invalidRequest},
    };
    for (const auto& c : cases) {
        StreamRecorder recorder;
        client.stream(Request{.url = c.url}, recorder.handler());
        auto error = recorder.waitForCompletion();
        ASSERT_TRUE(error) << c.url;
        EXPECT_EQ(error->kind, c.kind) << c.url << ": " << error->message;
        EXPECT_EQ(recorder.responses(), 0) << c.url;
        EXPECT_EQ(recorder.body(), "") << c.url;
    }
}

TEST_F(HttpClientTest, RejectsHeadersThatWouldSplitTheRequest) {
    auto result = fetch(Request{.url = server.url("/x"), .headers = {{"X-Bad", "a\r\nInjected: yes"}}});
    EXPECT_EQ(result.error.kind, ErrorKind::invalidRequest);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, CookiesRoundTripThroughTheStore) {
    server.route("/login", Reply::text("in")
                               .withHeader("Set-Cookie", "session=abc123; Path=/")
                               .withHeader("Set-Cookie", "admin=yes; Path=/admin"));
    server.route("/page", Reply::text("page"));

    ASSERT_TRUE(get(server.url("/login")).ok());
    ASSERT_TRUE(get(server.url("/page")).ok());
    ASSERT_TRUE(fetch(Request{.url = server.url("/page"), .useCookies = false}).ok());

    auto pages = server.requestsFor("/page");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].header("Cookie"), "session=abc123");
    EXPECT_EQ(pages[1].header("Cookie"), std::nullopt);

    EXPECT_EQ(client.cookies().cookieHeaderFor(server.url("/page")), "session=abc123");
    EXPECT_EQ(client.cookies().cookieHeaderFor(server.url("/admin/panel")), "admin=yes; session=abc123");
    EXPECT_EQ(client.cookies().allCookies().size(), 2u);

    // Another client with its own store has none of them.
    HttpClient other;
    EXPECT_TRUE(other.cookies().allCookies().empty());
}

TEST_F(HttpClientTest, BodyOverTheCapStopsWithTooLarge) {
    std::vector<std::string> chunks(10, std::string(1000, 'x'));
    server.route("/chunked", Reply::paced(chunks, 0ms));
    server.route("/declared", Reply::text(std::string(10000, 'y')));

    for (const char* path : {"/chunked", "/declared"}) {
        StreamRecorder recorder;
        client.stream(Request{.url = server.url(path), .maxBodyBytes = 4000}, recorder.handler());
        auto error = recorder.waitForCompletion();
        ASSERT_TRUE(error) << path;
        EXPECT_EQ(error->kind, ErrorKind::tooLarge) << path;
        EXPECT_LE(recorder.body().size(), 4000u) << path;
    }

    auto atCap = fetch(Request{.url = server.url("/chunked"), .maxBodyBytes = 10000});
    ASSERT_TRUE(atCap.ok()) << atCap.error.message;
    EXPECT_EQ(atCap.body.size(), 10000u);

    auto whole = fetch(Request{.url = server.url("/declared"), .maxBodyBytes = 9999});
    EXPECT_EQ(whole.error.kind, ErrorKind::tooLarge);
    EXPECT_TRUE(whole.body.empty());
}

TEST_F(HttpClientTest, EndlessBodyArrivesInOrderAndCancelsPromptly) {
    server.route("/live", Reply::endless(4096, 1ms, "audio/aacp"));

    std::atomic<std::size_t> offset{0};
    std::atomic<bool> outOfOrder{false};
    StreamRecorder recorder;
    recorder.onBlock = [&](std::string_view block) {
        for (char c : block) {
            if (c != LoopbackHttpServer::endlessByte(offset++)) outOfOrder = true;
        }
        return true;
    };
    auto handle = client.stream(Request{.url = server.url("/live")}, recorder.handler());
    ASSERT_TRUE(recorder.waitForBody(256 * 1024));

    auto cancelledAt = std::chrono::steady_clock::now();
    handle.cancel();
    auto error = recorder.waitForCompletion(2s);
    ASSERT_TRUE(error);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 1s);
    EXPECT_EQ(error->kind, ErrorKind::cancelled);
    EXPECT_FALSE(outOfOrder);
    EXPECT_EQ(recorder.head()->mimeType, "audio/aacp");

    auto received = recorder.body().size();
    EXPECT_EQ(received, offset.load());
    EXPECT_EQ(recorder.completions(), 1);
}

TEST_F(HttpClientTest, HandlersCanStopTheTransfer) {
    server.route("/live", Reply::endless(1024, 1ms));

    int blocks = 0;  // declared first: it outlives the recorder whose handler counts it
    StreamRecorder fromData;
    fromData.onBlock = [&](std::string_view) { return ++blocks < 3; };
    client.stream(Request{.url = server.url("/live")}, fromData.handler());
    auto dataError = fromData.waitForCompletion();
    ASSERT_TRUE(dataError);
    EXPECT_EQ(dataError->kind, ErrorKind::cancelled);
    EXPECT_EQ(blocks, 3);

    auto done = std::make_shared<std::promise<Error>>();
    auto dataCalls = std::make_shared<std::atomic<int>>(0);
    client.stream(Request{.url = server.url("/live")},
                  {.onResponse = [](const ResponseHead&) { return false; },
                   .onData = [dataCalls](std::string_view) { return ++*dataCalls > 0; },
                   .onComplete = [done](const Error& e) { done->set_value(e); }});
    auto future = done->get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get().kind, ErrorKind::cancelled);
    EXPECT_EQ(dataCalls->load(), 0);
}

TEST_F(HttpClientTest, HeadAndPost) {
    server.route("/resource", Reply::text(std::string(1234, 'r'), "audio/mpeg"));
    server.handle("/submit", [](const LoopbackHttpServer::RecordedRequest& request) {
        return Reply::text("got " + request.body, "application/json");
    });

    auto head = fetch(Request{.url = server.url("/resource"), .method = Method::head});
    ASSERT_TRUE(head.ok()) << head.error.message;
    EXPECT_EQ(head.head.statusCode, 200);
    EXPECT_EQ(head.head.mimeType, "audio/mpeg");
    EXPECT_EQ(head.head.expectedContentLength(), 1234u);
    EXPECT_TRUE(head.body.empty());

    auto post = fetch(Request{.url = server.url("/submit"),
                              .method = Method::post,
                              .body = R"({"q":1})",
                              .headers = {{"Content-Type", "application/json"}}});
    ASSERT_TRUE(post.ok()) << post.error.message;
    EXPECT_EQ(post.body, R"(got {"q":1})");

    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "HEAD");
    EXPECT_EQ(sent[1].method, "POST");
    EXPECT_EQ(sent[1].body, R"({"q":1})");
    EXPECT_EQ(sent[1].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[1].header("Expect"), std::nullopt);
}

TEST_F(HttpClientTest, FailuresAndStatusesAreReportedByKind) {
    server.route("/missing-body", Reply::truncated(5000, "only this"));
    server.route("/gone", Reply::status(410, "gone"));
    server.raw("/reset", {{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial"}}});
    server.raw("/icy-404", {{{"ICY 404 Resource Not Found\r\n\r\n"}}});
    server.raw("/garbage", {{{"<html>no status line</html>"}}});
    std::string manyHeaders = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 1000; ++i) manyHeaders += "X-Filler-" + std::to_string(i) + ": x\r\n";
    server.raw("/many-headers", {{{manyHeaders + "Content-Length: 0\r\n\r\n"}}});
    // One header line over curl's own line cap, refused before our count sees it.
    server.raw("/giant-header", {{{"HTTP/1.1 200 OK\r\nX-Giant: " + std::string(110 * 1024, 'g') + "\r\n\r\n"}}});

    struct Case {
        Request request;
        ErrorKind kind;
        int status;
    };
    const std::vector<Case> cases = {
        {{.url = server.url("/missing-body")}, ErrorKind::network, 200},
        {{.url = server.url("/reset")}, ErrorKind::network, 200},
        {{.url = "http://127.0.0.1:1/"}, ErrorKind::network, 0},
        {{.url = server.url("/icy-404")}, ErrorKind::network, 0},
        {{.url = server.url("/garbage")}, ErrorKind::network, 0},
        {{.url = server.url("/many-headers")}, ErrorKind::tooLarge, 0},
        {{.url = server.url("/giant-header")}, ErrorKind::tooLarge, 0},
        {{.url = server.url("/gone")}, ErrorKind::none, 410},
        {{.url = server.url("/gone"), .failOnHttpError = true}, ErrorKind::http, 410},
        {{.url = server.url("/unregistered")}, ErrorKind::none, 404},
    };
    for (const auto& c : cases) {
        auto result = fetch(c.request);
        EXPECT_EQ(result.error.kind, c.kind) << c.request.url << ": " << result.error.message;
        EXPECT_EQ(result.head.statusCode, c.status) << c.request.url;
        if (c.kind == ErrorKind::tooLarge) EXPECT_EQ(result.error.message, "response head is too large") << c.request.url;
    }
    EXPECT_EQ(fetch(Request{.url = server.url("/gone")}).body, "gone");
    EXPECT_EQ(fetch(Request{.url = server.url("/gone"), .failOnHttpError = true}).body, "");
}

// A socket this machine cannot open is its own failure, not the server's: the
// request fails as local and reaches nobody.
TEST_F(HttpClientTest, ASocketThatCannotBeOpenedIsALocalFailure) {
    server.route("/ok", Reply::text("ok", "text/plain"));
    {
        SocketOpenFault outOfDescriptors(EMFILE);
        const auto result = get(server.url("/ok"));
        EXPECT_EQ(result.error.kind, ErrorKind::local) << result.error.message;
        EXPECT_THAT(result.error.message, ::testing::HasSubstr(std::strerror(EMFILE)));
        EXPECT_EQ(result.head.statusCode, 0);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(get(server.url("/ok")).body, "ok");
}

TEST_F(HttpClientTest, ShutdownCompletesOutstandingTransfersOnce) {
    server.stall("/stall");
    StreamRecorder recorder;
    {
        HttpClient shortLived;
        shortLived.stream(Request{.url = server.url("/stall"), .idleTimeout = 0ms}, recorder.handler());
        ASSERT_TRUE(server.waitForRequests(1));
    }
    ASSERT_EQ(recorder.completions(), 1);
    EXPECT_EQ(recorder.waitForCompletion()->kind, ErrorKind::cancelled);
}

// A test that stops early leaves its transfer running; what the client reports
// afterwards (here at its shutdown) must not reach the test's dead locals.
TEST_F(HttpClientTest, TransferThatOutlivesItsRecorderIsHarmless) {
    server.stall("/stall");
    {
        HttpClient shortLived;
        {
            StreamRecorder gone;
            shortLived.stream(Request{.url = server.url("/stall"), .idleTimeout = 0ms}, gone.handler());
            ASSERT_TRUE(server.waitForRequests(1));
        }
        // The client completes the transfer as it shuts down, into the recorder's
        // shared state only (AddressSanitizer would see a write into this frame).
    }
}

rt::Task fetchInto(HttpClient& client, Request request, std::optional<FetchResult>* result,
                   std::thread::id* resumedOn) {
    auto r = co_await client.fetchAsync(std::move(request));
    *resumedOn = std::this_thread::get_id();
    *result = std::move(r);
}

TEST_F(HttpClientTest, FetchAsyncResumesOnTheMainQueue) {
    rt::VirtualTime vt;
    std::mutex mutex;
    std::condition_variable posted;
    bool pending = false;
    vt.queue().setWakeHandler([&] {
        std::lock_guard lock(mutex);
        pending = true;
        posted.notify_all();
    });
    server.route("/data", Reply::text("payload"));

    std::optional<FetchResult> result;
    std::thread::id resumedOn;
    auto task = fetchInto(client, Request{.url = server.url("/data")}, &result, &resumedOn);

    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!result && std::chrono::steady_clock::now() < deadline) {
        vt.runUntilIdle();
        std::unique_lock lock(mutex);
        posted.wait_for(lock, 100ms, [&] { return pending; });
        pending = false;
    }
    vt.queue().setWakeHandler({});
    ASSERT_TRUE(result);
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
    EXPECT_TRUE(result->ok());
    EXPECT_EQ(result->body, "payload");
}

}  // namespace
}  // namespace tavelo::net

namespace tavelo::net {
namespace {

class HttpClientTlsTest : public HttpClientTest {};

TEST_F(HttpClientTlsTest, TrustsAnExtraAuthorityAndCanRefusePlainHops) {
    server.route("/secure", LoopbackHttpServer::Reply::text("secret"));
    server.route("/plain", LoopbackHttpServer::Reply::text("plain"));
    server.route("/downgrade", LoopbackHttpServer::Reply::redirect(server.url("/plain")));
    const std::string ca = server.caFile().string();

    // Verification stays on: an unknown authority fails.
    EXPECT_EQ(get(server.httpsURL("/secure")).error.kind, ErrorKind::network);
    auto trusted = fetch(Request{.url = server.httpsURL("/secure"), .trustedCAFile = ca});
    EXPECT_TRUE(trusted.ok()) << trusted.error.message;
    EXPECT_EQ(trusted.body, "secret");

    for (const auto& url : {server.httpsURL("/downgrade"), server.url("/plain")}) {
        auto result = fetch(Request{.url = url, .httpsOnly = true, .trustedCAFile = ca});
        EXPECT_FALSE(result.ok()) << url;
    }
    EXPECT_TRUE(server.requestsFor("/plain").empty());
}

}  // namespace
}  // namespace tavelo::net
