/*
 * Carries out shortcut and widget requests through the callbacks in env_ and reports each outcome
 * through done. A missing parameter is asked for with ask when the environment has a requestValue
 * callback. Requests that start a station don't end with the command: poll watches the player
 * until the station is heard or time runs out. Timers run on the main queue and hold the object
 * weakly, so a pending wait ends without a reply once the object is gone.
 */
#include "Tavelo/integration/TaveloIntents.h"

#include "Tavelo/integration/widget/HomeWidgetSnapshot.h"

#include "Platform/runtime/MainQueue.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace tavelo {

namespace {

// With checks half a second apart, the first at once, the twentieth comes at 9.5 s and the wait is
// given up at 10 s.
constexpr int kAudioChecks = 20;
// Recognition is first looked at after half a second, so the thirtieth and last look comes at 15
// s.
constexpr int kRecognitionPolls = 30;
constexpr auto kPollInterval = std::chrono::milliseconds(500);

PlaybackCommand shortcutCommand(PlaybackCommandAction action, PlaybackCommandContext context, bool force) {
    return PlaybackCommand{PlaybackCommandSource::shortcut, std::move(action), context, force,
                           CurrentStationSelectionBehavior::restartPlayback, false};
}

PlaybackCommand favoritesCommand(PlaybackCommandAction action) {
    return shortcutCommand(std::move(action), PlaybackCommandContext::active(ActiveContext::favorites), true);
}

// The whole text as a number, nothing otherwise.
std::optional<std::int64_t> parseInteger(const std::string& text) {
    // Eighteen characters hold at most 999999999999999999, which fits in 64 bits, so strtoll can't
    // overflow.
    if (text.empty() || text.size() > 18) return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // Something left over refuses the text: "15 min" stops at the space. Text without digits
    // leaves end at the start and is refused too, while "-5" is accepted and left to the caller's
    // range.
    if (!end || *end != '\0') return std::nullopt;
    return value;
}

}  // namespace

std::optional<BufferingModeChoice> bufferingModeChoiceFromRawValue(std::string_view raw) {
    if (raw == "fast") return BufferingModeChoice::fast;
    if (raw == "automatic") return BufferingModeChoice::automatic;
    if (raw == "stable") return BufferingModeChoice::stable;
    if (raw == "manual") return BufferingModeChoice::manual;
    return std::nullopt;
}

std::string_view rawValue(BufferingModeChoice choice) {
    switch (choice) {
    case BufferingModeChoice::fast: return "fast";
    case BufferingModeChoice::automatic: return "automatic";
    case BufferingModeChoice::stable: return "stable";
    case BufferingModeChoice::manual: return "manual";
    }
    return "automatic";
}

// The names offered to the user differ from the stored ones: fast is stored as aggressive and
// stable as relaxed.
BufferingMode storedMode(BufferingModeChoice choice) {
    switch (choice) {
    case BufferingModeChoice::fast: return BufferingMode::aggressive;
    case BufferingModeChoice::automatic: return BufferingMode::automatic;
    case BufferingModeChoice::stable: return BufferingMode::relaxed;
    case BufferingModeChoice::manual: return BufferingMode::manual;
    }
    return BufferingMode::automatic;
}

// The object has to be owned by a shared_ptr: callbacks reach it through weak_from_this, which is
// empty for an object made otherwise, and they would then do nothing.
std::shared_ptr<TaveloIntents> TaveloIntents::create(Environment environment) {
    return std::shared_ptr<TaveloIntents>(new TaveloIntents(std::move(environment)));
}

TaveloIntents::TaveloIntents(Environment environment) : env_(std::move(environment)) {}

// Counts on the continuous clock, as the timers here do, so a change of the wall clock doesn't
// distort the measured waits.
double TaveloIntents::now() const {
    return std::chrono::duration<double>(rt::mainQueue().clock().continuousNow()).count();
}

