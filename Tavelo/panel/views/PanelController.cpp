/*
 * Mirrors the panel model's state in properties for QML and passes QML's commands back to the
 * model. Changes in the model, the favorites, two tab settings and the backup's busy flag all
 * queue one refresh, which copies the state into cached fields and signals those that differ. The
 * cached fields therefore trail the model until the event loop runs, so commands ask the model
 * itself. Menus are built from facts read at the click, and each takes a hold on the panel that is
 * released through the menu's callback.
 */
#include "Tavelo/panel/views/PanelController.h"

#include "Tavelo/ui/views/Appearance.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/ui/PopupMenu.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/SettingsAccessors.h"
#include "Tavelo/ui/StationListModels.h"
#include "Tavelo/playback/PlaybackController.h"
#include "Tavelo/playback/PlayerViewModel.h"

#include <QPointer>

namespace tavelo {

namespace {

QString slotName(ToolbarSlot slot) {
    switch (slot) {
        case ToolbarSlot::addStream: return QStringLiteral("add");
        case ToolbarSlot::editMode: return QStringLiteral("edit");
        case ToolbarSlot::refresh: return QStringLiteral("refresh");
        case ToolbarSlot::clear26: return QStringLiteral("clear26");
        case ToolbarSlot::clear18: return QStringLiteral("clear18");
    }
    // The switch has no default, so a compiler with switch warnings on can point out an enumerator
    // left out; a value that matches no case gives an empty string.
    return {};
}

QString contentName(PanelContent content) {
    switch (content) {
        case PanelContent::editor: return QStringLiteral("editor");
        case PanelContent::catalog: return QStringLiteral("catalog");
        case PanelContent::history: return QStringLiteral("history");
        case PanelContent::recent: return QStringLiteral("recent");
        case PanelContent::favorites: return QStringLiteral("favorites");
    }
    return {};
}

// Stores `value` and tells the views only when it changed.
template <typename T, typename Signal>
void assign(PanelController* self, T& field, const T& value, Signal signal) {
    if (field == value) return;
    // Stored before the signal, since a binding that runs on the signal reads the getter at once
    // and would otherwise see the old value.
    field = value;
    Q_EMIT(self->*signal)();
}

}  // namespace

// services_ is declared first in the class, so it is filled before the members built from it;
// reordering the fields would break that. `services.settings` must not be null: it is dereferenced
// here and in every refresh.
PanelController::PanelController(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      model_(std::make_unique<PanelModel>(services_.favorites, services_.hooks)),
      menu_(*services_.settings, services_.menuActions),
      actions_(services_.actions) {
    // actions_ starts with the caller's environment and is replaced here by one built from a copy
    // whose `busy` reports to this controller; a `busy` set by the caller is overwritten in that
    // copy.
    PanelActions::Environment environment = services_.actions;
    environment.busy = [this](bool busy) {
        // Kept apart from backupBusy_, which refresh() compares with it to decide whether to
        // signal. Both this flag and refreshQueued_ are plain bools, so the callback belongs on
        // this object's thread.
        backupRunning_ = busy;
        queueRefresh();
    };
    actions_ = PanelActions(std::move(environment));
    connect(&Appearance::shared(), &Appearance::darkChanged, this, &PanelController::darkChanged);
    // Queued, not direct: refresh() itself calls into the model, and a change signalled from there
    // would otherwise re-enter it halfway through.
    connections_.push_back(model_->changed.connect([this] { queueRefresh(); }));
    if (services_.favorites) {
        connections_.push_back(services_.favorites->changed.connect([this](std::string_view property) {
            if (property == "favorites") queueRefresh();
        }));
    }
    // Settings may change on any thread; the queued call brings it to this one.
    connections_.push_back(services_.settings->anyChanged().connect(
        [this](const std::string& key, const std::optional<foundation::Value>&) {
            if (key == "appleMusicLookup") {
                // With `this` as context, Qt drops the posted call if the controller is destroyed
                // before it runs. The player and its handler are looked up when it runs, not when
                // the setting changed.
                QMetaObject::invokeMethod(this, [this] {
                    if (services_.player && services_.player->metadataHandler()) services_.player->metadataHandler()->refreshLookup();
                }, Qt::QueuedConnection);
            }
            // The two keys refresh() reads for tab visibility. Even queueRefresh() is posted,
            // because it tests and sets refreshQueued_ without a lock.
            if (key == "recentStationsEnabled" || key == "songHistoryEnabled") {
                QMetaObject::invokeMethod(this, [this] { queueRefresh(); }, Qt::QueuedConnection);
            }
        }));
    // Run directly, so the getters hold real values as soon as the constructor returns.
    refresh();
}

PanelController::~PanelController() = default;

// Not cached by refresh(): the value comes straight from the shared appearance, whose signal the
// constructor forwards.
bool PanelController::dark() const { return Appearance::shared().dark(); }

// Collapses a burst into one pass: the first of three calls in a row posts refresh(), the other
// two return at the flag.
void PanelController::queueRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void PanelController::shown() { model_->shown(); }

void PanelController::refresh() {
    // Cleared first, so a change that arrives during this pass queues another instead of being
    // lost.
    refreshQueued_ = false;
    auto& settings = *services_.settings;
    // Visibility goes in before the tabs, the active tab and the content are read, so that all of
    // them reflect the current settings.
    model_->setTabVisibility(settings.boolValue("recentStationsEnabled"), settings.boolValue("songHistoryEnabled"));
    const auto visible = model_->visibleTabs();
    const auto metrics = tabStripMetrics(visible.size());
    QVariantList tabs;
    for (auto tab : visible) {
        tabs.push_back(QVariantMap{{QStringLiteral("tab"), static_cast<int>(tab)},
                                   {QStringLiteral("title"), QString::fromStdString(tabTitle(tab))}});
    }
    // The list and its three sizes share one signal. All four are stored before it goes out, so a
    // binding can't combine new tabs with old widths.
    if (tabs != tabs_ || metrics.segmentWidth != segmentWidth_ || metrics.fontSize != segmentFontSize_ ||
        metrics.stripWidth != stripWidth_) {
        tabs_ = tabs;
        segmentWidth_ = metrics.segmentWidth;
        segmentFontSize_ = metrics.fontSize;
        stripWidth_ = metrics.stripWidth;
        Q_EMIT tabsChanged();
    }
    assign(this, activeTab_, static_cast<int>(model_->activeTab()), &PanelController::activeTabChanged);
    const auto slots = model_->slots();
    assign(this, firstSlot_, slotName(slots.first), &PanelController::firstSlotChanged);
    assign(this, secondSlot_, slotName(slots.second), &PanelController::secondSlotChanged);
    assign(this, content_, contentName(model_->content()), &PanelController::contentChanged);
    assign(this, isEditMode_, model_->isEditMode(), &PanelController::isEditModeChanged);
    assign(this, backupBusy_, backupRunning_, &PanelController::backupBusyChanged);
    assign(this, editingIsNew_, model_->editingIsNew(), &PanelController::editingIsNewChanged);
    // Must stay below content and editingIsNew: an animation started by this signal would
    // otherwise show the previous content.
    assign(this, contentAnimationKey_, model_->contentAnimationKey(), &PanelController::contentAnimationKeyChanged);
    assign(this, hasFavorites_, services_.favorites && !services_.favorites->list().empty(),
           &PanelController::hasFavoritesChanged);
}

SettingsMenuModel::Facts PanelController::menuFacts() const {
    SettingsMenuModel::Facts facts;
    facts.useExperimentalEngine = readUseExperimentalEngine(*services_.settings);
    facts.sleepTimerMinutes = PlaybackController::sleepTimerMinutes();
    facts.sleepTimerDeadline = PlaybackController::sleepTimerDeadline();
    // The system clock's tick depends on the platform and need not match WallTime's; the cast
    // converts it and drops any finer remainder.
    facts.now = rt::WallTime(std::chrono::duration_cast<rt::WallTime::duration>(
        std::chrono::system_clock::now().time_since_epoch()));
    // A missing callback counts as not installed.
    facts.spotifyInstalled = services_.spotifyInstalled && services_.spotifyInstalled();
    return facts;
}

// The hold and its release belong together: releaseHold travels with the menu as its callback, and
// a hold without it would keep the panel open.
void PanelController::showMenu(const ui::MenuTree& tree, QPoint at) {
    if (services_.holdOpen) services_.holdOpen();
    ui::PopupMenu::show(tree, dark(), ui::MenuAnchor::point(at), services_.releaseHold);
}

// Gives nullptr without a favorites model or for a row outside the list: with three favorites, 0
// to 2 are valid, -1 and 3 are not. The pointer aims into the live list, so callers copy the
// station before calling anything that may change that list.
const Station* PanelController::favoriteAt(int row) const {
    if (!services_.favorites || row < 0 || static_cast<std::size_t>(row) >= services_.favorites->list().size()) {
        return nullptr;
    }
    return &services_.favorites->list()[static_cast<std::size_t>(row)];
}

void PanelController::selectTab(int tab) {
    if (auto t = macPanelTabFromRawValue(tab)) model_->selectTab(*t);
}

// In edit mode a click opens the station's editor instead of playing it; otherwise a row without a
// stream does nothing.
void PanelController::playFavorite(int row) {
    const Station* found = favoriteAt(row);
    if (!found) return;
    const Station station = *found;
    if (model_->isEditMode()) {
        model_->beginEditing(station);
        return;
    }
    if (stationRowMetrics(station, {}, true, std::nullopt, false, std::nullopt, std::nullopt).hasStream) {
        model_->playFavorite(station);
    }
}

void PanelController::addStream() { model_->toggleNewStationEditor(); }
// Asks the model, not isEditMode_, which lags until the queued refresh; two quick toggles thus
// cancel out.
void PanelController::toggleEditMode() { model_->setEditMode(!model_->isEditMode()); }
void PanelController::closeEditor() { model_->closeEditor(); }
void PanelController::refreshHistory() { model_->requestHistoryRefresh(); }

// Just the sign of `offset` counts: -3 makes one call up, as -1 does, and zero or more makes one
// call down.
void PanelController::moveFavorite(int row, int offset) {
    const Station* found = favoriteAt(row);
    if (!found) return;
    const Station station = *found;
    if (offset < 0) {
        model_->moveFavoriteUp(station);
    } else {
        model_->moveFavoriteDown(station);
    }
}

void PanelController::editFavorite(int row) {
    if (const Station* found = favoriteAt(row)) model_->beginEditing(Station(*found));
}

void PanelController::openSettingsMenu(int x, int y) { showMenu(menu_.build(menuFacts()), QPoint(x, y)); }

// Encodes a bare point as an inverted band: y = 200 becomes top 200, bottom 199, which showRowMenu
// reads as "no band".
void PanelController::openRowMenu(int row, int x, int y) { openRowMenu(row, x, y, y - 1); }

void PanelController::openRowMenu(int row, int x, int top, int bottom) {
    const Station* found = favoriteAt(row);
    if (!found || model_->isEditMode()) return;  // rows in edit mode have no menu
    const ui::MenuTree tree = model_->favoriteContextMenu(Station(*found));
    // The row shows as selected while its menu is open.
    Q_EMIT menuRowChanged(row);
    // The menu may close after the controller is gone; the guarded pointer is then null and no
    // signal is sent.
    QPointer<PanelController> self(this);
    showRowMenu(tree, x, top, bottom, [self] {
        if (self) Q_EMIT self->menuRowChanged(-1);
    });
}

void PanelController::showRowMenu(const ui::MenuTree& tree, int x, int top, int bottom, std::function<void()> closed) {
    if (services_.holdOpen) services_.holdOpen();
    const auto anchor = bottom < top ? ui::MenuAnchor::point(QPoint(x, top)) : ui::MenuAnchor::beside(x, top, bottom);
    // The callback owns copies of both functions and doesn't capture `this`, so the hold is
    // released even if the controller has gone by then.
    ui::PopupMenu::show(tree, dark(), anchor, [release = services_.releaseHold, closed = std::move(closed)] {
        if (release) release();
        if (closed) closed();
    });
}

void PanelController::quit() {
    if (services_.menuActions.quit) services_.menuActions.quit();
}

}  // namespace tavelo
