#pragma once
// The desktop end of the now-playing information and the transport commands:
// the MPRIS player on the session bus shows the now-playing centre, and its
// Play, Pause, PlayPause, Next, Previous and Stop calls arrive as the remote
// commands the engines are wired to. Main thread.

#include "Platform/nowplaying/MprisServer.h"
#include "Tavelo/model/RemoteCommandCenter.h"

#include <memory>

namespace tavelo {

class DesktopNowPlaying {
public:
    // Absent when there is no session bus (a log line says why). Uses the
    // process's remote command centre, installing a fresh one if it is not a
    // local centre, so that wiring made before or after start is reached.
    static std::unique_ptr<DesktopNowPlaying> start(
        nowplaying::NowPlayingInfoCenter& center = nowplaying::NowPlayingInfoCenter::shared(),
        nowplaying::MprisServer::Config config = {});

    nowplaying::MprisServer& server() { return *server_; }
    // The remote command for a method call; Stop pauses (a live stream has no
    // separate stop).
    static RemoteCommand remoteCommand(nowplaying::MprisCommand command);

private:
    DesktopNowPlaying() = default;
    std::shared_ptr<InMemoryRemoteCommandCenter> commands_;
    std::unique_ptr<nowplaying::MprisServer> server_;
};

}  // namespace tavelo
