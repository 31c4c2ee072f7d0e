/*
 * Presents the catalog's stations to Qt views as a flat list of ready-made row values. Changes in
 * the catalog, favorites, player or appearance lead to syncRows, which compares the stations with
 * the cached rows and announces what differs; data only reads that cache. The screen's state is
 * derived on request from the catalog, and stateChanged tells the view to ask again. Actions take
 * a row number and look it up in the catalog's current list, while menu and swipe handlers keep a
 * station id because rows can move.
 */
#include "Tavelo/catalog/views/CatalogListModel.h"

#include "Tavelo/catalog/CatalogPresentation.h"
#include "Tavelo/catalog/CatalogUpdater.h"
#include "Tavelo/catalog/views/CountryPickerModel.h"
#include "Tavelo/catalog/views/TagShelfModel.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "Tavelo/ui/StationListModels.h"
#include "Tavelo/ui/views/Appearance.h"
#include "Tavelo/ui/views/QtText.h"
#include "Tavelo/ui/views/RowLogos.h"

#include <QPointer>

#include <set>

namespace tavelo {

// The parameter is moved into services_, so the later initializers read the member, which must be
// declared before them. The catalog is required; favorites and player may be null. logos_ has to
// exist before the first syncRows, because building a row asks it for artwork.
CatalogListModel::CatalogListModel(Services services, QObject* parent)
    : QAbstractListModel(parent),
      services_(std::move(services)),
      picker_(std::make_unique<CountryPickerModel>(services_.catalog, CountryPickerModel::Mode::picker, services_.settings)),
      prompt_(std::make_unique<CountryPickerModel>(services_.catalog, CountryPickerModel::Mode::prompt)),
      shelf_(std::make_unique<TagShelfModel>(services_.catalog)),
      swipe_(this) {
    // Apart from the other lists' slots: a station may be in several.
    logos_ = std::make_unique<RowLogos>(services_.imageCache, QStringLiteral("catalog-"), [this] { syncRows(); });
    // stateChanged goes out for any property, since the state getters combine several of them.
    // Rows are rebuilt only when the stations change.
    changed_ = services_.catalog->changed.connect([this](std::string_view name) {
        if (name == "stations") syncRows();
        if (name == "searchText") Q_EMIT searchTextChanged();
        // New codes: a country filter the catalog no longer lists gives way.
        if (name == "availableCountryCodes") services_.catalog->reconcileCountryFilter();
        Q_EMIT stateChanged();
    });
    if (services_.favorites) {
        favoritesChanged_ = services_.favorites->changed.connect([this](std::string_view) { syncRows(); });
    }
    // Of the player's properties only the current station enters the row values, so other changes
    // are ignored.
    if (services_.player) {
        playerChanged_ = services_.player->changed.connect([this](std::string_view property) {
            if (property == "currentStation") syncRows();
        });
    }
    connect(&Appearance::shared(), &Appearance::darkChanged, this, [this] { syncRows(); });
    unavailableChanged_ = CatalogUpdaterStatus::shared().unavailableChanged.connect(
        [this](CatalogUnavailability) { Q_EMIT stateChanged(); });
    // Stations loaded before these connections were made have sent their signal already, so the
    // first fill is done by hand.
    syncRows();
}

// Defined here, where the types held by the unique_ptr members are complete.
CatalogListModel::~CatalogListModel() = default;

// An empty string means the catalog is available.
QString CatalogListModel::catalogUnavailable() const {
    switch (CatalogUpdaterStatus::shared().unavailability()) {
        case CatalogUnavailability::noSource: return QStringLiteral("noSource");
        case CatalogUnavailability::downloadFailed: return QStringLiteral("downloadFailed");
        case CatalogUnavailability::none: break;
    }
    return {};
}

// The values must stand in the order of the role enumeration, because data picks them by their
// distance from NameRole. A new role needs a value here, at the same position, and an entry in
// roleNames.
std::vector<QVariant> CatalogListModel::rowValues(const Station& station) {
    // The shared row, not interactive, no tint, no now-playing line; the result
    // row around it dims a station it cannot play.
    const std::optional<Station> current = services_.player ? services_.player->currentStation() : std::nullopt;
    const auto m = stationRowMetrics(station, StationRowFlags{false, false, false}, false, current,
                                     Appearance::shared().dark(), std::nullopt, std::nullopt);
    const bool playable = catalogview::hasUsableStream(station);
    const bool favorite = services_.favorites && services_.favorites->isFavorite(station.id);
    const QString artwork = logos_->source(station.id.uuidString(), station.favicon, m.artworkSize);
    return {toQString(station.name), m.subtitle ? toQString(*m.subtitle) : QString(), playable ? 1.0 : 0.45, playable,
            favorite, artwork, m.rowHeight, m.artworkSize, m.artworkCornerRadius, m.titleIsTitle3, m.accentTitle};
}

// Counts how many leading rows still have the same station ids, then picks the mildest update.
// Going from A B to A B C keeps two rows and appends one. A B to A C, or A B C to A B, resets the
// model. Afterwards the kept rows are checked for changed values.
void CatalogListModel::syncRows() {
    const auto& stations = services_.catalog->stations();
    // A longer list with the same start is a further page: appended.
    std::size_t same = 0;
    while (same < rows_.size() && same < stations.size() && rows_[same].first == stations[same].id.uuidString()) ++same;
    if (same == rows_.size() && stations.size() > rows_.size()) {
        // Qt expects the last row inclusively, hence the minus one: growing from 20 to 30 rows
        // announces 20 to 29. The cache may change only between the begin and end calls.
        beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(stations.size()) - 1);
        for (std::size_t i = rows_.size(); i < stations.size(); ++i) {
            rows_.emplace_back(stations[i].id.uuidString(), rowValues(stations[i]));
        }
        endInsertRows();
    } else if (same != rows_.size() || same != stations.size()) {
        // Reached when rows were removed, replaced or moved. A reset is coarser than an append:
        // views drop their state, such as the current item.
        beginResetModel();
        rows_.clear();
        for (const auto& s : stations) rows_.emplace_back(s.id.uuidString(), rowValues(s));
        endResetModel();
    }
    // A favorite, the current station or the appearance can change a row while its id stays the
    // same. Only rows whose values differ are announced, so an unchanged list causes no redraw.
    for (std::size_t i = 0; i < same && i < rows_.size(); ++i) {
        auto values = rowValues(stations[i]);
        if (values == rows_[i].second) continue;
        rows_[i].second = std::move(values);
        Q_EMIT dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
    }
    // By now the pass has asked logos_ for the artwork of the rows it built or compared.
    logos_->endRebuild();
    // Swipe rows are requested by station id, so they are matched against the ids now in the list
    // and not against row numbers.
    std::set<Uuid> ids;
    for (const auto& s : stations) ids.insert(s.id);
    swipe_.keepOnly(ids);
    Q_EMIT countChanged();
}

