#include "Platform/media/MediaPlayer.h"

#include "Platform/log/Logger.h"
#include "Platform/media/BufferingGate.h"

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace tavelo::media {

namespace {

const log::Logger& logger() {
    // Never destroyed: worker threads may still log while the process exits.
    static const log::Logger& l = *new log::Logger("MediaPlayer");
    return l;
}

void ensureGStreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

bool hasProperty(GstElement* element, const char* name) {
    return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

bool isHttpURL(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// How long a destructor waits for its pipeline to stop.
std::atomic<std::int64_t> stopBoundMs{5000};

// playbin's flags: audio, software volume, network buffering. No video or text.
constexpr guint kAudioOnlyFlags = 0x2 | 0x10 | 0x100;

}  // namespace

struct MediaPlayer::Impl {
    explicit Impl(double forwardBufferSeconds) : gate(forwardBufferSeconds) {}
    GstElement* playbin = nullptr;
    GstBus* bus = nullptr;
    std::mutex mutex;
    bool wantPlaying = false;
    BufferingGate gate;
    bool failed = false;
    StreamEnd end;
    // An HLS demuxer runs in the pipeline: an end of stream is the end of its list.
    bool playlistStream = false;
    std::vector<std::string> fetchedSegments;
    GstState pipelineState = GST_STATE_NULL;
    std::vector<MetadataItem> lastMetadata;
    std::optional<TimeControlStatus> lastReported;
    // Messages handed from GStreamer's posting threads to the bus thread, which
    // sleeps on the condition instead of polling the bus every few milliseconds.
    // GStreamer's own bus queue locks with GLib's futex mutex, invisible to
    // ThreadSanitizer; this std::mutex makes the hand-over itself visible.
    std::mutex queueMutex;
    std::condition_variable queueChanged;
    // Each with the moment it was posted: a bus thread that falls behind must not
    // make the buffer look as if it filled slower than it did.
    struct Posted {
        GstMessage* message;
        double at;
    };
    std::deque<Posted> messages;
    bool stopping = false;
};

static double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* impl = static_cast<MediaPlayer::Impl*>(data);
    const double now = steadySeconds();
    {
        std::lock_guard lock(impl->queueMutex);
        impl->messages.push_back({gst_message_ref(message), now});
    }
    impl->queueChanged.notify_one();
    return GST_BUS_DROP;
}

static void onDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory) return;
    const std::string name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
    if (name.rfind("hlsdemux", 0) != 0) return;
    auto* impl = static_cast<MediaPlayer::Impl*>(data);
    std::lock_guard lock(impl->mutex);
    impl->playlistStream = true;
}

