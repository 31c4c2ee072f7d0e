/*
 * Runs MediaPlayer with silent output against local servers, and once against a GStreamer source
 * that refuses to stop. The player reports from its own threads, so Recorder collects statuses and
 * metadata under a mutex while the test thread waits for a condition with a time limit. The usual
 * order is to start the server, build the item, attach the recorder and only then call play, so
 * that no early report is lost. The stuck source shares one process-wide state with its test,
 * which lets it go once the player's destructor has been timed.
 */
#include "Platform/media/MediaPlayer.h"

#include "tests/support/HlsRig.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/Wait.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace tavelo::media {
namespace {

using namespace std::chrono_literals;

// What the player reported, read from the test thread.
struct Recorder {
    // Guards both vectors, which the handlers fill from another thread. Conditions given to
    // waitFor already run with it held.
    std::mutex mutex;
    std::vector<TimeControlStatus> statuses;
    std::vector<std::vector<MetadataItem>> groups;

    void attach(MediaPlayer& player) {
        // Both handlers capture this, so the recorder must stay in place for as long as the player
        // can report.
        player.setStatusHandler([this](TimeControlStatus s) {
            std::lock_guard lock(mutex);
            statuses.push_back(s);
        });
        player.setMetadataHandler([this](std::vector<MetadataItem> items) {
            std::lock_guard lock(mutex);
            groups.push_back(std::move(items));
        });
    }
    // Bounded wait for work of other processes and threads.
    template <class Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds bound = 15s) {
        // The lock is taken anew for each check and released in between, so the handlers can add
        // reports while the test waits. A condition that locked the mutex itself would deadlock.
        return tavelo::test::waitUntil([&] {
            std::lock_guard lock(mutex);
            return pred();
        }, bound);
    }
};

TEST(MediaPlayerTest, SendsHeaderFieldsUserAgentAndCookiesAndPausesOnFailure) {
    test::LoopbackHttpServer server;
    server.route("/stream", test::LoopbackHttpServer::Reply::status(404));
    MediaItem item;
    item.url = server.url("/stream");
    item.headerFields = {{"User-Agent", "Tavelo/9.9"}, {"Cache-Control", "no-cache"}};
    item.cookies = {"session=abc"};
    Recorder recorder;  // outlives the player, whose bus thread reports into it
    MediaPlayer player(item, AudioOutput::silent());
    recorder.attach(player);
    player.play();
    // A player that has just been made has reported nothing yet, so the list is checked for being
    // empty before back() is read. The 404 must end in paused without any call to pause().
    ASSERT_TRUE(recorder.waitFor([&] {
        return !recorder.statuses.empty() && recorder.statuses.back() == TimeControlStatus::paused;
    }));
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().header("User-Agent"), "Tavelo/9.9");
    EXPECT_EQ(requests.front().header("Cache-Control"), "no-cache");
    EXPECT_EQ(requests.front().header("Cookie"), "session=abc");
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::paused);
}

// An "http" source that sends nothing and whose stop waits until the test lets
// it go, as GStreamer's own stop hung when two of its threads waited on each other.
struct StuckSourceState {
    // Guards the four flags, and changed is notified whenever one is set. They are set once and
    // not cleared, so a waiter that comes late still sees them.
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, stopping = false, released = false, stopped = false;
};
// The element's callbacks are plain functions that get no pointer from the test, so they reach the
// state here. Being static, it also outlives a pipeline that is left behind and stops late.
StuckSourceState& stuck() {
    static StuckSourceState state;
    return state;
}

// GObject treats a pointer to the instance as a pointer to its parent, so parent must be the first
// member; the same holds for the class struct.
struct StuckSource {
    GstElement parent;
};
struct StuckSourceClass {
    GstElementClass parent;
};
GType stuck_source_get_type();
void stuckSourceUriInit(gpointer iface, gpointer);
// Defines stuck_source_get_type and stuck_source_parent_class, both used below. The URI handler
// interface is what lets GStreamer find the element for an http address.
G_DEFINE_TYPE_WITH_CODE(StuckSource, stuck_source, GST_TYPE_ELEMENT,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, stuckSourceUriInit))

GstStaticPadTemplate stuckSourcePads = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS_ANY);

