// Plays one stream URL through the custom engine and prints one line per engine
// report on stdout:
//
//   t=<ms since play> event=<name> key=value ...
//
// events: format (value=), bitrate (value=, kbit/s), buffering (value=true|false),
// title (artist= title=), title-rejected (a metadata block the title parser
// refused), first-audio (the prebuffer gate opened and the output was started),
// first-rendered (the sink rendered its first frames; custom engine only; t is when
// the sink did so), stream-end (reason=), error (reason=). Reports that clear the format, bitrate or title at the start
// of a connection are not printed. A value is a
// bare word ([A-Za-z0-9._:/-]) or in double quotes with '"' and '\' escaped by a
// backslash. The format of these lines is relied on by outside checks.
//
// usage: engine_play --url URL [--engine custom|system] [--seconds N] [--preset MODE]
//                    [--sink null|pulse|wav] [--wav PATH]
// The system engine (the desktop media player) reports buffering, first-audio,
// title and title-rejected, and plays to the null or pulse sink only.
// MODE: fast|aggressive, automatic|standard, stable|relaxed, manual.
// Settings live in a private temporary folder, never the user's own.

#include "Platform/audio/out/NullSink.h"
#include "Platform/audio/out/WavCaptureSink.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/net/RedactedURL.h"
#include "Platform/runtime/MainQueue.h"
#include "Tavelo/engine/output/AudioPacketOutput.h"
#include "Tavelo/engine/system/AudioPlayerMac.h"
#include "Tavelo/engine/custom/ExperimentalEnginePlayer.h"
#include "Tavelo/model/SettingsKeyContract.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

using namespace tavelo;

namespace {

struct Options {
    std::string engine = "custom";
    std::string url;
    double seconds = 20;
    std::string preset = "automatic";
    std::string sink = "null";
    std::string wav;
};

int usage(const std::string& why) {
    std::cerr << "engine_play: " << why << "\n"
              << "usage: engine_play --url URL [--engine custom|system] [--seconds N] [--preset MODE]\n"
                 "                   [--sink null|pulse|wav] [--wav PATH]\n";
    return 2;
}

// Bare when the text is a plain word, else in double quotes.
std::string field(const std::optional<std::string>& text) {
    const std::string& t = text ? *text : std::string();
    bool plain = !t.empty();
    for (char c : t) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':' ||
              c == '/')) {
            plain = false;
        }
    }
    if (plain) return t;
    std::string out = "\"";
    for (char c : text.value_or("")) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (c == '\n' || c == '\r') c = ' ';
        out.push_back(c);
    }
    return out + "\"";
}

// Keeps settings away from the user's own files.
std::filesystem::path privateSettingsFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "engine_play.XXXXXX").string();
    if (!mkdtemp(pattern.data())) return {};
    setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (pattern + "/cache").c_str(), 1);
    return pattern;
}

// Passes everything through to the sink it wraps and calls `onFirstFrames`, on the
// sink's thread, after the first call in which the sink has rendered any frames.
class FirstRenderWatch final : public audio::AudioSink, private audio::SinkSource {
public:
    FirstRenderWatch(std::unique_ptr<audio::AudioSink> inner, std::function<void()> onFirstFrames)
        : onFirstFrames_(std::move(onFirstFrames)), inner_(std::move(inner)) {}

    bool open(const audio::SinkFormat& format, audio::SinkSource& source, std::string& error) override {
        source_ = &source;
        return inner_->open(format, *this, error);
    }
    void play() override { inner_->play(); }
    void pause() override { inner_->pause(); }
    void discard() override { inner_->discard(); }
    std::int64_t renderedFrames() const override { return inner_->renderedFrames(); }
    void drain() override { inner_->drain(); }
    std::string failure() const override { return inner_->failure(); }

private:
    std::size_t pull(float* dst, std::size_t frames) override { return source_->pull(dst, frames); }
    void renderedChanged() override {
        if (!reported_ && inner_->renderedFrames() > 0) {
            reported_ = true;
            if (onFirstFrames_) onFirstFrames_();
        }
        source_->renderedChanged();
    }