// Read anew on each call, so a favorite added a moment ago is found. A missing callback or an
// unreadable list counts as no favorites.
std::vector<Station> TaveloIntents::favorites() const {
    if (!env_.storedFavorites) return {};
    return env_.storedFavorites().value_or(std::vector<Station>{});
}

bool TaveloIntents::isFavorite(const std::string& stationID) const {
    const auto list = favorites();
    return std::any_of(list.begin(), list.end(), [&](const Station& s) { return s.id.uuidString() == stationID; });
}

std::vector<StationEntity> TaveloIntents::suggestedEntities() const {
    return StationEntityQuery::suggestedEntities(favorites());
}

std::vector<StationEntity> TaveloIntents::entities(const std::vector<std::string>& ids) const {
    return StationEntityQuery::entities(favorites(), ids);
}

// Puts one question and delivers exactly one result, whichever comes first: the answer, the
// deadline or the caller leaving. All three go through settle, and the open flag turns away the
// later ones. Nothing as the result means unanswered. env_.requestValue must be set, which the
// callers check beforehand.
void TaveloIntents::ask(const std::string& prompt, const Choices& choices, const CallerLeft& callerLeft,
                        std::function<void(std::optional<std::string>)> answer) {
    struct Question {
        bool open = true;
        std::function<void(std::optional<std::string>)> answer;
        std::function<void()> close;
        rt::Cancellable deadline;
    };
    auto question = std::make_shared<Question>();
    question->answer = std::move(answer);
    auto settle = [question](std::optional<std::string> value) {
        if (!question->open) return;  // closed already: a later answer changes nothing
        // Cleared before anything else runs, so that a call coming back in from the answer finds
        // the question closed.
        question->open = false;
        question->deadline.cancel();
        question->close = nullptr;  // it may hold the asking side, which holds this
        // Let go of the answer (and the caller's reply it holds) once it ran.
        auto answer = std::move(question->answer);
        question->answer = nullptr;
        answer(std::move(value));
    };
    // The asking side may call settle before requestValue returns. Then there is nothing left to
    // close, and a deadline must not be started for a finished question.
    auto close = env_.requestValue(prompt, choices, settle);
    if (!question->open) return;  // answered at once
    question->close = std::move(close);
    auto weak = weak_from_this();
    auto closeUnanswered = [weak, question, settle, prompt](const std::string& why) {
        if (!question->open) return;
        if (auto self = weak.lock()) self->logger_.info(why + prompt);
        // Taken out first, because settle clears the stored one. Settling before closing means
        // that an answer set off by the closing itself is ignored.
        auto close = std::move(question->close);
        settle(std::nullopt);
        if (close) close();
    };
    question->deadline = rt::mainQueue().postAfter(
        questionTimeout, [closeUnanswered] { closeUnanswered("Question closed unanswered: "); },
        rt::ClockKind::continuous);
    // This may fire long after the answer; the open flag then makes it do nothing.
    if (callerLeft) callerLeft([closeUnanswered] { closeUnanswered("Question cancelled, its caller left: "); });
}

// Checks at once, so onEnd can run before poll returns. Each further round is a new timer with one
// check fewer, and the main queue stays free between rounds.
void TaveloIntents::poll(std::function<bool()> check, int checksLeft, std::function<void(bool)> onEnd) {
    if (check()) {
        onEnd(true);
        return;
    }
    auto weak = weak_from_this();
    rt::mainQueue().postAfter(
        kPollInterval,
        [weak, check = std::move(check), checksLeft, onEnd = std::move(onEnd)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            if (checksLeft <= 1) {
                onEnd(false);  // after the last sleep, without a further check
                return;
            }
            // The callbacks move on from timer to timer instead of being copied each round.
            self->poll(std::move(check), checksLeft - 1, std::move(onEnd));
        },
        rt::ClockKind::continuous);
}