GstStateChangeReturn stuckSourceChangeState(GstElement* element, GstStateChange transition) {
    auto& state = stuck();
    // This step down blocks until released is set. The wait gives up the mutex, so the test can
    // read the flags and set released meanwhile, and the scope drops the lock before the parent
    // class is called.
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        std::unique_lock lock(state.mutex);
        state.stopping = true;
        state.changed.notify_all();
        state.changed.wait(lock, [&] { return state.released; });
    }
    const auto result = GST_ELEMENT_CLASS(stuck_source_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_READY_TO_NULL) {
        std::lock_guard lock(state.mutex);
        state.stopped = true;
        state.changed.notify_all();
    }
    // NO_PREROLL is what live sources answer: the pipeline then does not wait for a first buffer,
    // which this source does not send.
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        std::lock_guard lock(state.mutex);
        state.started = true;
        state.changed.notify_all();
        return GST_STATE_CHANGE_NO_PREROLL;
    }
    return result;
}

void stuck_source_class_init(StuckSourceClass* klass) {
    GST_ELEMENT_CLASS(klass)->change_state = stuckSourceChangeState;
    // The pad is declared as one that appears sometimes, and no code here adds it, so nothing
    // downstream gets linked or receives data.
    gst_element_class_add_static_pad_template(GST_ELEMENT_CLASS(klass), &stuckSourcePads);
    gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Stuck source", "Source/Network", "Never stops",
                                          "Tavelo tests");
}
void stuck_source_init(StuckSource*) {}

void stuckSourceUriInit(gpointer iface, gpointer) {
    auto* handler = static_cast<GstURIHandlerInterface*>(iface);
    handler->get_type = [](GType) { return GST_URI_SRC; };
    // GStreamer keeps using the returned list, so it is static and ends with a null pointer.
    // get_uri below returns a fresh copy instead, because its caller frees it.
    handler->get_protocols = [](GType) -> const gchar* const* {
        static const gchar* const protocols[] = {"http", nullptr};
        return protocols;
    };
    handler->get_uri = [](GstURIHandler*) -> gchar* { return g_strdup("http://127.0.0.1:9/stuck"); };
    handler->set_uri = [](GstURIHandler*, const gchar*, GError**) -> gboolean { return TRUE; };
}

TEST(MediaPlayerTest, APipelineThatDoesNotStopIsLeftBehindAndTheCallerGoesOn) {
    // Elements can only be registered after this call, and no player exists yet that could have
    // made it. Repeated calls do no harm.
    gst_init(nullptr, nullptr);
    // Ahead of the real HTTP sources while this test runs, and out of their way after it.
    ASSERT_TRUE(gst_element_register(nullptr, "tavelostucksource", GST_RANK_PRIMARY + 100, stuck_source_get_type()));
    // The lookup returns a reference of its own, given back by gst_object_unref at the end.
    GstPluginFeature* feature = GST_PLUGIN_FEATURE(gst_element_factory_find("tavelostucksource"));
    gst_plugin_feature_set_rank(feature, GST_RANK_PRIMARY + 100);
    // The bound is static and so applies to later players too, which is why the test ends by
    // setting 5 s. It is kept far below the 15 s waits, so a destructor that honours it returns in
    // good time.
    MediaPlayer::setStopBound(200ms);
    auto& state = stuck();
    const auto release = [&] {
        std::lock_guard lock(state.mutex);
        state.released = true;
        state.changed.notify_all();
    };
    // Takes the flag as a pointer to member, so one helper serves both started and stopped. It
    // returns false after 15 s instead of hanging the test.
    const auto waitState = [&](bool StuckSourceState::*flag) {
        std::unique_lock lock(state.mutex);
        return state.changed.wait_for(lock, 15s, [&] { return state.*flag; });
    };

    auto player = std::make_unique<MediaPlayer>(MediaItem{"http://127.0.0.1:9/stuck", {}, {}, 0}, AudioOutput::silent());
    player->play();
    EXPECT_TRUE(waitState(&StuckSourceState::started));
    // Destroyed on another thread, so a destructor that hangs shows up as a timeout below and does
    // not freeze the test.
    auto destroyed = std::async(std::launch::async, [&] { player.reset(); });
    const bool returned = destroyed.wait_for(15s) == std::future_status::ready;
    // Read before release(), since afterwards the source may stop at any moment. Stopping without
    // stopped proves that the destructor returned while the pipeline was still stuck.
    const bool stillStopping = [&] {
        std::lock_guard lock(state.mutex);
        return state.stopping && !state.stopped;
    }();
    // Must come before destroyed.wait(), which could otherwise block for good. The checks from
    // here on are EXPECT, not ASSERT, so a failure still reaches the clean-up below.
    release();
    EXPECT_TRUE(returned) << "the destructor waited for a pipeline that does not stop";
    EXPECT_TRUE(stillStopping);
    destroyed.wait();
    // Let go, the pipeline left behind stops.
    EXPECT_TRUE(waitState(&StuckSourceState::stopped));
    // Rank NONE keeps automatic selection from choosing this source, so later tests in the process
    // get the real HTTP one.
    gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
    gst_object_unref(feature);
    MediaPlayer::setStopBound(5s);
}

