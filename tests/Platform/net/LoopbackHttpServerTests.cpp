#include "Platform/net/HttpClient.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <future>

namespace tavelo::net {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttpServer;

// Every test that talks to the network relies on the server letting go of its
// connections when it goes away, whatever state they are in.
TEST(LoopbackHttpServerTest, StopsPromptlyWithConnectionsInEveryState) {
    HttpClient client;
    std::vector<std::future<Error>> completions;
    auto start = [&](const std::string& url) {
        auto done = std::make_shared<std::promise<Error>>();
        completions.push_back(done->get_future());
        client.stream(Request{.url = url, .idleTimeout = 0ms},
                      {.onResponse = [](const ResponseHead&) { return true; },
                       .onData = [](std::string_view) { return true; },
                       .onComplete = [done](const Error& e) { done->set_value(e); }});
    };

    auto server = std::make_unique<LoopbackHttpServer>();
    server->stall("/stall");
    server->raw("/held", {{{"ICY 200 OK\r\n\r\nsome audio"}}, true});
    server->route("/endless", LoopbackHttpServer::Reply::endless(1024, 5ms));
    server->route("/slow", LoopbackHttpServer::Reply::paced({"a", "b"}, 60s));
    for (const char* path : {"/stall", "/held", "/endless", "/slow"}) start(server->url(path));
    ASSERT_TRUE(server->waitForRequests(4));
    EXPECT_EQ(server->openRawConnections(), 2u);

    auto before = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);

    // A body without a length ends with the connection, so only the held one ends well.
    const ErrorKind expected[] = {ErrorKind::network, ErrorKind::none, ErrorKind::network, ErrorKind::network};
    for (std::size_t i = 0; i < completions.size(); ++i) {
        ASSERT_EQ(completions[i].wait_for(5s), std::future_status::ready);
        EXPECT_EQ(completions[i].get().kind, expected[i]) << i;
    }
}

TEST(LoopbackHttpServerTest, RecordsRequestsOfBothListeners) {
    LoopbackHttpServer server;
    server.route("/a", LoopbackHttpServer::Reply::text("a"));
    server.raw("/b", {{{"HTTP/1.0 204 No Content\r\n\r\n"}}});
    HttpClient client;
    for (const char* target : {"/a?x=1", "/b?y=2"}) {
        auto done = std::make_shared<std::promise<FetchResult>>();
        client.fetch(Request{.url = server.url(target), .headers = {{"X-Test", target}}},
                     [done](FetchResult r) { done->set_value(std::move(r)); });
        auto future = done->get_future();
        ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
        EXPECT_TRUE(future.get().ok()) << target;
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/a");
    EXPECT_EQ(requests[0].query, "x=1");
    EXPECT_EQ(requests[0].header("x-test"), "/a?x=1");
    EXPECT_EQ(requests[1].path, "/b");
    EXPECT_EQ(requests[1].query, "y=2");
    EXPECT_EQ(requests[1].header("X-TEST"), "/b?y=2");
    EXPECT_EQ(server.requestsFor("/b").size(), 1u);
}

}  // namespace
}  // namespace tavelo::net
