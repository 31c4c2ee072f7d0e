/*
 * Routes each recognition request, and each cancel, to one of two recognizers by testing the
 * engine found at the moment of the call, so a change of engine after installation is taken into
 * account. The installer stores lambdas on the coordinator, and the request lambda starts the
 * coroutine that picks the recognizer and awaits its result.
 */
#include "Tavelo/recognition/RecognitionHooks.h"

#include "Tavelo/engine/custom/ExperimentalEnginePlayer.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/playback/PlayerViewModel.h"

namespace tavelo {

namespace {

// A plain function with by-value parameters: the coroutine frame keeps its own copies, so nothing
// refers back to the lambda's captures while it is suspended.
rt::Async<RecognitionAnswer> provide(std::weak_ptr<PlayerViewModel> weak, std::shared_ptr<AudioRecognizerTap> tap,
                                     std::shared_ptr<AudioRecognizerStream> stream, TapCapableEngine isTapCapable,
                                     std::string url, RecognitionRequestSource source) {
    std::shared_ptr<AudioPlayerServiceProtocol> engine;
    if (auto player = weak.lock()) engine = player->audio();
    // An answer with neither result nor error is handled by the coordinator as a no-match.
    if (!engine) co_return RecognitionAnswer{};
    const double timeout = recognitionTimeout(source);
    const bool viaTap = isTapCapable(*engine);
    shortcutsLogger().info(std::string("Recognition path source=") + rawValue(source) +
                           (viaTap ? " path=tap" : " path=stream") + " engine=" + engineTypeName(*engine));
    std::optional<RecognitionResult> result;
    if (viaTap) {
        auto pending = tap->identify(engine, source, timeout);
        engine.reset();  // the recognizer holds it weakly
        result = co_await std::move(pending);
    } else {
        // Only the URL is needed from here, so the engine is released before the wait and this
        // frame does not prolong its life.
        engine.reset();
        auto pending = stream->identify(url, source, timeout);
        result = co_await std::move(pending);
    }
    co_return RecognitionAnswer{std::move(result), std::nullopt};
}

}  // namespace

void installRecognitionHooks(ShazamCoordinator& coordinator, std::weak_ptr<PlayerViewModel> player,
                             std::shared_ptr<AudioRecognizerTap> tap, std::shared_ptr<AudioRecognizerStream> stream,
                             TapCapableEngine isTapCapable, std::function<bool()> providerInstalled) {
    if (!isTapCapable) {
        isTapCapable = [](const AudioPlayerServiceProtocol& engine) {
            return dynamic_cast<const ExperimentalEnginePlayer*>(&engine) != nullptr;
        };
    }
    coordinator.setRecognitionProvider([player, tap, stream, isTapCapable](std::string url, RecognitionRequestSource source) {
        return provide(player, tap, stream, isTapCapable, std::move(url), source);
    });
    coordinator.setProviderInstalled(std::move(providerInstalled));
    coordinator.setCancelRecognitionHandler([player, tap, stream, isTapCapable] {
        const auto p = player.lock();
        const auto engine = p ? p->audio() : nullptr;
        // Without a player or an engine the cancel goes to the stream recognizer.
        if (engine && isTapCapable(*engine)) {
            tap->cancel();
        } else {
            stream->cancel();
        }
    });
}

}  // namespace tavelo