namespace {

// The program's header fields travel as a context that playbin hands to every
// element inside it, and that the HLS demuxer's playlist downloader (a source of
// its own, outside the bin) asks its demuxer for.
constexpr const char* kHttpFieldsContext = "http-headers";

GstContext* httpFieldsContext(const MediaItem& item) {
    GstContext* context = gst_context_new(kHttpFieldsContext, TRUE);
    GstStructure* fields = gst_context_writable_structure(context);
    GstStructure* headers = gst_structure_new_empty("extra-headers");
    for (const auto& [name, value] : item.headerFields) {
        if (g_ascii_strcasecmp(name.c_str(), "User-Agent") == 0) {
            gst_structure_set(fields, "user-agent", G_TYPE_STRING, value.c_str(), nullptr);
        } else {
            gst_structure_set(headers, name.c_str(), G_TYPE_STRING, value.c_str(), nullptr);
        }
    }
    gst_structure_set(fields, "headers", GST_TYPE_STRUCTURE, headers, nullptr);
    gst_structure_free(headers);
    std::vector<const gchar*> strv;
    for (const auto& cookie : item.cookies) strv.push_back(cookie.c_str());
    strv.push_back(nullptr);
    gst_structure_set(fields, "cookies", G_TYPE_STRV, strv.data(), nullptr);
    return context;
}

// Gives an HTTP source the fields; header fields the source already carries
// (the demuxer's Referer) stay, the program's win where both name one.
void applyHttpFields(GstElement* source, const GstStructure* fields) {
    if (const gchar* agent = gst_structure_get_string(fields, "user-agent"); agent && hasProperty(source, "user-agent"))
        g_object_set(source, "user-agent", agent, nullptr);
    if (hasProperty(source, "extra-headers")) {
        GstStructure* current = nullptr;
        g_object_get(source, "extra-headers", &current, nullptr);
        GstStructure* merged = current ? current : gst_structure_new_empty("extra-headers");
        GstStructure* ours = nullptr;
        if (gst_structure_get(fields, "headers", GST_TYPE_STRUCTURE, &ours, nullptr) && ours) {
            for (gint i = 0; i < gst_structure_n_fields(ours); ++i) {
                const gchar* name = gst_structure_nth_field_name(ours, i);
                gst_structure_set_value(merged, name, gst_structure_get_value(ours, name));
            }
            gst_structure_free(ours);
        }
        g_object_set(source, "extra-headers", merged, nullptr);
        gst_structure_free(merged);
    }
    gchar** cookies = nullptr;
    if (gst_structure_get(fields, "cookies", G_TYPE_STRV, &cookies, nullptr) && cookies && cookies[0] &&
        hasProperty(source, "cookies")) {
        g_object_set(source, "cookies", cookies, nullptr);
    }
    g_strfreev(cookies);
}

bool isHttpSource(GstElement* element) {
    if (!GST_IS_URI_HANDLER(element) || gst_uri_handler_get_uri_type(GST_URI_HANDLER(element)) != GST_URI_SRC)
        return false;
    const gchar* const* protocols = gst_uri_handler_get_protocols(GST_URI_HANDLER(element));
    for (; protocols && *protocols; ++protocols)
        if (g_ascii_strcasecmp(*protocols, "http") == 0) return hasProperty(element, "user-agent");
    return false;
}

// Runs for every element of the process just before it starts: an HTTP source
// that belongs to a player (inside its bin, or asked for by a demuxer's own
// downloader) takes the player's fields before its first request.
void onElementChangeStatePre(GObject*, GstClockTime, GstElement* element, GstStateChange transition) {
    if (transition != GST_STATE_CHANGE_READY_TO_PAUSED || !isHttpSource(element)) return;
    GstContext* context = gst_element_get_context(element, kHttpFieldsContext);
    if (!context && !GST_OBJECT_PARENT(element)) {
        // A downloader's source: its downloader answers from the demuxer's contexts.
        gst_element_post_message(element, gst_message_new_need_context(GST_OBJECT(element), kHttpFieldsContext));
        context = gst_element_get_context(element, kHttpFieldsContext);
    }
    if (!context) return;
    applyHttpFields(element, gst_context_get_structure(context));
    gst_context_unref(context);
}

struct TaveloHttpFieldsTracer {
    GstTracer parent;
};
struct TaveloHttpFieldsTracerClass {
    GstTracerClass parentClass;
};

}  // namespace

G_DEFINE_TYPE(TaveloHttpFieldsTracer, tavelo_http_fields_tracer, GST_TYPE_TRACER)
static void tavelo_http_fields_tracer_class_init(TaveloHttpFieldsTracerClass*) {}
static void tavelo_http_fields_tracer_init(TaveloHttpFieldsTracer* self) {
    gst_tracing_register_hook(GST_TRACER(self), "element-change-state-pre", G_CALLBACK(onElementChangeStatePre));
}

namespace {

void ensureHttpFieldsHook() {
    static std::once_flag once;
    // Lives as long as the process: its hook stays registered.
    std::call_once(once, [] { g_object_new(tavelo_http_fields_tracer_get_type(), nullptr); });
}

}  // namespace

MediaPlayer::MediaPlayer(MediaItem item, AudioOutput output)
    : item_(std::move(item)), impl_(std::make_unique<Impl>(item_.preferredForwardBufferDuration)) {
    ensureGStreamer();
    impl_->playbin = gst_element_factory_make("playbin", nullptr);
    if (!impl_->playbin) {
        logger().error("GStreamer playbin is not available");
        impl_->failed = true;
        impl_->end = {StreamEnd::Kind::failed, "GStreamer playbin is not available"};
        return;
    }
    gst_object_ref_sink(impl_->playbin);
    if (!isHttpURL(item_.url)) {
        // Only network streams: a file or other scheme never reaches the player.
        impl_->failed = true;
        impl_->end = {StreamEnd::Kind::failed, "not a network stream"};
    } else {
        g_object_set(impl_->playbin, "uri", item_.url.c_str(), nullptr);
    }
    g_object_set(impl_->playbin, "flags", kAudioOnlyFlags, nullptr);
    if (item_.preferredForwardBufferDuration > 0) {
        const auto ns = static_cast<gint64>(item_.preferredForwardBufferDuration * GST_SECOND);
        g_object_set(impl_->playbin, "buffer-duration", ns, nullptr);
    }
    GstElement* sink = nullptr;
    switch (output.kind) {
        case AudioOutput::Kind::automatic: break;
        case AudioOutput::Kind::silentClocked:
            sink = gst_element_factory_make("fakesink", nullptr);
            if (sink) g_object_set(sink, "sync", TRUE, nullptr);
            break;
        case AudioOutput::Kind::pulse:
            sink = gst_element_factory_make("pulsesink", nullptr);
            if (sink && !output.pulseServer.empty()) g_object_set(sink, "server", output.pulseServer.c_str(), nullptr);
            if (sink && !output.pulseDevice.empty()) g_object_set(sink, "device", output.pulseDevice.c_str(), nullptr);
            break;
    }
    if (sink) g_object_set(impl_->playbin, "audio-sink", sink, nullptr);
    ensureHttpFieldsHook();
    GstContext* fields = httpFieldsContext(item_);
    gst_element_set_context(impl_->playbin, fields);
    gst_context_unref(fields);
    g_signal_connect(impl_->playbin, "deep-element-added", G_CALLBACK(onDeepElementAdded), impl_.get());
    impl_->bus = gst_element_get_bus(impl_->playbin);
    gst_bus_set_sync_handler(impl_->bus, onBusMessage, impl_.get(), nullptr);
    busThread_ = std::thread([this] { busLoop(); });
}