void TaveloIntents::waitForAudio(std::string id, std::string name, double startedAt, std::string reachedText,
                                 std::string timedOutText, Done done) {
    auto weak = weak_from_this();
    auto check = [weak, id] {
        auto self = weak.lock();
        // Without an isPlayingStation callback the station counts as not playing, and the wait
        // runs to its end.
        return self && self->env_.isPlayingStation && self->env_.isPlayingStation(id);
    };
    poll(check, kAudioChecks, [weak, id, name, startedAt, reachedText, timedOutText, done](bool reached) {
        auto self = weak.lock();
        if (!self) return;
        if (reached) {
            const auto ms = static_cast<std::int64_t>((self->now() - startedAt) * 1000);
            self->logger_.info(reachedText + " after " + std::to_string(ms) + "ms station=" + name + " id=" + id);
        } else {
            self->logger_.error(timedOutText + " station=" + name + " id=" + id);
        }
        // A timeout is reported as done as well, because the command was carried out; the
        // difference shows in the log alone.
        done(IntentOutcome::done());
    });
}

void TaveloIntents::playFavoriteStation(std::optional<std::string> stationID, Done done, CallerLeft callerLeft) {
    if (!stationID || stationID->empty()) {
        if (!env_.requestValue) {
            done(IntentOutcome::failure(stationPrompt));
            return;
        }
        auto weak = weak_from_this();
        Choices choices;
        // Each choice pairs the shown name with the id that is expected back as the answer.
        for (const auto& e : suggestedEntities()) choices.emplace_back(e.name, e.id);
        ask(stationPrompt, choices, callerLeft, [weak, done](std::optional<std::string> answer) {
            auto self = weak.lock();
            if (!self) return;
            if (!answer || answer->empty()) {
                done(IntentOutcome::failure(stationPrompt));
                return;
            }
            // Starts over with an id that is known not to be empty, so the question can't be put
            // twice.
            self->playFavoriteStation(std::move(answer), done);
        });
        return;
    }
    // The entity: a favorite's id; the name comes from the favorites.
    auto found = entities({*stationID});
    const std::string name = found.empty() ? std::string() : found.front().name;
    // Taken before the command, so the logged time includes the work of execute itself.
    const double startedAt = now();
    logger_.info("Play shortcut started station=" + name + " id=" + *stationID);
    env_.execute(favoritesCommand(PlaybackCommandAction::playStationID(*stationID)));
    waitForAudio(*stationID, name, startedAt, "Play shortcut reached audio", "Play shortcut timed out waiting for audio",
                 std::move(done));
}

void TaveloIntents::step(bool forward, Done done) {
    const double startedAt = now();
    const std::string label = forward ? "Next" : "Previous";
    logger_.info(label + " shortcut started");
    const auto result = env_.execute(
        favoritesCommand(forward ? PlaybackCommandAction::playNext() : PlaybackCommandAction::playPrevious()));
    // Without a station in the result there is no sound to wait for, so the request ends right
    // away.
    if (!result.station) {
        done(IntentOutcome::done());
        return;
    }
    // Which station comes next is known just from the result of execute, so its id is what the
    // wait looks for.
    waitForAudio(result.station->id.uuidString(), result.station->name, startedAt, label + " shortcut reached audio",
                 label + " shortcut timed out waiting for audio", std::move(done));
}

void TaveloIntents::nextFavoriteStation(Done done) { step(true, std::move(done)); }
void TaveloIntents::previousFavoriteStation(Done done) { step(false, std::move(done)); }

void TaveloIntents::stopPlayback(Done done) {
    logger_.info("Stop shortcut started");
    env_.execute(shortcutCommand(PlaybackCommandAction::stop(), PlaybackCommandContext::preserve(), false));
    done(IntentOutcome::done());
}

