/*
 * Gathers what the now-playing bar shows from the player, the favorites, the settings and the
 * artwork loader. Changes in these sources queue one refresh(), which recomputes the values and
 * signals just the properties that differ. Clicks go the other way, to the player, the favorites
 * or the callbacks in Services. They check the live player first, because the cached properties
 * may be one queued refresh behind.
 */
#include "Tavelo/panel/views/PlayerBarController.h"

#include "Tavelo/ui/views/ArtworkImages.h"
#include "Tavelo/panel/views/PanelController.h"
#include "Tavelo/ui/views/QtText.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/ui/UrlOpener.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/SettingsAccessors.h"
#include "Tavelo/ui/ArtworkLoader.h"
#include "Tavelo/panel/PlayerBarModel.h"
#include "Tavelo/ui/ServiceLink.h"
#include "Tavelo/ui/StationListModels.h"
#include "Tavelo/playback/PlaybackController.h"
#include "Tavelo/playback/PlayerViewModel.h"

namespace tavelo {

namespace {

// Returns whether the field changed. With `emit` false the change is stored silently, so that
// several fields sharing a signal can all be updated before it is sent once.
template <typename T, typename Signal>
bool assign(PlayerBarController* self, T& field, const T& value, Signal signal, bool emit = true) {
    if (field == value) return false;
    field = value;
    if (emit) Q_EMIT(self->*signal)();
    return true;
}

}  // namespace

// `services.settings` must not be null, and `panel` is kept as a reference, so it has to outlive
// this object. Player, favorites and image cache may each be absent.
PlayerBarController::PlayerBarController(Services services, PanelController& panel, QObject* parent)
    : QObject(parent), services_(std::move(services)), panel_(panel) {
    volume_ = readMacPlayerVolume(*services_.settings);
    const auto queue = [this] { queueRefresh(); };
    // The loader gets the same queue as its callback, so artwork that arrives later is picked up
    // by an ordinary refresh.
    if (services_.imageCache) artworkLoader_ = ArtworkLoader::create(services_.imageCache, queue);
    if (services_.favorites) {
        connections_.push_back(services_.favorites->changed.connect([queue](std::string_view property) {
            if (property == "favorites") queue();
        }));
    }
    // The property name is ignored, since most of what the bar shows depends on the player.
    if (services_.player) connections_.push_back(services_.player->changed.connect([queue](std::string_view) { queue(); }));
    // Settings may change on any thread; the queued call brings it to this one.
    connections_.push_back(services_.settings->anyChanged().connect(
        [this](const std::string&, const std::optional<foundation::Value>&) {
            // No filter on the key: refresh() reads the volume and the preferred service from the
            // settings, and unchanged values cause no signals. The post comes before
            // queueRefresh() because refreshQueued_ has no lock.
            QMetaObject::invokeMethod(this, [this] { queueRefresh(); }, Qt::QueuedConnection);
        }));
    refresh();
}

PlayerBarController::~PlayerBarController() = default;

void PlayerBarController::queueRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void PlayerBarController::refresh() {
    // Cleared before anything is read, so a change during the pass gets a pass of its own.
    refreshQueued_ = false;
    auto& settings = *services_.settings;
    const std::vector<Station> favorites = services_.favorites ? services_.favorites->favorites() : std::vector<Station>{};
    const auto& player = services_.player;
    const std::optional<Station> current = player ? player->currentStation() : std::nullopt;
    // Without a player the default inputs run through the same code, so there is no separate path
    // for an empty bar.
    PlayerBarInputs inputs = player ? playerBarInputs(*player) : PlayerBarInputs{};
    const PlayerBarValues bar = playerBarValues(inputs, favorites);

    assign(this, visible_, current.has_value(), &PlayerBarController::visibleChanged);
    QString artwork;
    if (artworkLoader_) {
        // The key is set before the artwork is asked for, so the picture fits the station computed
        // above.
        artworkLoader_->setKey(bar.artworkKey);
        if (artworkLoader_->artwork()) {
            ArtworkImages::shared().set(QStringLiteral("bar"), artworkLoader_->artwork()->qimage());
            // The image is stored under the fixed name "bar", so the revision makes the address
            // differ: going from bar?6 to bar?7 lets assign() see a change and makes QML load the
            // picture again. The image is stored first, so that this load finds the new one.
            artwork = QStringLiteral("image://artwork/bar?") + QString::number(artworkLoader_->revision());
        } else {
            // Clears the stored picture, so the previous station's artwork doesn't stay behind;
            // the property becomes an empty string.
            ArtworkImages::shared().set(QStringLiteral("bar"), QImage());
        }
    }
    assign(this, artwork_, artwork, &PlayerBarController::artworkChanged);
    assign(this, firstLine_, toQString(bar.firstLine), &PlayerBarController::firstLineChanged);
    assign(this, secondLine_, bar.nowPlayingText && current ? toQString(*bar.nowPlayingText) : QString(),
           &PlayerBarController::secondLineChanged);
    assign(this, tooltip_, toQString(bar.titleTooltip), &PlayerBarController::tooltipChanged);
    assign(this, canAddToFavorites_, bar.canAddToFavorites, &PlayerBarController::canAddToFavoritesChanged);
    assign(this, showStreamPicker_, bar.streamPickerStation.has_value(), &PlayerBarController::showStreamPickerChanged);
    // Whatever is neither progress nor pause falls through to the play symbol.
    const QString control = bar.playControl == PlayerBarValues::PlayControl::progress ? QStringLiteral("progress")
                            : bar.playControl == PlayerBarValues::PlayControl::pause  ? QStringLiteral("pause.fill")
                                                                                      : QStringLiteral("play.fill");
    assign(this, playControl_, control, &PlayerBarController::playControlChanged);
    assign(this, playEnabled_, bar.playEnabled, &PlayerBarController::playEnabledChanged);

    const auto appleMusic = player ? player->appleMusicURL() : std::nullopt;
    const auto shazam = player ? player->shazamWebURL() : std::nullopt;
    const auto spotify = player ? player->spotifyURL() : std::nullopt;
    // With no preference stored, Apple Music is the service asked for.
    const auto listen = primaryServiceLink(settings.string("preferredSongService").value_or("appleMusic"), appleMusic,
                                           spotify, services_.spotifyInstalled);
    // Links from lookups and recognition show only when they may be opened.
    assign(this, shazamURL_, shazam && ui::UrlOpener::isAllowed(*shazam) ? toQString(*shazam) : QString(),
           &PlayerBarController::shazamURLChanged);
    bool listenChanged = assign(this, listenURL_, listen && ui::UrlOpener::isAllowed(listen->url) ? toQString(listen->url) : QString(),
                                &PlayerBarController::listenChanged, false);
    // `|=` evaluates its right side even when the flag is already true. A short-circuiting `||`
    // would skip the later fields after the first change and leave them old.
    listenChanged |= assign(this, listenLabel_, listen ? toQString(listen->label) : QString(), &PlayerBarController::listenChanged, false);
    listenChanged |= assign(this, listenSpotify_, listen && listen->spotify, &PlayerBarController::listenChanged, false);
    if (listenChanged) Q_EMIT this->listenChanged();

    // A volume set elsewhere (the desktop's media controls) moves the slider too.
    bool volumeMoved = assign(this, volume_, readMacPlayerVolume(settings), &PlayerBarController::volumeChanged, false);
    // Derived from volume_, so it must follow the line that updates it.
    volumeMoved |= assign(this, volumeSymbol_, toQString(volumeSymbolName(volume_)), &PlayerBarController::volumeChanged, false);
    if (volumeMoved) Q_EMIT volumeChanged();
    const bool available = player && inputs.recognitionAvailable;
    // The error text is passed on only while the last recognition counts as failed.
    const QString tip = toQString(recognitionHelp(available, inputs.recognitionFailed && player ? player->recognitionError()
                                                                                        : std::nullopt));
    bool recognition = assign(this, recognitionSymbol_, toQString(bar.recognitionSymbol), &PlayerBarController::recognitionChanged, false);
    recognition |= assign(this, recognitionTint_, toQString(bar.recognitionTint), &PlayerBarController::recognitionChanged, false);
    recognition |= assign(this, recognitionEnabled_, bar.recognitionEnabled, &PlayerBarController::recognitionChanged, false);
    recognition |= assign(this, recognizing_, inputs.recognizing, &PlayerBarController::recognitionChanged, false);
    recognition |= assign(this, recognitionTip_, tip, &PlayerBarController::recognitionChanged, false);
    if (recognition) Q_EMIT recognitionChanged();
}

// Without a current station the click is dropped before the callback is reached.
void PlayerBarController::togglePlayback() {
    if (!services_.player || !services_.player->currentStation()) return;
    if (services_.togglePlayback) services_.togglePlayback();
}

void PlayerBarController::addToFavorites() {
    if (!services_.player || !services_.favorites) return;
    const auto current = services_.player->currentStation();
    if (!current) return;
    // Judged on the current player and list, not on canAddToFavorites_: a second click that lands
    // before the queued refresh must not rely on the old value.
    if (!playerBarValues(playerBarInputs(*services_.player), services_.favorites->favorites()).canAddToFavorites) return;
    services_.favorites->addFavorite(*current, false);
}

// Keeps the volume that applyPlayerVolume returns, which may differ from the one requested. The
// signal goes out even if it equals the old value, so the slider reads back what was applied.
void PlayerBarController::setVolume(double volume) {
    volume_ = applyPlayerVolume(volume, *services_.settings, PlaybackController::registeredAudioPlayer());
    Q_EMIT volumeChanged();
    // The symbol still belongs to the old volume at this point; the refresh updates it and signals
    // again if it changed.
    refresh();
}

// Starts a manual recognition only when none is running and no manual one is active; if either is
// the case, the click cancels.
void PlayerBarController::toggleRecognition() {
    if (!services_.player || !services_.player->shazamCoordinator()) return;
    if (!services_.player->isRecognizing() && !services_.player->isManualShazamActive()) {
        services_.player->shazamCoordinator()->startRecognition(RecognitionRequestSource::manual);
    } else {
        services_.player->shazamCoordinator()->cancelRecognition();
    }
}

// Direct, not queued, so the tip is up to date when the call returns.
void PlayerBarController::recheckRecognition() { refresh(); }

void PlayerBarController::openLink(const QString& url) {
    if (services_.openLink) services_.openLink(url.toStdString());
}

void PlayerBarController::openStreamPicker(int x, int y) {
    const std::vector<Station> favorites = services_.favorites ? services_.favorites->favorites() : std::vector<Station>{};
    PlayerBarInputs inputs = services_.player ? playerBarInputs(*services_.player) : PlayerBarInputs{};
    const auto picker = playerBarValues(inputs, favorites).streamPickerStation;
    // The property behind the button may be out of date, so the station is computed afresh and the
    // click ignored if it has no streams to offer.
    if (!picker || !picker->catalogStreams) return;
    // Shared pointers and a copy of the station go into the menu's callback, which leaves out
    // `this`; a choice made in the menu doesn't depend on the bar still existing.
    auto favoritesVM = services_.favorites;
    auto player = services_.player;
    panel_.showMenu(streamMenu(*picker->catalogStreams,
                               [favoritesVM, player, station = *picker](const FavoriteStationStream& stream) {
                                   selectPickedStream(stream, station, favoritesVM.get(), player.get());
                               }),
                    QPoint(x, y));
}

}  // namespace tavelo
