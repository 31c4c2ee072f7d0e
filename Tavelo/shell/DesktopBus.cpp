/*
 * Turns D-Bus method calls into intent runs, search lookups and playback commands, and shows
 * answers and handoff offers as desktop notifications. start registers two objects and a
 * notifications proxy; an intent handler wraps its pending reply in a shared pointer, posts the
 * work through onMain and lets the intent's completion send the reply. Search lookups instead
 * answer straight from the index. The handlers hold Parts weakly, so they stop acting once the
 * DesktopBus is gone. The id in handoffNotification_ ties offerHandoff to the ActionInvoked signal
 * that accepts the offer.
 */
#include "Tavelo/shell/DesktopBus.h"

#include "Tavelo/integration/HandoffCoordinator.h"
#include "Tavelo/integration/SpotlightIndexer.h"
#include "Tavelo/integration/TaveloIntents.h"
#include "Tavelo/integration/TaveloShortcuts.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/playback/PlaybackController.h"

#include "Platform/dbus/Bus.h"
#include "Platform/runtime/MainQueue.h"

#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <tuple>
#include <type_traits>
#include <vector>

namespace tavelo {

namespace {

using Pair = sdbus::Struct<std::string, std::string>;
using Metas = std::vector<std::map<std::string, sdbus::Variant>>;
constexpr const char* kSearchInterface = "org.gnome.Shell.SearchProvider2";
constexpr const char* kMissingValue = "app.tavelo.Tavelo.Error.MissingValue";
// Longest string that argumentIntent and askingIntent accept, in bytes: 1024 passes, 1025 is
// refused before anything is queued.
constexpr std::size_t kMaxArgumentBytes = 1024;
constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";
constexpr const char* kContinueAction = "continue";

// Notification servers may read the body as markup.
std::string escapedMarkup(const std::string& text) {
    // Building a new string in one pass keeps inserted ampersands from being escaped again;
    // replacing in place, '<' first and '&' later, would mangle the entity just written.
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// Replies once the intent ends, from the main queue.
template <class... R>
auto replier(sdbus::Result<R...>&& result) {
    // A Result can be moved but not copied; sharing it lets the queued work and the intent's
    // completion hold the same pending reply.
    return std::make_shared<sdbus::Result<R...>>(std::move(result));
}

// A failed outcome goes out as a D-Bus error named kMissingValue, whatever the cause, with the
// outcome's text as its message; success sends an empty reply, so a value or dialog in the outcome
// isn't passed on.
void replyEmpty(const std::shared_ptr<sdbus::Result<>>& result, const IntentOutcome& outcome) {
    try {
        if (outcome.error) result->returnError(sdbus::Error(kMissingValue, *outcome.error));
        else result->returnResults();
    } catch (const sdbus::Error&) {
        // The caller left the bus.
    }
}

// A method of one argument whose intent ends without an answer.
template <class Arg, class OnMain, class Run>
auto argumentIntent(OnMain onMain, Run run) {
    return [onMain, run](sdbus::Result<>&& result, Arg argument) {
        auto reply = replier(std::move(result));
        if constexpr (std::is_same_v<Arg, std::string>) {
            // No id, mode or widget value is anywhere near this long.
            if (argument.size() > kMaxArgumentBytes) {
                replyEmpty(reply, IntentOutcome::failure("The value is too long"));
                return;
            }
        }
        onMain([run, reply, argument](DesktopBus::Parts& p) {
            run(p, argument, [reply](IntentOutcome o) { replyEmpty(reply, o); });
        });
    };
}

// A call whose intent may ask for a missing value: its reply, and the watch on
// its caller while the intent runs.
struct AskingCall {
    std::shared_ptr<sdbus::Result<>> reply;
    sdbus::Slot callerWatch;
};

// A method of one argument whose intent may ask: its question closes as
// cancelled when the caller leaves the bus (a caller that gave up waiting).
template <class Arg, class OnMain, class Run>
auto askingIntent(OnMain onMain, std::weak_ptr<dbus::Bus> bus, sdbus::IObject& object, Run run) {
    // object is kept by reference; that holds because the object owns this handler and later only
    // its unique_ptr moves into intents_, not the object itself.
    return [onMain, bus, &object, run](sdbus::Result<>&& result, Arg argument) {
        auto call = std::make_shared<AskingCall>();
        call->reply = replier(std::move(result));
        if constexpr (std::is_same_v<Arg, std::string>) {
            if (argument.size() > kMaxArgumentBytes) {
                replyEmpty(call->reply, IntentOutcome::failure("The value is too long"));
                return;
            }
        }
        // The message can be read only while the bus is dispatching it, so the sender's name is
        // copied out now, before the work is queued.
        const sdbus::Message* message = object.getCurrentlyProcessedMessage();
        const std::string caller = message ? message->getSender() : std::string();
        onMain([run, call, argument, bus, caller](DesktopBus::Parts& p) {
            TaveloIntents::CallerLeft callerLeft;
            if (!caller.empty()) {
                // The intent can call this with the function that closes its question. Weak
                // references keep the hook from prolonging the call or the connection; if either
                // is gone, no watch is set.
                callerLeft = [weakCall = std::weak_ptr<AskingCall>(call), bus, caller](std::function<void()> close) {
                    auto asking = weakCall.lock();
                    auto connection = bus.lock();
                    if (asking && connection) asking->callerWatch = connection->watchNameLost(caller, std::move(close));
                };
            }
            run(p, argument, [call](IntentOutcome o) {
                // The reply goes first, then the watch ends, so a caller leaving after its answer
                // no longer triggers close.
                replyEmpty(call->reply, o);
                call->callerWatch.reset();
            }, std::move(callerLeft));
        });
    };
}

std::vector<Pair> pairs(const std::vector<StationEntity>& entities) {
    std::vector<Pair> out;
    for (const auto& e : entities) out.emplace_back(e.id, e.name);
    return out;
}

}  // namespace

DesktopBus::~DesktopBus() {
    // The objects and the proxy were made on the connection inside bus_, so they are dropped while
    // bus_ still holds it. Defining the destructor here also gives the unique_ptr members the
    // complete sdbus types, which the header only declares.
    search_.reset();
    intents_.reset();
    notifications_.reset();
}

std::unique_ptr<DesktopBus> DesktopBus::start(std::shared_ptr<dbus::Bus> onBus, const std::string& objectPath,
                                              Parts parts, std::string* error) {
    std::unique_ptr<DesktopBus> bus(new DesktopBus);
    bus->bus_ = std::move(onBus);
    sdbus::IConnection& connection = bus->bus_->connection();
    std::weak_ptr<dbus::Bus> weakBus = bus->bus_;
    bus->parts_ = std::make_shared<Parts>(std::move(parts));
    // Handlers get this weak reference, leaving parts_ the lasting owner; a strong one would let
    // work still in the queue keep the intents alive past the DesktopBus.
    std::weak_ptr<Parts> weak = bus->parts_;
    // Each call runs its intent on the main queue with a completion that replies.
    auto onMain = [weak](auto work) {
        // The lock happens when the queue reaches the work, not when the call arrives, so a call
        // still waiting when the DesktopBus goes away is skipped rather than run on dead parts.
        rt::post([weak, work = std::move(work)]() mutable {
            if (auto p = weak.lock()) work(*p);
        });
    };
    auto emptyIntent = [onMain](auto run) {
        return [onMain, run](sdbus::Result<>&& result) {
            auto reply = replier(std::move(result));
            onMain([run, reply](Parts& p) { run(p, [reply](IntentOutcome o) { replyEmpty(reply, o); }); });
        };
    };
    // An sdbus error anywhere in this block makes start return nothing: the objects are still
    // local until the last two lines, so the ones already registered are withdrawn as they go out
    // of scope.
    try {
        auto object = sdbus::createObject(connection, objectPath);
        const char* I = intentsInterface;
        object->registerMethod("PlayFavoriteStation").onInterface(I).withInputParamNames("stationID").implementedAs(
            askingIntent<std::string>(onMain, weakBus, *object, [](Parts& p, std::string id, TaveloIntents::Done d, TaveloIntents::CallerLeft left) {
                p.intents->playFavoriteStation(id, d, std::move(left));
            }));
        object->registerMethod("NextFavoriteStation").onInterface(I).implementedAs(
            emptyIntent([](Parts& p, TaveloIntents::Done d) { p.intents->nextFavoriteStation(d); }));
        object->registerMethod("PreviousFavoriteStation").onInterface(I).implementedAs(
            emptyIntent([](Parts& p, TaveloIntents::Done d) { p.intents->previousFavoriteStation(d); }));
        object->registerMethod("StopPlayback").onInterface(I).implementedAs(
            emptyIntent([](Parts& p, TaveloIntents::Done d) { p.intents->stopPlayback(d); }));
        object->registerMethod("CancelSleepTimer").onInterface(I).implementedAs(
            emptyIntent([](Parts& p, TaveloIntents::Done d) { p.intents->cancelSleepTimer(d); }));
        object->registerMethod("SetSleepTimer").onInterface(I).withInputParamNames("minutes").implementedAs(
            askingIntent<std::int64_t>(onMain, weakBus, *object, [](Parts& p, std::int64_t minutes, TaveloIntents::Done d, TaveloIntents::CallerLeft left) {
                p.intents->setSleepTimer(minutes, d, std::move(left));
            }));
        object->registerMethod("SetBuffering").onInterface(I).withInputParamNames("mode").implementedAs(
            askingIntent<std::string>(onMain, weakBus, *object, [](Parts& p, std::string mode, TaveloIntents::Done d, TaveloIntents::CallerLeft left) {
                p.intents->setBuffering(mode, d, std::move(left));
            }));
        auto answering = [onMain](auto run) {
            return [onMain, run](sdbus::Result<std::string, std::string>&& result) {
                auto reply = replier(std::move(result));
                onMain([run, reply](Parts& p) {
                    run(p, [reply](IntentOutcome o) {
                        try {
                            reply->returnResults(o.value, o.dialog);
                        } catch (const sdbus::Error&) {
                        }
                    });
                });
            };
        };
        object->registerMethod("WhatsPlaying").onInterface(I).withOutputParamNames("value", "dialog").implementedAs(
            answering([](Parts& p, TaveloIntents::Done d) { p.intents->whatsPlaying(d); }));
        object->registerMethod("RecognizeSong").onInterface(I).withOutputParamNames("value", "dialog").implementedAs(
            answering([](Parts& p, TaveloIntents::Done d) { p.intents->recognizeSong(d); }));
        object->registerMethod("WidgetPlayStation").onInterface(I).withInputParamNames("stationID").implementedAs(
            argumentIntent<std::string>(onMain, [](Parts& p, std::string id, TaveloIntents::Done d) { p.intents->widgetPlayStation(id, d); }));
        // The three list methods have no completion to wait for: the list is read and the reply
        // sent in one step on the main queue, where the intents run.
        object->registerMethod("SuggestedStations").onInterface(I).withOutputParamNames("stations").implementedAs(
            [onMain](sdbus::Result<std::vector<Pair>>&& result) {
                auto reply = replier(std::move(result));
                onMain([reply](Parts& p) { reply->returnResults(pairs(p.intents->suggestedEntities())); });
            });
        object->registerMethod("Stations").onInterface(I).withInputParamNames("ids").withOutputParamNames("stations")
            .implementedAs([onMain](sdbus::Result<std::vector<Pair>>&& result, std::vector<std::string> ids) {
                auto reply = replier(std::move(result));
                onMain([reply, ids](Parts& p) { reply->returnResults(pairs(p.intents->entities(ids))); });
            });
        object->registerMethod("WidgetStationChoices").onInterface(I).withOutputParamNames("choices").implementedAs(
            [onMain](sdbus::Result<std::vector<Pair>>&& result) {
                auto reply = replier(std::move(result));
                onMain([reply](Parts& p) {
                    std::vector<Pair> out;
                    for (const auto& c : p.intents->widgetStationChoices()) out.emplace_back(c.id, c.name);
                    reply->returnResults(out);
                });
            });
        object->registerMethod("ContinueActivity").onInterface(I).withOutputParamNames("handled").implementedAs(
            [onMain](sdbus::Result<bool>&& result) {
                auto reply = replier(std::move(result));
                onMain([reply](Parts& p) { reply->returnResults(p.handoff && p.handoff->continueActivity()); });
            });
        // Registrations take effect on the bus here, so the object's methods have to be declared
        // above this line.
        object->finishRegistration();

        auto search = sdbus::createObject(connection, searchProviderPath);
        // The index is read under its own lock, so searches answer on the bus thread.
        search->registerMethod("GetInitialResultSet").onInterface(kSearchInterface).implementedAs(
            [weak](const std::vector<std::string>& terms) {
                // The locked pointer also keeps the index alive through the search if the
                // DesktopBus is destroyed on another thread meanwhile.
                auto p = weak.lock();
                return p ? p->index->search(terms) : std::vector<std::string>{};
            });
        search->registerMethod("GetSubsearchResultSet").onInterface(kSearchInterface).implementedAs(
            [weak](const std::vector<std::string>& previous, const std::vector<std::string>& terms) {
                auto p = weak.lock();
                return p ? p->index->subsearch(previous, terms) : std::vector<std::string>{};
            });
        search->registerMethod("GetResultMetas").onInterface(kSearchInterface).implementedAs(
            [weak](const std::vector<std::string>& ids) {
                Metas metas;
                auto p = weak.lock();
                if (!p) return metas;
                for (const auto& id : ids) {
                    auto entity = p->index->entity(id);
                    // An id the index doesn't know is left out, so the reply can be shorter than
                    // the request: three ids with one unknown give two metas, matched up by the id
                    // each meta carries.
                    if (!entity) continue;
                    std::map<std::string, sdbus::Variant> meta;
                    meta["id"] = sdbus::Variant(id);
                    meta["name"] = sdbus::Variant(entity->name);
                    meta["description"] = sdbus::Variant(std::string(StationEntity::contentDescription));
                    metas.push_back(std::move(meta));
                }
                return metas;
            });
        search->registerMethod("ActivateResult").onInterface(kSearchInterface).implementedAs(
            [onMain](const std::string& id, const std::vector<std::string>&, std::uint32_t) {
                // The method returns as soon as this is queued, so the shell gets its empty reply
                // without waiting for playback. The panel comes forward before the command runs.
                onMain([id](Parts& p) {
                    const auto command = SpotlightIndexer::continuationCommand(id);
                    if (p.showPanel) p.showPanel();
                    shortcutsLogger().info("Spotlight playback started id=" + *command.action.stationID());
                    PlaybackController::execute(command);
                });
            });
        search->registerMethod("LaunchSearch").onInterface(kSearchInterface).implementedAs(
            [onMain](const std::vector<std::string>&, std::uint32_t) {
                onMain([](Parts& p) {
                    if (p.showPanel) p.showPanel();
                });
            });
        search->finishRegistration();
        bus->notifications_ =
            sdbus::createProxy(connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications");
        std::weak_ptr<std::uint32_t> shown = bus->handoffNotification_;
        bus->notifications_->uponSignal("ActionInvoked")
            .onInterface(kNotificationsInterface)
            .call([onMain, shown](std::uint32_t id, const std::string& action) {
                const auto current = shown.lock();
                // The signal can concern another notification, so the id must match the offer
                // shown; 0 means none and never matches. With 7 stored, id 7 and action "continue"
                // pass once: the stored id turns 0, and a second signal for 7 is ignored.
                if (!current || *current == 0 || id != *current || action != kContinueAction) return;
                *current = 0;
                onMain([](Parts& p) {
                    if (p.handoff) p.handoff->continueActivity();
                });
            });
        bus->notifications_->finishRegistration();
        bus->intents_ = std::move(object);
        bus->search_ = std::move(search);
    } catch (const sdbus::Error& e) {
        if (error) *error = e.getMessage();
        return nullptr;
    }
    return bus;
}

void DesktopBus::notify(const std::string& summary, const std::string& body) {
    if (!notifications_) return;
    try {
        // Sent asynchronously so the caller doesn't wait for the server; the reply, error or not,
        // is ignored. The 0 replaces no earlier notification, so each answer gets one of its own,
        // and -1 leaves the display time to the server.
        notifications_->callMethodAsync("Notify")
            .onInterface("org.freedesktop.Notifications")
            .withArguments(std::string(TaveloShortcuts::applicationName), std::uint32_t{0}, std::string(), summary,
                           body, std::vector<std::string>{}, std::map<std::string, sdbus::Variant>{}, std::int32_t{-1})
            .uponReplyInvoke([](const sdbus::Error*, std::uint32_t) {});
    } catch (const sdbus::Error&) {
        // No notification server: the answer is only logged.
    }
}

void DesktopBus::offerHandoff(const std::optional<HandoffRecord>& record) {
    if (!notifications_) return;
    std::weak_ptr<std::uint32_t> shown = handoffNotification_;
    try {
        if (!record) {
            // No record withdraws the offer; with no id stored there is nothing to close, and a
            // repeated call stops here.
            if (*handoffNotification_ == 0) return;
            notifications_->callMethodAsync("CloseNotification")
                .onInterface(kNotificationsInterface)
                .withArguments(*handoffNotification_)
                .uponReplyInvoke([](const sdbus::Error*) {});
            *handoffNotification_ = 0;
            return;
        }
        const auto& payload = record->payload;
        std::string body = "Playing on " + (record->device.empty() ? std::string("another device") : record->device);
        // A title is needed for the second line: artist A and title B add "A – B", title alone
        // adds "B", and an artist without a title adds nothing.
        if (payload.nowPlayingArtist && payload.nowPlayingTitle)
            body += "\n" + *payload.nowPlayingArtist + " \u2013 " + *payload.nowPlayingTitle;
        else if (payload.nowPlayingTitle)
            body += "\n" + *payload.nowPlayingTitle;
        // The stored id goes in as the one to replace: 0 opens a new notification, 7 rewrites
        // number 7 in place, so offers don't pile up. The action list holds pairs of key and
        // label, and the key is what ActionInvoked brings back.
        notifications_->callMethodAsync("Notify")
            .onInterface(kNotificationsInterface)
            .withArguments(std::string(TaveloShortcuts::applicationName), *handoffNotification_, std::string(),
                           payload.stationName, escapedMarkup(body),
                           std::vector<std::string>{kContinueAction, "Continue"},
                           std::map<std::string, sdbus::Variant>{}, std::int32_t{-1})
            .uponReplyInvoke([shown](const sdbus::Error* error, std::uint32_t id) {
                // A failed call leaves the earlier id, which the next offer or withdrawal still
                // uses.
                if (auto current = shown.lock(); current && !error) *current = id;
            });
    } catch (const sdbus::Error&) {
        // No notification server: the activity stays reachable over the intents.
    }
}

void DesktopBus::activateAction(const std::string& name) {
    auto& intents = *parts_->intents;
    // Launcher actions have no bus caller to answer, so the completion given to the intents shows
    // the outcome as a notification instead.
    auto show = [this, name](IntentOutcome o) {
        std::string title = name;
        for (const auto& s : TaveloShortcuts::appShortcuts())
            if (s.action == name) title = s.shortTitle;
        // An error takes precedence over the dialog; with neither, the action ends silently.
        if (o.error) notify(title, *o.error);
        else if (!o.dialog.empty()) notify(title, o.dialog);
    };
    // Actions that take a value pass nullopt, leaving the missing value to the intent, and no
    // CallerLeft is given since nobody on the bus is waiting. A name that matches none is only
    // logged.
    if (name == "play") intents.playFavoriteStation(std::nullopt, show);
    else if (name == "next") intents.nextFavoriteStation(show);
    else if (name == "previous") intents.previousFavoriteStation(show);
    else if (name == "stop") intents.stopPlayback(show);
    else if (name == "set-sleep-timer") intents.setSleepTimer(std::nullopt, show);
    else if (name == "cancel-sleep-timer") intents.cancelSleepTimer(show);
    else if (name == "set-buffering") intents.setBuffering(std::nullopt, show);
    else if (name == "whats-playing") intents.whatsPlaying(show);
    else if (name == "recognize-song") intents.recognizeSong(show);
    else shortcutsLogger().info("Unknown desktop action: " + name);
}

}  // namespace tavelo
