#pragma once
// A stream source whose packets, titles and stream end the test delivers. Each
// connection's record outlives the source, so a test can play the part of a
// delivery thread that still holds an old connection's handlers.

#include "Tavelo/engine/source/EngineStreamSource.h"

#include <memory>
#include <vector>

namespace tavelo::test {

struct FakeConnection {
    std::string url;
    net::HeaderList headers;
    EngineStreamSource::PacketHandler packets;
    EngineStreamSource::MetadataHandler metadata;
    std::function<void()> metadataRejected;
    EngineStreamSource::StreamEndHandler streamEnd;
    std::function<void()> caughtUp;
    std::function<void()> startedOver;
    std::shared_ptr<HLSPlayedSegments> played;
    double sbrOutputRate = 0;
    bool stopped = false;

    // One batch of `count` constant-size packets of `size` bytes, each of
    // `variableFrames` frames (0: the format's fixed count).
    void deliver(const audio::StreamFormat& format, std::uint32_t count, std::uint32_t size,
                 std::uint32_t variableFrames = 0) {
        std::vector<std::uint8_t> bytes(std::size_t(count) * size, 0x55);
        std::vector<audio::PacketDescription> descriptions;
        for (std::uint32_t i = 0; i < count; ++i) descriptions.push_back({std::int64_t(i) * size, variableFrames, size});
        packets(format, bytes.data(), std::uint32_t(bytes.size()), count, descriptions.data());
    }
};

class FakeStreamSource final : public EngineStreamSource {
public:
    explicit FakeStreamSource(std::shared_ptr<FakeConnection> c) : c_(std::move(c)) {}
    ~FakeStreamSource() override { c_->stopped = true; }
    void setOnMetadata(MetadataHandler h) override { c_->metadata = std::move(h); }
    void setOnMetadataRejected(std::function<void()> h) override { c_->metadataRejected = std::move(h); }
    void setOnStreamEnd(StreamEndHandler h) override { c_->streamEnd = std::move(h); }
    void setOnCaughtUp(std::function<void()> h) override { c_->caughtUp = std::move(h); }
    void setOnStartedOver(std::function<void()> h) override { c_->startedOver = std::move(h); }
    void setPlayedSegments(std::shared_ptr<HLSPlayedSegments> p) override { c_->played = std::move(p); }
    void startRaw(const std::string& url, const net::HeaderList& headers, PacketHandler handler) override {
        c_->url = url;
        c_->headers = headers;
        c_->packets = std::move(handler);
    }
    void stop() override { c_->stopped = true; }
    double sbrOutputRate() const override { return c_->sbrOutputRate; }

private:
    std::shared_ptr<FakeConnection> c_;
};

struct FakeSources {
    std::vector<std::shared_ptr<FakeConnection>> connections;
    EngineStreamSourceFactory factory() {
        return [this] {
            connections.push_back(std::make_shared<FakeConnection>());
            return std::make_unique<FakeStreamSource>(connections.back());
        };
    }
    FakeConnection& last() { return *connections.back(); }
};

}  // namespace tavelo::test
