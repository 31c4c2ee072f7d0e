// The loader against a live ffmpeg window. The loader's sleeps run on virtual time,
// moved along with the real time the window needs to grow.
#include "Tavelo/engine/source/HLSStreamLoader.h"
#include "Tavelo/engine/source/HLSPlaylist.h"

#include "Platform/runtime/VirtualTime.h"
#include "tests/support/HlsRig.h"
#include "tests/support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace tavelo;
using namespace std::chrono_literals;

namespace {

int segmentNumber(const std::string& path) {
    const auto start = path.rfind("seg");
    return std::atoi(path.c_str() + start + 3);
}

}  // namespace

TEST(HLSLiveWindow, RawPlaysFromTheThirdToLastSegmentOnwardAndPcmYieldsFloat) {
    for (const auto kind : {test::HlsRig::Segments::mpegts, test::HlsRig::Segments::adts}) {
        SCOPED_TRACE(kind == test::HlsRig::Segments::mpegts ? "mpegts" : "adts");
        rt::VirtualTime vt;
        test::HlsRig rig(kind);
        ASSERT_TRUE(rig.waitForSegments(3)) << rig.failure();

        net::HttpClient client;
        HLSStreamLoader raw(&client);
        HLSStreamLoader pcm(&client);
        std::atomic<std::uint32_t> packets{0};
        std::size_t frames = 0;
        audio::PcmFormat pcmFormat;
        raw.startRaw(rig.playlistURL(), {{"X-Loop", "raw"}},
                     [&](const audio::StreamFormat& format, const std::uint8_t*, std::uint32_t, std::uint32_t count,
                         const audio::PacketDescription*) {
                         EXPECT_EQ(format.formatId, audio::formatid::aac);
                         packets += count;
                     });
        // The first window served is the raw loop's.
        ASSERT_TRUE(test::pumpUntil(vt, [&] { return !rig.servedPlaylists().empty(); }));
        const auto firstWindow = rig.servedPlaylists().front();
        pcm.start(rig.playlistURL(), {{"X-Loop", "pcm"}}, [&](const audio::PcmBuffer& buffer) {
            pcmFormat = buffer.format;
            frames += buffer.frameLength();
        });

        // The raw loop's segments, in request order (it fetches one ahead at most).
        const auto rawSegments = [&] {
            std::vector<int> numbers;
            for (const auto& request : rig.server().requests()) {
                if (request.path.find("/seg") != std::string::npos && request.header("X-Loop") == "raw") {
                    numbers.push_back(segmentNumber(request.path));
                }
            }
            return numbers;
        };
        // Virtual time follows real time in steps of half a second.
        auto lastStep = std::chrono::steady_clock::now();
        const bool grown = test::pumpUntil(
            vt,
            [&] {
                if (std::chrono::steady_clock::now() - lastStep >= 500ms) {
                    lastStep = std::chrono::steady_clock::now();
                    vt.advance(500ms);
                }
                return frames > 0 && rawSegments().size() >= 4;
            },
            25s);
        raw.stop();
        pcm.stop();
        ASSERT_TRUE(grown);

        EXPECT_GT(packets, 0u);
        EXPECT_EQ(pcmFormat.sampleRate, 44100);
        EXPECT_GE(pcmFormat.channels, 1u);
        // The raw loop began at the third-to-last segment of its first window and
        // took every later one once.
        const auto first = parseHLSPlaylist(firstWindow, rig.playlistURL());
        ASSERT_TRUE(first);
        const auto& names = first->segments;
        ASSERT_GE(names.size(), 3u);
        // On a failure: the raw loop's requests as they came, and each list served.
        std::string trail = "raw requests:";
        for (const int n : rawSegments()) trail += " " + std::to_string(n);
        for (const auto& text : rig.servedPlaylists()) {
            trail += "\nlist";
            const auto list = parseHLSPlaylist(text, rig.playlistURL());
            if (!list) continue;
            if (list->mediaSequence) trail += " " + std::to_string(*list->mediaSequence) + ":";
            for (const auto& url : list->segments) trail += " " + std::to_string(segmentNumber(url));
        }
        auto numbers = rawSegments();
        std::sort(numbers.begin(), numbers.end());
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers.front(), segmentNumber(names[names.size() - 3])) << trail;
        for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << trail;
    }
}
