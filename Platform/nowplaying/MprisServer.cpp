/*
 * Exposes the player on the session bus as an MPRIS object and keeps what the bus reads in step
 * with the NowPlayingInfoCenter. Data flows one way through refresh(): it collects the centre's
 * info, the artwork file, the playback state and the volume into a new Snapshot, swaps it in under
 * the mutex and signals the differences. The getters for changing values answer from a copy of
 * that snapshot. Control flows the other way: transport calls and Raise are posted to the main
 * queue and reach the handlers on a later turn, guarded by the alive_ token.
 */
#include "Platform/nowplaying/MprisServer.h"

#include "Platform/dbus/Bus.h"
#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/MainQueue.h"

#include <sdbus-c++/sdbus-c++.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <system_error>

namespace tavelo::nowplaying {

namespace {

const log::Logger& logger() {
    // Never destroyed: worker threads may still log while the process exits.
    static const log::Logger& l = *new log::Logger("NowPlaying");
    return l;
}

// Works byte by byte, so a UTF-8 character becomes one escape per byte. A space (0x20) gives the
// digits hex[2] and hex[0], so "a b.png" ends as "a%20b.png". The loop variable must stay
// unsigned: a negative char would make c >> 4 index before the table.
std::string fileURL(const std::filesystem::path& path) {
    // Percent-encode everything but the unreserved characters and "/".
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (const unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

// There are two ways to fail, and both give null: without a session bus the constructor returns
// early with bus_ empty, and a D-Bus error thrown during set-up is caught and logged here.
std::unique_ptr<MprisServer> MprisServer::start(Config config, NowPlayingInfoCenter& center,
                                                CommandHandler onCommand) {
    try {
        std::unique_ptr<MprisServer> server(new MprisServer(std::move(config), center, std::move(onCommand)));
        if (!server->bus_) return nullptr;
        return server;
    } catch (const sdbus::Error& error) {
        logger().error("MPRIS unavailable: " + error.getName() + " " + error.getMessage());
        return nullptr;
    }
}

// The order matters: the name and the object come first, then refresh() fills the snapshot, and
// the subscription to the centre is made last, so a constructor that throws leaves no callback
// holding a dead this.
MprisServer::MprisServer(Config config, NowPlayingInfoCenter& center, CommandHandler onCommand)
    : config_(std::move(config)), center_(center), onCommand_(std::move(onCommand)),
      alive_(std::make_shared<bool>(true)) {
    if (config_.artworkFolder.empty()) config_.artworkFolder = foundation::appdirs::cachesDirectory() / "NowPlaying";
    std::string error;
    bus_ = dbus::Bus::session(&error);
    if (!bus_) {
        logger().error("MPRIS unavailable: " + error);
        return;
    }
    const std::string base = std::string("org.mpris.MediaPlayer2.") + config_.busNameSuffix;
    // A false result here is not fatal, it leads to the per-process name. With pid 4242 and the
    // default suffix that is "org.mpris.MediaPlayer2.tavelo.instance4242". Only when that is
    // refused too does the constructor throw.
    if (bus_->requestName(base)) {
        busName_ = base;
    } else {
        busName_ = base + ".instance" + std::to_string(::getpid());
        if (!bus_->requestName(busName_, &error)) throw sdbus::Error("org.freedesktop.DBus.Error.Failed", error);
    }
    object_ = bus_->addObject(objectPath);
    registerInterfaces();
    refresh();
    centerConnection_ = center_.changed.connect([this] { refresh(); });
}

// Also runs for a server that found no bus, so each step must cope with empty members. The centre
// is disconnected first, because its callback would call refresh() on an object being taken apart.
MprisServer::~MprisServer() {
    centerConnection_.disconnect();
    *alive_ = false;
    object_.reset();
    // The connection is shared and stays: give the name back.
    if (bus_ && !busName_.empty()) bus_->releaseName(busName_);
    bus_.reset();
    // The file name holds this process's id and a serial number, so a later run would not normally
    // reuse or replace it. It is removed here, and a failure to remove it is ignored.
    if (artworkFile_) {
        std::error_code ignored;
        std::filesystem::remove(*artworkFile_, ignored);
    }
}

void MprisServer::setRaiseHandler(std::function<void()> handler) {
    rt::assertOnMainQueue();
    raiseHandler_ = std::move(handler);
    // CanRaise is derived from whether a handler is set, so setting or clearing one has to pass
    // through refresh() to be published and signalled.
    refresh();
}

// The refresh at the end calls `read` at once, so the callback must be ready to run before it is
// passed in. An empty `read` puts the published volume back to 1.
void MprisServer::setVolumeControl(std::function<double()> read, std::function<void(double)> write) {
    rt::assertOnMainQueue();
    readVolume_ = std::move(read);
    writeVolume_ = std::move(write);
    refresh();
}

// Returns a whole copy made under the lock, so the fields a caller sees belong to the same
// refresh. The mutex is not recursive: code that already holds it must not call this.
MprisServer::Snapshot MprisServer::snapshot() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

void MprisServer::command(MprisCommand command) {
    // Method calls are dispatched on the main queue; the handler runs on a later
    // turn so that the reply goes out before whatever the command sets off.
    std::weak_ptr<bool> alive = alive_;
    // The task may run after the server is gone. It holds a weak pointer to the token and tests it
    // before touching any member; the captured this alone would dangle.
    rt::post([this, alive, command] {
        const auto live = alive.lock();
        if (!live || !*live) return;
        if (onCommand_) onCommand_(command);
    });
}

void MprisServer::registerInterfaces() {
    using Dict = std::map<std::string, sdbus::Variant>;
    auto& o = *object_;

    o.registerMethod("Raise").onInterface(rootInterface).implementedAs([this] {
        std::weak_ptr<bool> alive = alive_;
        rt::post([this, alive] {
            const auto live = alive.lock();
            // The handler is looked up when the task runs, not when the call arrives, so one
            // cleared in between is not called.
            if (live && *live && raiseHandler_) raiseHandler_();
        });
    });
    // Accepted and ignored, in line with CanQuit being false.
    o.registerMethod("Quit").onInterface(rootInterface).implementedAs([] {});
    o.registerProperty("CanQuit").onInterface(rootInterface).withGetter([] { return false; });
    o.registerProperty("CanRaise").onInterface(rootInterface).withGetter([this] { return snapshot().canRaise; });
    o.registerProperty("HasTrackList").onInterface(rootInterface).withGetter([] { return false; });
    o.registerProperty("Identity").onInterface(rootInterface).withGetter([this] { return config_.identity; });
    o.registerProperty("DesktopEntry").onInterface(rootInterface).withGetter([this] { return config_.desktopEntry; });
    o.registerProperty("SupportedUriSchemes").onInterface(rootInterface).withGetter([this] {
        return config_.supportedUriSchemes;
    });
    o.registerProperty("SupportedMimeTypes").onInterface(rootInterface).withGetter([this] {
        return config_.supportedMimeTypes;
    });

    const std::pair<const char*, MprisCommand> methods[] = {
        {"Play", MprisCommand::play},         {"Pause", MprisCommand::pause}, {"PlayPause", MprisCommand::playPause},
        {"Next", MprisCommand::next},         {"Previous", MprisCommand::previous}, {"Stop", MprisCommand::stop},
    };
    for (const auto& [name, cmd] : methods) {
        // The command is copied into the lambda because the handlers outlive this loop and its
        // table.
        o.registerMethod(name).onInterface(playerInterface).implementedAs([this, cmd = cmd] { command(cmd); });
    }
    // A live stream: seeking and opening URIs are not offered (CanSeek false).
    o.registerMethod("Seek").onInterface(playerInterface).withInputParamNames("Offset").implementedAs(
        [](std::int64_t) {});
    o.registerMethod("SetPosition")
        .onInterface(playerInterface)
        .withInputParamNames("TrackId", "Position")
        .implementedAs([](sdbus::ObjectPath, std::int64_t) {});
    o.registerMethod("OpenUri").onInterface(playerInterface).withInputParamNames("Uri").implementedAs(
        [](std::string) {
            throw sdbus::Error("org.mpris.MediaPlayer2.Player.Error.NotSupported", "Opening URIs is not supported");
        });
    o.registerSignal("Seeked").onInterface(playerInterface).withParameters<std::int64_t>("Position");

    o.registerProperty("PlaybackStatus").onInterface(playerInterface).withGetter([this] {
        return snapshot().playbackStatus;
    });
    // The rate is fixed: minimum and maximum are both 1.0, and a client's Set succeeds without
    // changing anything.
    o.registerProperty("Rate").onInterface(playerInterface).withGetter([] { return 1.0; }).withSetter([](double) {});
    o.registerProperty("MinimumRate").onInterface(playerInterface).withGetter([] { return 1.0; });
    o.registerProperty("MaximumRate").onInterface(playerInterface).withGetter([] { return 1.0; });
    o.registerProperty("Volume")
        .onInterface(playerInterface)
        .withGetter([this] { return snapshot().volume; })
        .withSetter([this](double volume) {
            // Outside input: below 0 counts as 0 (as MPRIS says), above 1 as 1 (the
            // player's loudest); a NaN is refused.
            if (std::isnan(volume)) throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs", "Volume is not a number");
            if (!writeVolume_) return;
            writeVolume_(std::clamp(volume, 0.0, 1.0));
            // Publishes what the player reports after the write rather than the number the client
            // sent. If the player rounds or keeps its old volume, that is what clients read, and
            // an unchanged value causes no signal.
            refresh();
        });
    o.registerProperty("Position").onInterface(playerInterface).withGetter([] { return std::int64_t{0}; });
    o.registerProperty("Metadata").onInterface(playerInterface).withGetter([this] {
        // One copy serves the whole dictionary, so the track id and the texts match. The track id
        // is always present, while absent fields are left out instead of being sent empty.
        const Snapshot s = snapshot();
        Dict metadata;
        metadata["mpris:trackid"] = sdbus::Variant(sdbus::ObjectPath(s.trackId));
        if (s.title) metadata["xesam:title"] = sdbus::Variant(*s.title);
        // MPRIS defines the artist as a list of strings, so the single name is wrapped in a
        // vector.
        if (s.artist) metadata["xesam:artist"] = sdbus::Variant(std::vector<std::string>{*s.artist});
        if (s.album) metadata["xesam:album"] = sdbus::Variant(*s.album);
        if (s.artUrl) metadata["mpris:artUrl"] = sdbus::Variant(*s.artUrl);
        return metadata;
    });
    o.registerProperty("CanGoNext").onInterface(playerInterface).withGetter([] { return true; });
    o.registerProperty("CanGoPrevious").onInterface(playerInterface).withGetter([] { return true; });
    o.registerProperty("CanPlay").onInterface(playerInterface).withGetter([] { return true; });
    o.registerProperty("CanPause").onInterface(playerInterface).withGetter([] { return true; });
    o.registerProperty("CanSeek").onInterface(playerInterface).withGetter([] { return false; });
    o.registerProperty("CanControl").onInterface(playerInterface).withGetter([] { return true; });
    // The registrations above take effect with this call, so new methods and properties must be
    // added before it.
    o.finishRegistration();
}

// Returns the URL for the image, writing a file only when the image differs from the last one.
// Images are compared by pointer, not by pixels. Null, an empty image or a failed write gives no
// URL.
std::optional<std::string> MprisServer::writeArtwork(const Artwork& artwork) {
    if (artwork == lastArtwork_) return lastArtUrl_;
    // Remembered before encoding, so an image that could not be encoded or written is not tried
    // again on every refresh; only a different image leads to a new attempt.
    lastArtwork_ = artwork;
    std::optional<std::filesystem::path> previous = std::exchange(artworkFile_, std::nullopt);
    lastArtUrl_.reset();
    if (artwork && !artwork->isNull()) {
        if (const auto png = artwork->encode("PNG")) {
            foundation::ensureDirectory(config_.artworkFolder);
            // A new name for every image: clients cache art by URL.
            const auto path = config_.artworkFolder /
                              ("artwork-" + std::to_string(::getpid()) + "-" + std::to_string(++artworkSerial_) + ".png");
            const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
            if (foundation::writeFileAtomically(path, bytes, 0644)) {
                artworkFile_ = path;
                lastArtUrl_ = fileURL(path);
            } else {
                logger().error("Could not write now-playing artwork to " + path.string());
            }
        }
    }
    // The old file goes in every case, also when the new image is null or failed, so at most one
    // artwork file is tracked at a time.
    if (previous) {
        std::error_code ignored;
        std::filesystem::remove(*previous, ignored);
    }
    return lastArtUrl_;
}

// Builds a complete new snapshot, compares it with the current one and signals only the
// differences. The centre emits after repeated writes too, so calling this with nothing changed
// must stay quiet.
void MprisServer::refresh() {
    rt::assertOnMainQueue();
    Snapshot next;
    const auto& info = center_.nowPlayingInfo();
    if (info) {
        next.title = info->title;
        next.artist = info->artist;
        next.album = info->albumTitle;
        next.artUrl = writeArtwork(info->artwork);
    } else {
        // Passing null removes the file of the last artwork and forgets its URL.
        next.artUrl = writeArtwork(nullptr);
    }
    switch (center_.playbackState()) {
        case PlaybackState::playing: next.playbackStatus = "Playing"; break;
        case PlaybackState::paused: next.playbackStatus = "Paused"; break;
        case PlaybackState::stopped: next.playbackStatus = "Stopped"; break;
    }
    next.canRaise = static_cast<bool>(raiseHandler_);
    if (readVolume_) {
        const double volume = readVolume_();
        // A NaN must not reach the snapshot: it is unequal to itself, so the comparison below
        // would report a volume change on every refresh.
        next.volume = std::isnan(volume) ? 1.0 : std::clamp(volume, 0.0, 1.0);
    }

    std::vector<std::string> playerChanged;
    bool rootChanged = false;
    {
        std::lock_guard lock(mutex_);
        const Snapshot& prev = snapshot_;
        const bool metadataChanged =
            next.title != prev.title || next.artist != prev.artist || next.album != prev.album || next.artUrl != prev.artUrl;
        if (metadataChanged) {
            // A new track identity whenever the song changes.
            const bool sameSong = next.title == prev.title && next.artist == prev.artist && next.album == prev.album;
            // Artwork that arrives later for the same song changes the metadata but keeps the id.
            // For example, title A gives track/1, clearing the info raises the serial to 2 but
            // publishes NoTrack, and A again gives track/3. The test for 0 covers first metadata
            // that holds only artwork.
            if (!sameSong || trackSerial_ == 0) {
                ++trackSerial_;
            }
            next.trackId = (next.title || next.artist) ? "/org/mpris/MediaPlayer2/tavelo/track/" + std::to_string(trackSerial_)
                                                       : "/org/mpris/MediaPlayer2/TrackList/NoTrack";
            playerChanged.push_back("Metadata");
        } else {
            // The fresh snapshot starts with the NoTrack default, so the current id has to be
            // carried over.
            next.trackId = prev.trackId;
        }
        if (next.playbackStatus != prev.playbackStatus) playerChanged.push_back("PlaybackStatus");
        if (next.volume != prev.volume) playerChanged.push_back("Volume");
        rootChanged = next.canRaise != prev.canRaise;
        snapshot_ = next;
    }
    // Signals are sent after the lock is released and the snapshot replaced. Emitting
    // PropertiesChanged reads the values through the getters, which take the same mutex and must
    // find the new values.
    if (!object_) return;
    try {
        if (!playerChanged.empty()) object_->emitPropertiesChangedSignal(playerInterface, playerChanged);
        if (rootChanged) object_->emitPropertiesChangedSignal(rootInterface, {"CanRaise"});
        if (!playerChanged.empty() || rootChanged) bus_->wake();
    } catch (const sdbus::Error& error) {
        // A failed signal is not repeated by the next refresh, since the snapshot already holds
        // the new values; clients that read the properties still get them.
        logger().error("MPRIS signal failed: " + error.getMessage());
    }
}

}  // namespace tavelo::nowplaying
