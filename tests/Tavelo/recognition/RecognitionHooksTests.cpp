// The provider and cancel hooks the application installs: the recognizer is
// chosen per call from the engine in use, automatic requests listen 10 s and
// the others 15 s, and a player that is gone gets nothing and logs nothing.

#include "Platform/recognition/RecognitionSession.h"
#include "Tavelo/recognition/RecognitionHooks.h"
#include "tests/Tavelo/recognition/RecognitionTestHarness.h"

#include <gmock/gmock.h>

namespace tavelo::testing {
namespace {

using ::testing::Contains;

class RecognitionHooksTest : public RecognitionTest {
protected:
    RecognitionHooksTest() {
        // No catalog and nothing to hear: every recognition ends by its time-out.
        service = std::make_shared<recognition::RecognitionService>("/nonexistent/catalog.db");
        tap = AudioRecognizerTap::create(service);
        stream = AudioRecognizerStream::create(service);
        installRecognitionHooks(*coordinator, player, tap, stream, [this](const AudioPlayerServiceProtocol&) { return tapEngine; });
    }
    std::shared_ptr<recognition::RecognitionService> service;
    std::shared_ptr<AudioRecognizerTap> tap;
    std::shared_ptr<AudioRecognizerStream> stream;
    bool tapEngine = false;
};

TEST_F(RecognitionHooksTest, TheEngineInUseChoosesTheRecognizerAndTheSourceTheListeningTime) {
    const struct {
        bool tapEngine;
        RecognitionRequestSource source;
        const char* path;
        double listens;
    } cases[] = {
        {false, RecognitionRequestSource::shortcut, "Recognition path source=shortcut path=stream engine=ScriptedEngine", 15},
        {true, RecognitionRequestSource::manual, "Recognition path source=manual path=tap engine=ScriptedEngine", 15},
    };
    playStation(station("Hooked"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        tapEngine = c.tapEngine;
        engine->calls.clear();
        coordinator->startRecognition(c.source);
        vt.advance(secs(c.listens - 0.1));
        EXPECT_TRUE(player->isRecognizing());
        vt.advance(200ms);
        EXPECT_FALSE(player->isRecognizing());
        EXPECT_EQ(player->recognitionError(), "No match found");
        EXPECT_THAT(shortcutLines(), Contains(c.path));
        EXPECT_EQ(std::count(engine->calls.begin(), engine->calls.end(), "startShazamCapture"), c.tapEngine ? 1 : 0);
        vt.advance(5s);
    }
    // An automatic request listens 10 s. Each phase change of the start begins
    // the loop afresh; the attempt that is not cancelled comes after the spacing.
    tapEngine = true;
    coordinator->stopAutoShazam();
    Station automatic = station("Auto");
    automatic.autoShazam = true;
    playStation(automatic);
    sink.clear();
    for (int step = 0; step < 300 && !sink.contains("Recognition path source=auto path=tap"); ++step) vt.advance(100ms);
    ASSERT_TRUE(sink.contains("Recognition path source=auto path=tap"));
    vt.advance(9900ms);
    EXPECT_FALSE(sink.contains("Recognition timeout source=auto path=tap"));
    vt.advance(200ms);
    EXPECT_TRUE(sink.contains("Recognition timeout source=auto path=tap fed=0buf/0frames format= noMatch=0"));
}

TEST_F(RecognitionHooksTest, TheCancelHandlerFollowsTheEngine) {
    playStation(station("Hooked"));
    for (bool viaTap : {false, true}) {
        tapEngine = viaTap;
        sink.clear();
        coordinator->startRecognition(RecognitionRequestSource::manual);
        vt.advance(1s);
        coordinator->cancelRecognition();
        vt.runUntilIdle();
        EXPECT_FALSE(player->isRecognizing());
        EXPECT_EQ(sink.messages(viaTap ? "AudioRecognizerTap" : "ShazamStream").back(), "Recognition cancelled");
        EXPECT_TRUE(sink.messages(viaTap ? "ShazamStream" : "AudioRecognizerTap").empty()) << viaTap;
    }
}

}  // namespace
}  // namespace tavelo::testing
