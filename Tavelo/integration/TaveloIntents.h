#pragma once

#include "Tavelo/integration/StationEntity.h"
#include "Tavelo/integration/widget/WidgetIntents.h"
#include "Tavelo/model/BufferingMode.h"
#include "Tavelo/model/PlaybackCommand.h"
#include "Tavelo/model/PlaybackPhase.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/playback/PlaybackController.h"

#include "Platform/log/Logger.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace tavelo {

// How an intent ended: an error (a refused or missing value), or done with an
// optional answer (value and dialog) for the two intents that answer.
struct IntentOutcome {
    std::optional<std::string> error;
    std::string value;
    std::string dialog;
    static IntentOutcome done() { return {}; }
    static IntentOutcome answer(std::string value, std::string dialog) {
        return {std::nullopt, std::move(value), std::move(dialog)};
    }
    static IntentOutcome failure(std::string error) { return {std::move(error), {}, {}}; }
};

// The choices of the buffering intent and the stored mode each selects.
enum class BufferingModeChoice { fast, automatic, stable, manual };
std::optional<BufferingModeChoice> bufferingModeChoiceFromRawValue(std::string_view raw);
std::string_view rawValue(BufferingModeChoice choice);
BufferingMode storedMode(BufferingModeChoice choice);

// The intents the desktop runs in the application (launcher actions, scripts,
// the widget). Each acts only through the playback controller's operations and
// ends by calling its completion once; the playing ones first wait, polling on
// the continuous clock, until audio of the station plays. Main thread only.
class TaveloIntents final : public std::enable_shared_from_this<TaveloIntents> {
public:
    using Done = std::function<void(IntentOutcome)>;
    // Asks the user for a missing value: the prompt and the choices (title,
    // value; none: free text), then the answer or nothing (cancelled). Returns
    // what closes the question unanswered (may be empty).
    using Choices = std::vector<std::pair<std::string, std::string>>;
    using RequestValue = std::function<std::function<void()>(const std::string& prompt, const Choices& choices,
                                                             std::function<void(std::optional<std::string>)>)>;
    // A question still open after this closes as cancelled: the intent's caller
    // (a D-Bus call, given up after 25 s by default) must not be told of a
    // failure while a later answer still changes something. The margin covers a
    // busy machine's delays between the caller's clock and ours.
    static constexpr std::chrono::seconds questionTimeout{22};
    // Takes what closes the intent's question as cancelled and runs it when the
    // caller goes away first (a D-Bus caller that gave up and left the bus).
    using CallerLeft = std::function<void(std::function<void()> close)>;

    struct Environment {
        std::function<PlaybackCommandResult(const PlaybackCommand&)> execute;
        std::function<std::optional<std::vector<Station>>()> storedFavorites;
        std::function<bool(const std::string& stationID)> isPlayingStation;
        std::function<PlaybackController::NowPlayingSnapshot()> nowPlayingSnapshot;
        std::function<bool()> isPlaybackActive;
        std::function<void()> startRecognition;
        std::function<PlaybackController::RecognitionSnapshot()> recognitionSnapshot;
        std::function<void(std::int64_t minutes)> setSleepTimer;
        std::function<void()> cancelSleepTimer;
        std::function<void(BufferingMode)> writeBufferingMode;
        // The live player's phase; nothing without a player.
        std::function<std::optional<PlaybackPhase>()> playerPhase;
        // The player's station (upper-case identifier), also while it is still connecting.
        std::function<std::optional<std::string>()> currentStationID;
        // An immediate write of the widget snapshot.
        std::function<void()> refreshWidgets;
        std::optional<std::filesystem::path> widgetContainer;
        RequestValue requestValue;  // none: a missing value is an error
    };

    static constexpr const char* stationPrompt = "Which stream?";
    static constexpr const char* minutesPrompt = "After how many minutes should playback stop? (1\u2013360)";
    static constexpr const char* modePrompt = "Which buffering mode?";

    static std::shared_ptr<TaveloIntents> create(Environment environment);

    // The intents that may ask take what tells them that their caller left.
    void playFavoriteStation(std::optional<std::string> stationID, Done done, CallerLeft callerLeft = {});
    void nextFavoriteStation(Done done);
    void previousFavoriteStation(Done done);
    void stopPlayback(Done done);
    // Nothing or less than 1 asks for the minutes.
    void setSleepTimer(std::optional<std::int64_t> minutes, Done done, CallerLeft callerLeft = {});
    void cancelSleepTimer(Done done);
    void setBuffering(std::optional<std::string> mode, Done done, CallerLeft callerLeft = {});
    void whatsPlaying(Done done);
    void recognizeSong(Done done);
    void widgetPlayStation(const std::string& stationID, Done done);

    std::vector<StationEntity> suggestedEntities() const;
    std::vector<StationEntity> entities(const std::vector<std::string>& ids) const;
    std::vector<WidgetStationChoice> widgetStationChoices() const;

private:
    explicit TaveloIntents(Environment environment);
    std::vector<Station> favorites() const;
    bool isFavorite(const std::string& stationID) const;
    void step(bool forward, Done done);
    // Checks up to 20 times, sleeping 0.5 s after each miss; onEnd(true) when reached.
    void poll(std::function<bool()> check, int checksLeft, std::function<void(bool)> onEnd);
    void waitForAudio(std::string id, std::string name, double startedAt, std::string reachedText,
                      std::string timedOutText, Done done);
    void pollRecognition(int counter, Done done);
    // requestValue with the question's deadline: `answer` runs once, with
    // nothing when the question closes unanswered or its caller leaves.
    void ask(const std::string& prompt, const Choices& choices, const CallerLeft& callerLeft,
             std::function<void(std::optional<std::string>)> answer);
    double now() const;

    Environment env_;
    log::Logger logger_{"Shortcuts"};
};

}  // namespace tavelo
