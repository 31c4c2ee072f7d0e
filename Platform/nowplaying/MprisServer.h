#pragma once

// Publishes the now-playing information on the session bus as an MPRIS2 player
// (org.mpris.MediaPlayer2.tavelo), where media keys, the shell's media controls
// and playerctl find it, and hands the transport methods they call to the main
// queue.
//
// It lives on the process's shared session-bus connection, whose messages are
// dispatched on the main queue; property reads are answered from a snapshot.
// The snapshot is rebuilt on the main thread whenever the NowPlayingInfoCenter
// changes, and PropertiesChanged is emitted only for properties whose value
// really changed.

#include "Platform/nowplaying/NowPlayingInfoCenter.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sdbus {
class IObject;
}  // namespace sdbus

namespace tavelo::dbus {
class Bus;
}  // namespace tavelo::dbus

namespace tavelo::nowplaying {

enum class MprisCommand { play, pause, playPause, next, previous, stop };

class MprisServer {
public:
    static constexpr const char* objectPath = "/org/mpris/MediaPlayer2";
    static constexpr const char* rootInterface = "org.mpris.MediaPlayer2";
    static constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";

    struct Config {
        // The bus name is "org.mpris.MediaPlayer2." followed by this; when it is
        // taken, ".instance<pid>" is appended, as MPRIS asks.
        std::string busNameSuffix = "tavelo";
        std::string identity = "Tavelo";
        std::string desktopEntry = "tavelo";
        std::vector<std::string> supportedUriSchemes = {"http", "https"};
        std::vector<std::string> supportedMimeTypes = {};
        // Artwork is written here as PNG files and referenced by file:// URL;
        // empty means the "NowPlaying" folder of the application's caches.
        std::filesystem::path artworkFolder = {};
    };

    // Main thread. Runs the command's handler on the main queue.
    using CommandHandler = std::function<void(MprisCommand)>;

    // Joins the shared session bus ($DBUS_SESSION_BUS_ADDRESS), claims the name
    // and starts following the centre. Absent (with a log line) when there is
    // no session bus.
    static std::unique_ptr<MprisServer> start(Config config, NowPlayingInfoCenter& center,
                                              CommandHandler onCommand);
    ~MprisServer();
    MprisServer(const MprisServer&) = delete;
    MprisServer& operator=(const MprisServer&) = delete;

    const std::string& busName() const { return busName_; }
    // Called on the main queue for org.mpris.MediaPlayer2.Raise; CanRaise is
    // true while one is set.
    void setRaiseHandler(std::function<void()> handler);
    // The player's volume (0...1) behind the Volume property: `read` gives it,
    // `write` stores a value a client set (already clamped to 0...1). Without
    // them Volume reads 1 and a Set does nothing. Main thread.
    void setVolumeControl(std::function<double()> read, std::function<void(double)> write);
    // The volume changed elsewhere: re-read it and signal a real change. Main thread.
    void volumeDidChange() { refresh(); }

    // The values the bus sees right now (any thread).
    struct Snapshot {
        std::optional<std::string> title;
        std::optional<std::string> artist;
        std::optional<std::string> album;
        std::optional<std::string> artUrl;
        std::string trackId = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
        std::string playbackStatus = "Stopped";
        bool canRaise = false;
        double volume = 1.0;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() const;

private:
    MprisServer(Config config, NowPlayingInfoCenter& center, CommandHandler onCommand);
    void registerInterfaces();
    void refresh();
    std::optional<std::string> writeArtwork(const Artwork& artwork);
    void command(MprisCommand command);

    Config config_;
    NowPlayingInfoCenter& center_;
    CommandHandler onCommand_;
    std::function<void()> raiseHandler_;
    std::function<double()> readVolume_;
    std::function<void(double)> writeVolume_;
    std::shared_ptr<bool> alive_;
    std::string busName_;

    mutable std::mutex mutex_;
    Snapshot snapshot_;

    // Main thread only.
    Artwork lastArtwork_;
    std::optional<std::string> lastArtUrl_;
    std::optional<std::filesystem::path> artworkFile_;
    std::uint64_t artworkSerial_ = 0;
    std::uint64_t trackSerial_ = 0;
    rt::Connection centerConnection_;

    std::shared_ptr<dbus::Bus> bus_;
    std::unique_ptr<sdbus::IObject> object_;
};

}  // namespace tavelo::nowplaying
