#include "Tavelo/panel/views/PanelController.h"

#include "Tavelo/panel/views/ArtworkImages.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/ui/PopupMenu.h"
#include "Platform/ui/SymbolMap.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/SettingsAccessors.h"
#include "Tavelo/panel/PlayerBarModel.h"
#include "Tavelo/panel/StationListModels.h"
#include "Tavelo/playback/PlaybackController.h"
#include "Tavelo/playback/PlayerViewModel.h"

#include <QVariantList>

namespace tavelo {

namespace {

const char* slotName(ToolbarSlot slot) {
    switch (slot) {
        case ToolbarSlot::addStream: return "add";
        case ToolbarSlot::editMode: return "edit";
        case ToolbarSlot::refresh: return "refresh";
        case ToolbarSlot::clear26: return "clear26";
        case ToolbarSlot::clear18: return "clear18";
    }
    return "";
}

const char* contentName(PanelContent content) {
    switch (content) {
        case PanelContent::editor: return "editor";
        case PanelContent::catalog: return "catalog";
        case PanelContent::history: return "history";
        case PanelContent::recent: return "recent";
        case PanelContent::favorites: return "favorites";
    }
    return "";
}

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

PanelController::PanelController(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      model_(std::make_unique<PanelModel>(services_.favorites, services_.hooks)),
      menu_(*services_.settings, services_.menuActions),
      actions_(services_.actions) {
    volume_ = readMacPlayerVolume(*services_.settings);
    const auto queue = [this] { queueRefresh(); };
    PanelActions::Environment environment = services_.actions;
    environment.busy = [this, queue](bool busy) {
        backupBusy_ = busy;
        queue();
    };
    actions_ = PanelActions(std::move(environment));
    if (services_.imageCache) barArtwork_ = ArtworkLoader::create(services_.imageCache, queue);
    connections_.push_back(model_->changed.connect(queue));
    if (services_.favorites) connections_.push_back(services_.favorites->changed.connect([queue](std::string_view) { queue(); }));
    if (services_.player) connections_.push_back(services_.player->changed.connect([queue](std::string_view) { queue(); }));
    // Settings may change on any thread; the queued call brings it to this one.
    connections_.push_back(services_.settings->anyChanged().connect(
        [this, queue](const std::string& key, const std::optional<foundation::Value>&) {
            if (key == "appleMusicLookup") {
                QMetaObject::invokeMethod(this, [this] {
                    if (services_.player && services_.player->metadataHandler()) services_.player->metadataHandler()->refreshLookup();
                }, Qt::QueuedConnection);
            }
            queue();
        }));
    model_->setTabVisibility(services_.settings->boolValue("recentStationsEnabled"),
                             services_.settings->boolValue("songHistoryEnabled"));
    refresh();
}

PanelController::~PanelController() = default;

void PanelController::queueRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

QString PanelController::artworkURL(const QString& slot, const std::shared_ptr<ArtworkLoader>& loader) {
    if (!loader || !loader->artwork()) {
        ArtworkImages::shared().set(slot, QImage());
        return QString();
    }
    ArtworkImages::shared().set(slot, loader->artwork()->qimage());
    return QStringLiteral("image://artwork/") + slot + QStringLiteral("?") + QString::number(loader->revision());
}

void PanelController::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    refresh();
}

QString PanelController::symbol(const QString& name) const { return ui::SymbolMap::glyph(name.toStdString()); }

void PanelController::shown() { model_->shown(); }

void PanelController::refresh() {
    refreshQueued_ = false;
    auto& settings = *services_.settings;
    model_->setTabVisibility(settings.boolValue("recentStationsEnabled"), settings.boolValue("songHistoryEnabled"));
    QVariantMap s;
    const auto tabs = model_->visibleTabs();
    const auto metrics = tabStripMetrics(tabs.size());
    QVariantList tabList;
    for (auto tab : tabs) tabList.push_back(QVariantMap{{"tab", static_cast<int>(tab)}, {"title", q(tabTitle(tab))}});
    s["tabs"] = tabList;
    s["activeTab"] = static_cast<int>(model_->activeTab());
    s["segmentWidth"] = metrics.segmentWidth;
    s["segmentFontSize"] = metrics.fontSize;
    s["stripWidth"] = metrics.stripWidth;
    const auto slots = model_->slots();
    s["firstSlot"] = slotName(slots.first);
    s["secondSlot"] = slotName(slots.second);
    s["content"] = contentName(model_->content());
    s["isEditMode"] = model_->isEditMode();
    s["backupBusy"] = backupBusy_;
    s["editingIsNew"] = model_->editingIsNew();

    const std::vector<Station> favorites = services_.favorites ? services_.favorites->favorites() : std::vector<Station>{};
    const std::optional<Station> current = services_.player ? services_.player->currentStation() : std::nullopt;
    const auto artist = services_.player ? services_.player->nowPlayingArtist() : std::nullopt;
    const auto title = services_.player ? services_.player->nowPlayingTitle() : std::nullopt;
    const bool showNowPlaying = settings.boolValue("showNowPlaying");
    const bool editMode = model_->isEditMode();
    QVariantList rows;
    std::map<std::string, std::shared_ptr<ArtworkLoader>> rowArtwork;
    for (std::size_t i = 0; i < favorites.size(); ++i) {
        const Station& station = favorites[i];
        const std::string id = station.id.uuidString();
        QString artwork;
        if (services_.imageCache) {
            auto& loader = rowArtwork[id];
            const auto old = rowArtwork_.find(id);
            loader = old != rowArtwork_.end() ? old->second : ArtworkLoader::create(services_.imageCache, [this] { queueRefresh(); });
            loader->setKey(station.favicon.value_or(""));
            artwork = artworkURL(QStringLiteral("row-") + q(id), loader);
        }
        const StationRowFlags flags = editMode ? StationRowFlags{false, false, true} : StationRowFlags{true, true, true};
        const auto m = stationRowMetrics(station, flags, showNowPlaying, current, dark_, artist, title);
        const bool isCurrent = current && current->id == station.id;
        rows.push_back(QVariantMap{
            {"index", static_cast<int>(i)},
            {"name", q(station.name)},
            {"subtitle", m.subtitle ? q(*m.subtitle) : QString()},
            {"subtitleIsNowPlaying", m.subtitleIsNowPlaying},
            {"height", m.rowHeight},
            {"artworkSize", m.artworkSize},
            {"artworkRadius", m.artworkCornerRadius},
            {"title3", m.titleIsTitle3},
            // In edit mode the row background keeps the current station's tint.
            {"highlight", editMode && isCurrent ? (dark_ ? 0.18 : 0.32) : m.highlightOpacity},
            {"accentTitle", m.accentTitle},
            {"nowPlayingOpacity", m.nowPlayingOpacity},
            {"nowPlayingAccent", m.nowPlayingAccent},
            {"opacity", m.rowOpacity},
            {"hasStream", m.hasStream},
            {"canMoveUp", i > 0},
            {"canMoveDown", i + 1 < favorites.size()},
            {"artwork", artwork},
        });
    }
    rowArtwork_ = std::move(rowArtwork);  // rows that left the list drop their loads
    s["favorites"] = rows;

    PlayerBarInputs inputs = services_.player ? playerBarInputs(*services_.player) : PlayerBarInputs{};
    const PlayerBarValues bar = playerBarValues(inputs, favorites);
    s["barVisible"] = current.has_value();
    if (barArtwork_) barArtwork_->setKey(bar.artworkKey);
    s["barArtwork"] = artworkURL(QStringLiteral("bar"), barArtwork_);
    s["barFirstLine"] = q(bar.firstLine);
    s["barSecondLine"] = bar.nowPlayingText && current ? q(*bar.nowPlayingText) : QString();
    s["barTooltip"] = q(bar.titleTooltip);
    s["canAddToFavorites"] = bar.canAddToFavorites;
    s["showStreamPicker"] = bar.streamPickerStation.has_value();
    s["playControl"] = bar.playControl == PlayerBarValues::PlayControl::progress ? "progress"
                       : bar.playControl == PlayerBarValues::PlayControl::pause  ? "pause.fill"
                                                                                 : "play.fill";
    s["playEnabled"] = bar.playEnabled;
    const auto appleMusic = services_.player ? services_.player->appleMusicURL() : std::nullopt;
    const auto shazam = services_.player ? services_.player->shazamWebURL() : std::nullopt;
    const auto spotify = services_.player ? services_.player->spotifyURL() : std::nullopt;
    const auto listen = primaryServiceLink(settings.string("preferredSongService").value_or("appleMusic"), appleMusic,
                                           spotify, services_.spotifyInstalled);
    // Links from lookups and recognition show only when they may be opened.
    s["shazamURL"] = shazam && ui::UrlOpener::isAllowed(*shazam) ? q(*shazam) : QString();
    s["listenURL"] = listen && ui::UrlOpener::isAllowed(listen->url) ? q(listen->url) : QString();
    s["listenLabel"] = listen ? q(listen->label) : QString();
    s["listenSpotify"] = listen && listen->spotify;
    s["volume"] = volume_;
    s["volumeSymbol"] = q(volumeSymbolName(volume_));
    s["recognitionSymbol"] = q(bar.recognitionSymbol);
    s["recognitionTint"] = q(bar.recognitionTint);
    s["recognitionEnabled"] = bar.recognitionEnabled;
    state_ = s;
    Q_EMIT stateChanged();
}

SettingsMenuModel::Facts PanelController::menuFacts() const {
    SettingsMenuModel::Facts facts;
    facts.useExperimentalEngine = readUseExperimentalEngine(*services_.settings);
    facts.sleepTimerMinutes = PlaybackController::sleepTimerMinutes();
    facts.sleepTimerDeadline = PlaybackController::sleepTimerDeadline();
    facts.now = rt::WallTime(std::chrono::duration_cast<rt::WallTime::duration>(
        std::chrono::system_clock::now().time_since_epoch()));
    facts.spotifyInstalled = services_.spotifyInstalled && services_.spotifyInstalled();
    return facts;
}

void PanelController::showMenu(const ui::MenuTree& tree, int x, int y) { showMenu(tree, ui::MenuAnchor::point(QPoint(x, y))); }

void PanelController::showMenu(const ui::MenuTree& tree, const ui::MenuAnchor& anchor) {
    if (services_.holdOpen) services_.holdOpen();
    ui::PopupMenu::show(tree, dark_, anchor, services_.releaseHold);
}

void PanelController::selectTab(int tab) {
    if (auto t = macPanelTabFromRawValue(tab)) model_->selectTab(*t);
}

void PanelController::playFavorite(int row) {
    if (!services_.favorites) return;
    const auto& list = services_.favorites->list();
    if (row < 0 || static_cast<std::size_t>(row) >= list.size()) return;
    const Station station = list[static_cast<std::size_t>(row)];
    if (model_->isEditMode()) {
        model_->beginEditing(station);
        return;
    }
    if (stationRowMetrics(station, {}, true, std::nullopt, false, std::nullopt, std::nullopt).hasStream) {
        model_->playFavorite(station);
    }
}

void PanelController::addStream() { model_->toggleNewStationEditor(); }
void PanelController::toggleEditMode() { model_->setEditMode(!model_->isEditMode()); }
void PanelController::closeEditor() { model_->closeEditor(); }
void PanelController::refreshHistory() { model_->requestHistoryRefresh(); }

void PanelController::moveFavorite(int row, int offset) {
    if (!services_.favorites || row < 0 || static_cast<std::size_t>(row) >= services_.favorites->list().size()) return;
    const Station station = services_.favorites->list()[static_cast<std::size_t>(row)];
    if (offset < 0) {
        model_->moveFavoriteUp(station);
    } else {
        model_->moveFavoriteDown(station);
    }
}

void PanelController::editFavorite(int row) {
    if (!services_.favorites || row < 0 || static_cast<std::size_t>(row) >= services_.favorites->list().size()) return;
    model_->beginEditing(services_.favorites->list()[static_cast<std::size_t>(row)]);
}

void PanelController::openSettingsMenu(int x, int y) { showMenu(menu_.build(menuFacts()), x, y); }

void PanelController::openRowMenu(int row, int x, int y) { openRowMenu(row, x, y, y - 1); }

void PanelController::openRowMenu(int row, int x, int top, int bottom) {
    if (!services_.favorites || row < 0 || static_cast<std::size_t>(row) >= services_.favorites->list().size()) return;
    if (model_->isEditMode()) return;  // rows in edit mode have no menu
    const auto tree = model_->favoriteContextMenu(services_.favorites->list()[static_cast<std::size_t>(row)]);
    showMenu(tree, bottom < top ? ui::MenuAnchor::point(QPoint(x, top)) : ui::MenuAnchor::beside(x, top, bottom));
}

void PanelController::openStreamPicker(int x, int y) {
    const std::vector<Station> favorites = services_.favorites ? services_.favorites->favorites() : std::vector<Station>{};
    PlayerBarInputs inputs = services_.player ? playerBarInputs(*services_.player) : PlayerBarInputs{};
    const auto picker = playerBarValues(inputs, favorites).streamPickerStation;
    if (!picker || !picker->catalogStreams) return;
    auto favoritesVM = services_.favorites;
    auto player = services_.player;
    showMenu(streamMenu(*picker->catalogStreams,
                        [favoritesVM, player, station = *picker](const FavoriteStationStream& stream) {
                            selectPickedStream(stream, station, favoritesVM.get(), player.get());
                        }),
             x, y);
}

void PanelController::togglePlayback() {
    if (!services_.player || !services_.player->currentStation()) return;
    if (services_.hooks.execute) services_.hooks.execute(togglePlaybackCommand());
}

void PanelController::addToFavorites() {
    if (!services_.player || !services_.favorites) return;
    const auto current = services_.player->currentStation();
    if (!current) return;
    if (!playerBarValues(playerBarInputs(*services_.player), services_.favorites->favorites()).canAddToFavorites) return;
    services_.favorites->addFavorite(*current, false);
}

void PanelController::setVolume(double volume) {
    volume_ = applyPlayerVolume(volume, *services_.settings, PlaybackController::registeredAudioPlayer());
    refresh();
}

void PanelController::toggleRecognition() {
    if (!services_.player || !services_.player->shazamCoordinator()) return;
    if (!services_.player->isRecognizing() && !services_.player->isManualShazamActive()) {
        services_.player->shazamCoordinator()->startRecognition(RecognitionRequestSource::manual);
    } else {
        services_.player->shazamCoordinator()->cancelRecognition();
    }
}

void PanelController::openLink(const QString& url) {
    if (services_.actions.opener) services_.actions.opener->open(url.toStdString());
}

void PanelController::holdPanel(bool hold) {
    const auto& f = hold ? services_.holdOpen : services_.releaseHold;
    if (f) f();
}

void PanelController::quit() {
    if (services_.menuActions.quit) services_.menuActions.quit();
}

}  // namespace tavelo