    audio::SinkSource* source_ = nullptr;
    bool reported_ = false;
    std::function<void()> onFirstFrames_;
    // Last, so the sink's thread is stopped before anything it calls is destroyed.
    std::unique_ptr<audio::AudioSink> inner_;
};

// One line per engine report: "t=<ms since play> event=<name> key=value...".
class Report {
public:
    void restart() { start_ = std::chrono::steady_clock::now(); }
    void lineAt(std::chrono::steady_clock::time_point at, const std::string& event, const std::string& rest = {}) const {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - start_).count();
        std::cout << "t=" << ms << " event=" << event << (rest.empty() ? "" : " ") << rest << std::endl;
    }
    void line(const std::string& event, const std::string& rest = {}) const {
        lineAt(std::chrono::steady_clock::now(), event, rest);
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

struct RunShape {
    // Whether play() got going; false: the URL was refused.
    std::function<bool()> started;
    // Whether the engine counts as audible when it reports buffering over.
    std::function<bool()> audible;
    // Play once the engine has reported its network path.
    bool waitForPath = false;
};

// Plays `url` on `engine` for `seconds` on the main queue; 0 when audio came.
int playAndReport(AudioPlayerServiceProtocol& engine, const std::string& url, double seconds, Report& report,
                  const RunShape& shape) {
    const auto queue = rt::mainQueue();
    bool firstAudio = false;
    engine.onStreamInfoUpdate = [&](const std::optional<std::string>& format, std::optional<std::int64_t> bitrate) {
        if (format) report.line("format", "value=" + field(format));
        if (bitrate) report.line("bitrate", "value=" + std::to_string(*bitrate));
    };
    engine.onBufferingChanged = [&](bool buffering) {
        report.line("buffering", std::string("value=") + (buffering ? "true" : "false"));
        if (!buffering && !firstAudio && shape.audible()) {
            firstAudio = true;
            report.line("first-audio");
        }
    };
    engine.onMetadataUpdate = [&](const std::optional<std::string>& artist, const std::optional<std::string>& title) {
        if (!artist && !title) return;
        report.line("title", "artist=" + field(artist) + " title=" + field(title));
    };
    engine.onMetadataRejected = [&] { report.line("title-rejected"); };

    Station station;
    station.name = "engine_play";
    station.streamURL = url;
    int status = 0;
    bool played = false;
    auto playOnce = [&] {
        if (std::exchange(played, true)) return;
        report.restart();
        engine.play(station);
        if (!shape.started()) {
            report.line("error", "reason=" + field("invalid stream url") + " url=" + field(net::redactedURL(url)));
            status = 1;
            queue.quit();
        }
    };
    if (shape.waitForPath) {
        // As an engine created at launch does: the first path report would otherwise
        // restart a connection just begun. Posted, because the engine looks at the
        // path again right after this callback.
        engine.onNetworkPathChanged = [&] { queue.post(playOnce); };
        queue.postAfter(std::chrono::seconds(1), playOnce);
    } else {
        queue.post(playOnce);
    }
    queue.postAfter(std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(seconds)), [&] {
        if (!firstAudio) {
            report.line("error", "reason=" + field("no audio"));
            status = 1;
        }
        engine.stop();
        queue.quit();
    });
    queue.runLoop();
    return status;
}