int CatalogListModel::rowCount(const QModelIndex& parent) const {
    // A list has no children, so a valid parent gives zero.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant CatalogListModel::data(const QModelIndex& index, int role) const {
    // Views may ask for roles this model does not have; those and rows past the end give an empty
    // QVariant.
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()) || role < NameRole || role >= RoleEnd) return {};
    return rows_[static_cast<std::size_t>(index.row())].second[static_cast<std::size_t>(role - NameRole)];
}

QHash<int, QByteArray> CatalogListModel::roleNames() const {
    return {{NameRole, "name"}, {SubtitleRole, "subtitle"}, {RowOpacityRole, "rowOpacity"},
            {HasStreamRole, "hasStream"}, {IsFavoriteRole, "isFavorite"}, {ArtworkRole, "artwork"},
            {RowHeightRole, "rowHeight"}, {ArtworkSizeRole, "artworkSize"}, {ArtworkRadiusRole, "artworkRadius"},
            {Title3Role, "title3"}, {AccentTitleRole, "accentTitle"}};
}

QString CatalogListModel::searchText() const { return toQString(services_.catalog->searchText()); }

// Stores the text as typed, so spaces stay in the field, but searches with the trimmed form.
// Setting the same text again stops at the comparison, so a field that echoes its value does not
// start a second search.
void CatalogListModel::setSearchText(const QString& text) {
    const std::string value = text.toStdString();
    if (value == services_.catalog->searchText()) return;
    services_.catalog->setSearchText(value);
    // This is the catalog's method that reacts to new text, not the signal of the same name in
    // this class.
    services_.catalog->searchTextChanged(catalogview::trimmedSearchText(value));
}

// Names the screen to show as a string for the view; working is the result when no special case
// applies.
QString CatalogListModel::face() const {
    const auto& vm = *services_.catalog;
    // Without a callback the catalog file is taken to exist.
    const bool file = services_.catalogFileExists ? services_.catalogFileExists() : true;
    switch (catalogview::face(vm.stations().empty(), file, vm.knownCountrySelectionNeed())) {
        case catalogview::Face::preparing: return QStringLiteral("preparing");
        case catalogview::Face::deciding: return QStringLiteral("deciding");
        case catalogview::Face::countryPrompt: return QStringLiteral("countryPrompt");
        case catalogview::Face::working: break;
    }
    return QStringLiteral("working");
}

// Passes only whether a filter and an error are present; the error text itself comes from
// errorMessage.
QString CatalogListModel::resultsArea() const {
    const auto& vm = *services_.catalog;
    switch (catalogview::resultsArea(vm.searchText(), vm.countryFilter().has_value(), vm.stations().empty(),
                                     vm.isLoading(), vm.errorMessage().has_value())) {
        case catalogview::ResultsArea::emptyPrompt: return QStringLiteral("emptyPrompt");
        case catalogview::ResultsArea::loading: return QStringLiteral("loading");
        case catalogview::ResultsArea::failed: return QStringLiteral("failed");
        case catalogview::ResultsArea::list: return QStringLiteral("list");
        case catalogview::ResultsArea::noResults: break;
    }
    return QStringLiteral("noResults");
}

QString CatalogListModel::errorMessage() const { return toQString(services_.catalog->errorMessage().value_or("")); }

