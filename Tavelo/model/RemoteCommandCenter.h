#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tavelo {

// The system's transport commands (media keys, the desktop's media controls).
enum class RemoteCommand { play, pause, togglePlayPause, nextTrack, previousTrack };

enum class RemoteCommandStatus { success, noActionableNowPlayingItem, commandFailed };

// Where the desktop's transport commands arrive. Handlers run on the main
// thread; the desktop integration delivers commands there. Each command may
// have several targets; removing all of them lets wiring be replaced.
class RemoteCommandCenter {
public:
    using Handler = std::function<RemoteCommandStatus()>;

    virtual ~RemoteCommandCenter() = default;

    virtual void addTarget(RemoteCommand command, Handler handler) = 0;
    virtual void removeAllTargets(RemoteCommand command) = 0;

    // The process's centre. Until the desktop integration installs its own, an
    // InMemoryRemoteCommandCenter that nothing outside the process reaches.
    static std::shared_ptr<RemoteCommandCenter> shared();
    static void setShared(std::shared_ptr<RemoteCommandCenter> center);
};

// Keeps the handlers and delivers commands to them when asked; the desktop
// integration feeds it (and tests drive it).
class InMemoryRemoteCommandCenter : public RemoteCommandCenter {
public:
    void addTarget(RemoteCommand command, Handler handler) override;
    void removeAllTargets(RemoteCommand command) override;

    // Calls every target of the command in the order added (on the calling
    // thread, which should be the main one). The last target's answer, or
    // commandFailed when there is none.
    RemoteCommandStatus send(RemoteCommand command);
    std::size_t targetCount(RemoteCommand command) const;

private:
    mutable std::mutex mutex_;
    std::map<RemoteCommand, std::vector<std::shared_ptr<Handler>>> targets_;
};

}  // namespace tavelo