MediaPlayer::~MediaPlayer() {
    {
        std::lock_guard lock(impl_->queueMutex);
        impl_->stopping = true;
    }
    impl_->queueChanged.notify_one();
    if (busThread_.joinable()) busThread_.join();
    // GStreamer's stop can hang: the HLS demuxer's playlist fetch and a failing
    // segment fetch were seen waiting on each other for good. The pipeline stops
    // on a thread of its own, which owns what the pipeline's callbacks use; a
    // stop that outlasts the bound is left behind, so the caller goes on.
    auto stopped = std::make_shared<std::promise<void>>();
    std::future<void> done = stopped->get_future();
    std::thread stopper([impl = std::move(impl_), stopped]() mutable {
        if (impl->playbin) {
            // Still posting until it reaches NULL: the handler stays until then.
            gst_element_set_state(impl->playbin, GST_STATE_NULL);
            gst_object_unref(impl->playbin);
        }
        if (impl->bus) {
            gst_bus_set_sync_handler(impl->bus, nullptr, nullptr, nullptr);
            gst_object_unref(impl->bus);
        }
        for (const auto& posted : impl->messages) gst_message_unref(posted.message);
        impl.reset();
        stopped->set_value();
    });
    const auto bound = std::chrono::milliseconds(stopBoundMs.load());
    if (done.wait_for(bound) == std::future_status::ready) {
        stopper.join();
    } else {
        logger().error("Player did not stop within " + std::to_string(bound.count()) + " ms; left behind url=" +
                       item_.url);
        stopper.detach();
    }
}

void MediaPlayer::setStopBound(std::chrono::milliseconds bound) { stopBoundMs.store(bound.count()); }

void MediaPlayer::setStatusHandler(StatusHandler handler) {
    std::lock_guard lock(handlerMutex_);
    onStatus_ = std::move(handler);
}

void MediaPlayer::setMetadataHandler(MetadataHandler handler) {
    std::lock_guard lock(handlerMutex_);
    onMetadata_ = std::move(handler);
}

void MediaPlayer::play() {
    bool holding = false;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->wantPlaying = true;
        if (impl_->failed || !impl_->playbin) return;
        holding = impl_->gate.holding();
    }
    setVolume(volume_.load());
    // Held for buffering, it fills paused; the gate lets it run.
    gst_element_set_state(impl_->playbin, holding ? GST_STATE_PAUSED : GST_STATE_PLAYING);
    updateStatus();
}

void MediaPlayer::pause() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->wantPlaying = false;
    }
    if (impl_->playbin && !impl_->failed) gst_element_set_state(impl_->playbin, GST_STATE_PAUSED);
    updateStatus();
}

StreamEnd MediaPlayer::streamEnd() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->end;
}

std::vector<std::string> MediaPlayer::fetchedSegments() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->fetchedSegments;
}

void MediaPlayer::setVolume(float volume) {
    volume = std::clamp(volume, 0.0f, 1.0f);
    volume_ = volume;
    if (impl_->playbin) g_object_set(impl_->playbin, "volume", static_cast<gdouble>(volume), nullptr);
}

void MediaPlayer::updateStatus() {
    TimeControlStatus status;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->failed || !impl_->wantPlaying) {
            status = TimeControlStatus::paused;
        } else if (!impl_->gate.holding() && impl_->pipelineState == GST_STATE_PLAYING) {
            status = TimeControlStatus::playing;
        } else {
            status = TimeControlStatus::waitingToPlayAtSpecifiedRate;
        }
        status_ = status;
        if (impl_->lastReported == status) return;
        impl_->lastReported = status;
    }
    StatusHandler handler;
    {
        std::lock_guard lock(handlerMutex_);
        handler = onStatus_;
    }
    if (handler) handler(status);
}

