/*
 * Links the MPRIS server to the process's remote command centre. Starting it first settles which
 * command centre to use, then opens the server with a handler that translates each MPRIS call and
 * sends it there. The returned object owns the server and shares the command centre, so it must be
 * kept for as long as the desktop controls should work.
 */
#include "Tavelo/engine/nowplaying/DesktopNowPlaying.h"

namespace tavelo {

RemoteCommand DesktopNowPlaying::remoteCommand(nowplaying::MprisCommand command) {
    switch (command) {
        case nowplaying::MprisCommand::play: return RemoteCommand::play;
        case nowplaying::MprisCommand::pause: return RemoteCommand::pause;
        case nowplaying::MprisCommand::playPause: return RemoteCommand::togglePlayPause;
        case nowplaying::MprisCommand::next: return RemoteCommand::nextTrack;
        case nowplaying::MprisCommand::previous: return RemoteCommand::previousTrack;
        case nowplaying::MprisCommand::stop: return RemoteCommand::pause;
    }
    // Reached only by a value outside the listed ones, which then pauses.
    return RemoteCommand::pause;
}

std::unique_ptr<DesktopNowPlaying> DesktopNowPlaying::start(nowplaying::NowPlayingInfoCenter& center,
                                                            nowplaying::MprisServer::Config config) {
    std::unique_ptr<DesktopNowPlaying> desktop(new DesktopNowPlaying());
    desktop->commands_ = std::dynamic_pointer_cast<InMemoryRemoteCommandCenter>(RemoteCommandCenter::shared());
    // The cast gives null for a centre of another kind as well as for none.
    if (!desktop->commands_) {
        desktop->commands_ = std::make_shared<InMemoryRemoteCommandCenter>();
        RemoteCommandCenter::setShared(desktop->commands_);
    }
    // The handler holds the centre weakly, so a call arriving after it has gone is dropped.
    std::weak_ptr<InMemoryRemoteCommandCenter> commands = desktop->commands_;
    desktop->server_ = nowplaying::MprisServer::start(std::move(config), center,
                                                      [commands](nowplaying::MprisCommand command) {
                                                          if (const auto c = commands.lock()) c->send(remoteCommand(command));
                                                      });
    if (!desktop->server_) return nullptr;
    return desktop;
}

}  // namespace tavelo