void TaveloIntents::setSleepTimer(std::optional<std::int64_t> minutes, Done done, CallerLeft callerLeft) {
    // Called solely before this method returns, so it can use this directly; the answer to a
    // question comes later and goes through a weak pointer.
    auto apply = [this, done](std::int64_t value) {
        logger_.info("Start timer shortcut started minutes=" + std::to_string(value));
        env_.setSleepTimer(value);
        done(IntentOutcome::done());
    };
    // A given value below 1 counts as missing and leads to the question, while 500 becomes 360.
    if (minutes && *minutes >= 1) {
        apply(std::min<std::int64_t>(*minutes, 360));
        return;
    }
    if (!env_.requestValue) {
        done(IntentOutcome::failure(minutesPrompt));
        return;
    }
    auto weak = weak_from_this();
    ask(minutesPrompt, {}, callerLeft, [weak, done](std::optional<std::string> answer) {
        auto self = weak.lock();
        if (!self) return;
        const auto value = answer ? parseInteger(*answer) : std::nullopt;
        if (!value) {
            done(IntentOutcome::failure(minutesPrompt));
            return;
        }
        // A typed number is forced into the range instead of being asked for again: 0 becomes 1
        // and 500 becomes 360.
        const std::int64_t clamped = std::clamp<std::int64_t>(*value, 1, 360);
        self->logger_.info("Start timer shortcut started minutes=" + std::to_string(clamped));
        self->env_.setSleepTimer(clamped);
        done(IntentOutcome::done());
    });
}

void TaveloIntents::cancelSleepTimer(Done done) {
    logger_.info("Cancel timer shortcut started");
    env_.cancelSleepTimer();
    done(IntentOutcome::done());
}

void TaveloIntents::setBuffering(std::optional<std::string> mode, Done done, CallerLeft callerLeft) {
    // Shared by the direct path and the later answer, hence the weak pointer.
    auto apply = [weak = weak_from_this(), done](BufferingModeChoice choice) {
        auto self = weak.lock();
        if (!self) return;
        self->logger_.info("Set buffering shortcut mode=" + std::string(rawValue(choice)));
        self->env_.writeBufferingMode(storedMode(choice));
        done(IntentOutcome::done());
    };
    if (mode && !mode->empty()) {
        auto choice = bufferingModeChoiceFromRawValue(*mode);
        // A mode that was given but is unknown fails at once; the question is kept for a missing
        // one.
        if (!choice) {
            done(IntentOutcome::failure("Unknown buffering mode: " + *mode));
            return;
        }
        apply(*choice);
        return;
    }
    if (!env_.requestValue) {
        done(IntentOutcome::failure(modePrompt));
        return;
    }
    // The second text of each pair has to be one that bufferingModeChoiceFromRawValue knows, in
    // the same letter case.
    const Choices modes = {{"Fast", "fast"}, {"Automatic", "automatic"}, {"Stable", "stable"}, {"Manual", "manual"}};
    ask(modePrompt, modes, callerLeft, [apply, done](std::optional<std::string> answer) {
        auto choice = answer ? bufferingModeChoiceFromRawValue(*answer) : std::nullopt;
        if (!choice) {
            done(IntentOutcome::failure(modePrompt));
            return;
        }
        apply(*choice);
    });
}

void TaveloIntents::whatsPlaying(Done done) {
    const auto snapshot = env_.nowPlayingSnapshot();
    if (!snapshot.stationName) {
        done(IntentOutcome::answer("Nothing playing", "Nothing is playing right now."));
        return;
    }
    std::string text = *snapshot.stationName;
    for (const auto& part : {snapshot.artist, snapshot.title})
        if (part && !part->empty()) text += " \u2014 " + *part;
    done(IntentOutcome::answer(text, text));
}

void TaveloIntents::recognizeSong(Done done) {
    if (!env_.isPlaybackActive()) {
        done(IntentOutcome::answer("Nothing playing", "Nothing is playing right now."));
        return;
    }
    env_.startRecognition();
    pollRecognition(0, std::move(done));
}