TEST(MediaPlayerTest, RefusesSchemesOtherThanHttp) {
    MediaPlayer player({"file:///etc/passwd", {}, {}, 0}, AudioOutput::silent());
    player.play();
    // Read straight after play(), without a wait: the refusal must be visible by the time play()
    // returns.
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::paused);
}

// A live HLS stream: the demuxer fetches the playlist again and every segment
// with sources of its own; each request must still carry the program's fields.
TEST(MediaPlayerHlsTest, EveryPlaylistAndSegmentRequestCarriesTheHeaderFieldsAndCookies) {
    test::HlsRig rig(test::HlsRig::Segments::mpegts);
    ASSERT_TRUE(rig.waitForSegments(3)) << rig.failure();
    MediaItem item;
    item.url = rig.playlistURL();
    item.headerFields = {{"User-Agent", "Tavelo/9.9"}, {"Cache-Control", "no-cache"}};
    item.cookies = {"session=abc"};
    item.preferredForwardBufferDuration = 4;
    Recorder recorder;  // outlives the player, whose bus thread reports into it
    MediaPlayer player(item, AudioOutput::silent());
    recorder.attach(player);
    player.play();
    ASSERT_TRUE(recorder.waitFor([&] {
        return !recorder.statuses.empty() && recorder.statuses.back() == TimeControlStatus::playing;
    }, 30s));
    // A refreshed playlist and segments fetched after it: the demuxer's own sources at work.
    const auto countOf = [&](bool playlist) {
        // A path with .m3u8 counts as a playlist and any other request as a segment; comparing the
        // result with the argument lets one loop count either kind.
        std::size_t n = 0;
        for (const auto& r : rig.server().requests())
            if ((r.path.find(".m3u8") != std::string::npos) == playlist) ++n;
        return n;
    };
    ASSERT_TRUE(test::waitUntil([&] { return countOf(true) >= 3 && countOf(false) >= 3; }, 30s))
        << countOf(true) << " playlist and " << countOf(false) << " segment requests";
    for (const auto& request : rig.server().requests()) {
        SCOPED_TRACE(request.path);
        EXPECT_EQ(request.header("User-Agent"), "Tavelo/9.9");
        EXPECT_EQ(request.header("Cache-Control"), "no-cache");
        EXPECT_EQ(request.header("Cookie"), "session=abc");
        // Exactly one copy is expected, so a field that was added twice on the way to a source
        // would be noticed here.
        EXPECT_EQ(std::count_if(request.headers.begin(), request.headers.end(),
                                [](const auto& h) { return h.first == "Cache-Control"; }),
                  1);
    }
}

class MediaPlayerIcecastTest : public ::testing::TestWithParam<std::string> {};

TEST_P(MediaPlayerIcecastTest, PlaysTheMountAndReportsTheStreamTitle) {
    test::IcecastRig rig;
    ASSERT_TRUE(rig.started()) << rig.failure();
    const std::string mount = GetParam();
    // Any mount other than /live.mp3 is fed as AAC, so a new value in the list below needs its own
    // branch if it has another format.
    ASSERT_TRUE(mount == "/live.mp3" ? rig.feedMp3(mount) : rig.feedAac(mount));
    ASSERT_TRUE(rig.waitForMount(mount));

    Recorder recorder;  // outlives the player, whose bus thread reports into it
    MediaPlayer player({rig.url(mount), {{"User-Agent", "Tavelo/1.0"}}, {}, 1.5}, AudioOutput::silent());
    recorder.attach(player);
    player.setVolume(0.5f);
    player.play();
    ASSERT_TRUE(recorder.waitFor([&] {
        return !recorder.statuses.empty() && recorder.statuses.back() == TimeControlStatus::playing;
    }));
    EXPECT_EQ(recorder.statuses.front(), TimeControlStatus::waitingToPlayAtSpecifiedRate);

    ASSERT_TRUE(rig.setStreamTitle(mount, "Some Artist - Some Song"));
    const MetadataItem expected{"icy/StreamTitle", "Some Artist - Some Song"};
    // Looks through the groups received so far, because others may come before the new title. The
    // match is exact: a group that holds this one item and nothing else.
    EXPECT_TRUE(recorder.waitFor([&] {
        for (const auto& group : recorder.groups)
            if (group == std::vector<MetadataItem>{expected}) return true;
        return false;
    }));

    player.pause();
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::paused);
}

INSTANTIATE_TEST_SUITE_P(Mounts, MediaPlayerIcecastTest, ::testing::Values("/live.mp3", "/live.aac"));

}  // namespace
}  // namespace tavelo::media