void MediaPlayer::handleTags(void* list) {
    auto* tags = static_cast<GstTagList*>(list);
    gchar* title = nullptr;
    gchar* artist = nullptr;
    gst_tag_list_get_string(tags, GST_TAG_TITLE, &title);
    gst_tag_list_get_string(tags, GST_TAG_ARTIST, &artist);
    std::vector<MetadataItem> items;
    if (title && artist) {
        items = {{"id3/TPE1", artist}, {"id3/TIT2", title}};
    } else if (title) {
        // An Icecast stream's StreamTitle arrives as a lone title tag.
        items = {{"icy/StreamTitle", title}};
    }
    g_free(title);
    g_free(artist);
    if (items.empty()) return;
    {
        // Every element on the way posts the same tags: report each change once.
        std::lock_guard lock(impl_->mutex);
        if (items == impl_->lastMetadata) return;
        impl_->lastMetadata = items;
    }
    MetadataHandler handler;
    {
        std::lock_guard lock(handlerMutex_);
        handler = onMetadata_;
    }
    if (handler) handler(std::move(items));
}

void MediaPlayer::busLoop() {
    for (;;) {
        GstMessage* message = nullptr;
        double postedAt = 0;
        {
            std::unique_lock lock(impl_->queueMutex);
            impl_->queueChanged.wait(lock, [&] { return impl_->stopping || !impl_->messages.empty(); });
            if (impl_->stopping) return;
            message = impl_->messages.front().message;
            postedAt = impl_->messages.front().at;
            impl_->messages.pop_front();
        }
        switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_STATE_CHANGED:
                if (GST_MESSAGE_SRC(message) == GST_OBJECT(impl_->playbin)) {
                    GstState oldState, newState, pending;
                    gst_message_parse_state_changed(message, &oldState, &newState, &pending);
                    {
                        std::lock_guard lock(impl_->mutex);
                        impl_->pipelineState = newState;
                    }
                    updateStatus();
                }
                break;
            case GST_MESSAGE_BUFFERING: {
                gint percent = 100;
                gst_message_parse_buffering(message, &percent);
                BufferingGate::Action action;
                bool act = false;
                {
                    std::lock_guard lock(impl_->mutex);
                    action = impl_->gate.level(percent, postedAt);
                    act = impl_->wantPlaying && !impl_->failed;
                }
                if (act && action == BufferingGate::Action::hold) {
                    logger().debug("Buffer low at " + std::to_string(percent) + " %: holding");
                    gst_element_set_state(impl_->playbin, GST_STATE_PAUSED);
                }
                if (act && action == BufferingGate::Action::run) {
                    logger().debug(percent >= 100 ? std::string("Buffer full: playing")
                                                  : "Buffer keeping up at " + std::to_string(percent) + " %: playing");
                    gst_element_set_state(impl_->playbin, GST_STATE_PLAYING);
                }
                updateStatus();
                break;
            }
            case GST_MESSAGE_ERROR:
            case GST_MESSAGE_EOS: {
                StreamEnd end;
                if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                    GError* error = nullptr;
                    gst_message_parse_error(message, &error, nullptr);
                    end = {StreamEnd::Kind::failed, error ? error->message : "unknown"};
                    logger().debug("Stream failed: " + end.reason);
                    if (error) g_error_free(error);
                }
                {
                    std::lock_guard lock(impl_->mutex);
                    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
                        end.kind = impl_->playlistStream ? StreamEnd::Kind::listEnded : StreamEnd::Kind::ended;
                    }
                    // The first end counts: a failure while it winds down adds nothing.
                    if (!impl_->failed) impl_->end = end;
                    impl_->failed = true;
                }
                // A failed player stays failed, as a new player is the way to retry.
                gst_element_set_state(impl_->playbin, GST_STATE_NULL);
                updateStatus();
                break;
            }
            case GST_MESSAGE_ELEMENT: {
                // The HLS demuxer's word on each segment it has downloaded.
                const GstStructure* s = gst_message_get_structure(message);
                const gchar* uri = s && gst_structure_has_name(s, "adaptive-streaming-statistics")
                                       ? gst_structure_get_string(s, "uri")
                                       : nullptr;
                if (uri) {
                    std::lock_guard lock(impl_->mutex);
                    impl_->fetchedSegments.emplace_back(uri);
                }
                break;
            }
            case GST_MESSAGE_TAG: {
                GstTagList* tags = nullptr;
                gst_message_parse_tag(message, &tags);
                if (tags) {
                    handleTags(tags);
                    gst_tag_list_unref(tags);
                }
                break;
            }
            default: break;
        }
        gst_message_unref(message);
    }
}

}  // namespace tavelo::media