// Waits before it looks, which gives the recognition just started time to report. counter is the
// number of looks already made.
void TaveloIntents::pollRecognition(int counter, Done done) {
    auto weak = weak_from_this();
    rt::mainQueue().postAfter(
        kPollInterval,
        [weak, counter, done] {
            auto self = weak.lock();
            if (!self) return;
            const auto r = self->env_.recognitionSnapshot();
            // An error is tested first and so wins over a result in the same snapshot. Success
            // without an artist or a title is no answer yet: it is looked at again while
            // recognition runs, and otherwise ends as no match.
            if (r.errorMessage && !r.errorMessage->empty()) {
                done(IntentOutcome::answer("No match", *r.errorMessage));
            } else if (r.success && r.artist && r.title) {
                const std::string text = *r.title + " \u2014 " + *r.artist;
                done(IntentOutcome::answer(text, text));
            } else if (counter < kRecognitionPolls - 1 && r.isRecognizing) {
                self->pollRecognition(counter + 1, done);
            } else {
                done(IntentOutcome::answer("No match", "Could not identify the song."));
            }
        },
        rt::ClockKind::continuous);
}

void TaveloIntents::widgetPlayStation(const std::string& stationID, Done done) {
    std::string id = stationID;
    if (id.starts_with("toggle")) {
        id.erase(0, 6);
        // Drops the colons after the prefix: "toggle:ABC" gives "ABC". When nothing but colons
        // follows, the id becomes empty, and an empty id can neither pause nor resume.
        id.erase(0, id.find_first_not_of(':') == std::string::npos ? id.size() : id.find_first_not_of(':'));
    }
    // The widget shows pause from the moment playback starts, so a click on the
    // station it shows pauses it also while it is still connecting.
    const bool connecting = env_.currentStationID && env_.isPlaybackActive && env_.isPlaybackActive() &&
                            env_.currentStationID() == id;
    // Decided before the command runs, since the command changes the very state it is read from;
    // the wait below needs the earlier decision.
    const bool pausing = !id.empty() && (env_.isPlayingStation(id) || connecting);
    if (pausing) {
        logger_.info("Widget play/pause -> pause id=" + id);
        env_.execute(shortcutCommand(PlaybackCommandAction::togglePlayPause(), PlaybackCommandContext::preserve(), true));
    } else if (!id.empty() && env_.currentStationID && env_.currentStationID() == id && !isFavorite(id)) {
        // The widget shows the current station also when it is no favorite (a
        // catalog station, a played link): its button resumes that station.
        logger_.info("Widget play/pause -> play id=" + id + " (current station, not a favorite)");
        env_.execute(shortcutCommand(PlaybackCommandAction::resume(), PlaybackCommandContext::preserve(), true));
    } else {
        logger_.info("Widget play/pause -> play id=" + id);
        env_.execute(favoritesCommand(PlaybackCommandAction::playStationID(id)));
    }
    // Refreshed right after the command and again when the wait ends, so the widget can show the
    // change in between.
    if (env_.refreshWidgets) env_.refreshWidgets();
    auto weak = weak_from_this();
    auto check = [weak, pausing, id] {
        auto self = weak.lock();
        // Ends the polling at once when the object is gone; the end callback then finds no object
        // and returns.
        if (!self) return true;
        if (pausing) {
            const auto phase = self->env_.playerPhase ? self->env_.playerPhase() : std::nullopt;
            // A pause has settled when the player is no longer starting, buffering or recovering.
            // An unknown phase also ends the wait, as there is nothing to watch.
            return !phase || !(*phase == PlaybackPhase::starting || *phase == PlaybackPhase::buffering ||
                               *phase == PlaybackPhase::recovering);
        }
        return self->env_.isPlayingStation(id);
    };
    // Whether the state was reached is ignored: after a timeout the widget is refreshed and the
    // request reported done just the same.
    poll(check, kAudioChecks, [weak, done](bool) {
        auto self = weak.lock();
        if (!self) return;
        if (self->env_.refreshWidgets) self->env_.refreshWidgets();
        done(IntentOutcome::done());
    });
}

std::vector<WidgetStationChoice> TaveloIntents::widgetStationChoices() const {
    // The choices are built from the widget container on each call, not from the favorites
    // callback that the other queries use.
    return WidgetStationChoiceQuery(env_.widgetContainer).suggestedEntities();
}

}  // namespace tavelo