// The same run through the system-player engine.
int playWithSystemEngine(const std::string& url, double seconds, const std::string& sink) {
    rt::mainQueue().bindToCurrentThread();
    auto environment = AudioPlayerMac::defaultEnvironment(sink == "pulse" ? media::AudioOutput{}
                                                                          : media::AudioOutput::silent());
    auto engine = AudioPlayerMac::create(std::move(environment));
    Report report;
    return playAndReport(*engine, url, seconds, report,
                         {[&] { return engine->player() || engine->isWarmingUp(); }, [&] { return engine->isPlaying(); }});
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        std::optional<std::string> v;
        if (arg == "--help" || arg == "-h") return usage("plays one stream through the engine");
        if (!(v = value())) return usage("missing value for " + arg);
        if (arg == "--engine") o.engine = *v;
        else if (arg == "--url") o.url = *v;
        else if (arg == "--seconds") o.seconds = std::atof(v->c_str());
        else if (arg == "--preset") o.preset = *v;
        else if (arg == "--sink") o.sink = *v;
        else if (arg == "--wav") o.wav = *v;
        else return usage("unknown option " + arg);
    }
    if (!o.wav.empty() && o.sink == "null") o.sink = "wav";
    if (o.engine != "custom" && o.engine != "system") return usage("--engine is custom or system");
    if (o.url.empty()) return usage("--url is required");
    if (!(o.seconds > 0)) return usage("--seconds must be above 0");
    if (o.sink == "wav" && o.wav.empty()) return usage("--sink wav needs --wav PATH");
    static const std::map<std::string, std::string> modes{
        {"fast", "aggressive"}, {"aggressive", "aggressive"}, {"automatic", "automatic"}, {"standard", "automatic"},
        {"stable", "relaxed"},  {"relaxed", "relaxed"},       {"manual", "manual"}};
    const auto mode = modes.find(o.preset);
    if (mode == modes.end()) return usage("unknown preset " + o.preset);

    const auto folder = privateSettingsFolder();
    // The application's registered defaults (automatic reconnection on, among others).
    foundation::SettingsStore::standard().registerDefaults(
        SettingsKeyContract::registrationDefaults(kRegistrationPlatform));
    foundation::SettingsStore::standard().set("bufferingMode", foundation::Value(mode->second));

    if (o.engine == "system") {
        if (o.sink != "null" && o.sink != "pulse") return usage("the system engine plays to the null or pulse sink");
        const int status = playWithSystemEngine(o.url, o.seconds, o.sink);
        foundation::SettingsStore::standard().flush();
        if (!folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
        return status;
    }

    AudioSinkFactory makeSink;
    if (o.sink == "null") {
        makeSink = [] { return std::make_unique<audio::NullSink>(audio::ClockedSink::Pacing::realTime); };
    } else if (o.sink == "wav") {
        makeSink = [path = o.wav] {
            return std::make_unique<audio::WavCaptureSink>(path, audio::ClockedSink::Pacing::realTime);
        };
    } else if (o.sink == "pulse") {
        makeSink = defaultAudioSinkFactory();
    } else {
        return usage("unknown sink " + o.sink);
    }

    const auto queue = rt::mainQueue();
    queue.bindToCurrentThread();
    Report report;

    // Reported once per run, for whichever output renders first.
    auto firstRendered = std::make_shared<std::atomic<bool>>(false);
    AudioSinkFactory watchedSink = [makeSink, firstRendered, &queue, &report] {
        return std::make_unique<FirstRenderWatch>(makeSink(), [firstRendered, &queue, &report] {
            if (firstRendered->exchange(true)) return;
            const auto at = std::chrono::steady_clock::now();
            queue.post([at, &report] { report.lineAt(at, "first-rendered"); });
        });
    };
    auto environment = ExperimentalEnginePlayer::defaultEnvironment();
    environment.makeOutput = makeAudioPacketOutputFactory(watchedSink);
    auto engine = ExperimentalEnginePlayer::create(std::move(environment));
    auto ended = engine->streamEnded.connect([&](const std::string& reason) {
        report.line("stream-end", "reason=" + field(reason));
    });
    const auto running = [&] { return engine->isRunning(); };
    const int status = playAndReport(*engine, o.url, o.seconds, report, {running, running, true});
    if (engine->isRunning()) engine->stop();
    engine.reset();
    foundation::SettingsStore::standard().flush();
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    return status;
}