QString CatalogListModel::flag() const { return toQString(catalogview::flagEmoji(services_.catalog->countryFilter().value_or(""))); }

bool CatalogListModel::isLoadingMore() const { return services_.catalog->isLoadingMore(); }

// The model keeps ownership of these three objects, so the pointers are valid only as long as it
// lives.
QObject* CatalogListModel::picker() const { return picker_.get(); }
QObject* CatalogListModel::prompt() const { return prompt_.get(); }
QObject* CatalogListModel::shelf() const { return shelf_.get(); }

// The remembered country is restored first because the next step depends on the filter. A search
// with empty text starts only when a country is set and no stations are loaded, so coming back to
// existing results does not repeat it. Country codes are requested only while there are none.
void CatalogListModel::appeared() {
    auto& vm = *services_.catalog;
    vm.restoreLastChosenCountryIfNeeded();
    if (vm.searchText().empty() && vm.stations().empty() && vm.countryFilter()) vm.searchTextChanged("");
    if (!vm.availableCountryCodes()) vm.loadAvailableCountryCodes();
    vm.loadTags(false);
    // Recorded only when no value is there yet; an earlier one is kept.
    if (!vm.lastSearchableSeen()) vm.setLastSearchableSeen(vm.isSearchable());
    Q_EMIT stateChanged();
}

// Lets the view fetch further pages as rows come into sight. A page that extends the list then
// takes the append path in syncRows, which keeps the view in place.
void CatalogListModel::rowShown(int row) {
    if (catalogview::shouldLoadMore(row, count())) services_.catalog->loadMore();
}

void CatalogListModel::play(int row) {
    const auto& stations = services_.catalog->stations();
    // The row is checked against the catalog's current list, since that is the one indexed below.
    // A stale row number or a missing callback makes the call do nothing.
    if (row < 0 || row >= static_cast<int>(stations.size()) || !services_.execute) return;
    // A station without a play command is passed over silently.
    if (auto command = catalogview::playCommand(stations[static_cast<std::size_t>(row)])) services_.execute(*command);
}

void CatalogListModel::toggleFavorite(int row) {
    const auto& stations = services_.catalog->stations();
    if (row < 0 || row >= static_cast<int>(stations.size()) || !services_.favorites) return;
    // A copy, because the toggle can set off change signals while it runs and a reference would
    // depend on the list staying put.
    const Station station = stations[static_cast<std::size_t>(row)];
    services_.favorites->toggleFavorite(station, false);
}

void CatalogListModel::report(int row) {
    const auto& stations = services_.catalog->stations();
    if (row < 0 || row >= static_cast<int>(stations.size()) || !services_.openReport) return;
    const Station& station = stations[static_cast<std::size_t>(row)];
    services_.openReport(catalogview::reportLink(services_.feedbackAddress, station.name, station.effectiveStreamURL()));
}

// Binds an action to a station id and finds its row only when called. If the station was in row 3
// when the menu opened and is in row 5 now, the action receives 5; if it has left the list,
// nothing happens.
std::function<void()> CatalogListModel::onStation(const std::string& id, void (CatalogListModel::*action)(int)) {
    // The list may have moved on since the menu opened or the row was swiped.
    return [self = QPointer<CatalogListModel>(this), id, action] {
        // QPointer turns null when the model is destroyed, so a handler that outlives it returns
        // here.
        if (!self) return;
        const auto& now = self->services_.catalog->stations();
        for (std::size_t i = 0; i < now.size(); ++i)
            if (now[i].id.uuidString() == id) return (self.data()->*action)(static_cast<int>(i));
    };
}

// The favorite state is read once, when the menu opens, while its handlers look the station up
// again when chosen.
void CatalogListModel::openRowMenu(int row, int x, int top, int bottom) {
    const auto& stations = services_.catalog->stations();
    if (row < 0 || row >= static_cast<int>(stations.size()) || !services_.showMenu) return;
    const Station& station = stations[static_cast<std::size_t>(row)];
    const bool favorite = services_.favorites && services_.favorites->isFavorite(station.id);
    const std::string id = station.id.uuidString();
    services_.showMenu(catalogview::resultRowMenu(favorite, onStation(id, &CatalogListModel::toggleFavorite),
                                                  onStation(id, &CatalogListModel::report)),
                       x, top, bottom);
}

// Returns null for a row outside the list, so the caller must allow for that.
QObject* CatalogListModel::swipeRow(int row) {
    const auto& stations = services_.catalog->stations();
    if (row < 0 || row >= static_cast<int>(stations.size())) return nullptr;
    const Station& station = stations[static_cast<std::size_t>(row)];
    // The lambda captures by reference, so it may run only before this method returns. The handler
    // inside it can live longer, because onStation gives it its own copy of the id.
    return swipe_.row(station.id, [&] {
        SwipeAction report;
        report.title = "Report";
        report.systemImage = "exclamationmark.triangle";
        report.tint = "orange";
        report.isDestructive = false;
        report.handler = onStation(station.id.uuidString(), &CatalogListModel::report);
        return SwipeRows::Actions{{}, {report}};
    });
}

}  // namespace tavelo
