/*
 * Shows the view model's day sections to the view as one flat list, a header row followed by its
 * song rows. Changes arrive by name in onChanged; a change of the sections makes syncRows build
 * the new list and turn the difference into insert, remove and change signals. Rows only borrow
 * their entries from the view model, so syncRows must repoint them after each rebuild, and
 * anything that runs later takes a copy. Decoded pictures live in the shared ArtworkImages under
 * slots named by row key, and the rows carry only their image addresses.
 */
#include "Tavelo/history/views/HistoryListModel.h"

#include "Tavelo/history/HistoryPresentation.h"
#include "Tavelo/model/Notifications.h"
#include "Tavelo/ui/ServiceLink.h"
#include "Tavelo/ui/views/ArtworkImages.h"
#include "Tavelo/ui/views/QtText.h"

#include "Platform/image/Image.h"
#include "Platform/runtime/SerialQueue.h"
#include "Platform/runtime/Task.h"
#include "Platform/text/Calendar.h"
#include "Tavelo/model/ImageCache.h"

#include <QImage>
#include <QPointer>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

namespace tavelo {

namespace {

// A missing text becomes an empty string, not an invalid value, so the view reads a string either
// way.
QVariant optionalText(const std::optional<std::string>& s) { return s ? QVariant(toQString(*s)) : QVariant(QString()); }

// One serial queue for all models, so large pictures are decoded one after another and away from
// the caller's thread.
rt::SerialQueue& artworkDecodeQueue() {
    static rt::SerialQueue queue("tavelo.history-artwork");
    return queue;
}

// Full-size artwork comes from anywhere: refused before any pixel memory beyond this.
image::DecodeLimits fullArtworkLimits() {
    // The pixel limit equals the largest square the side limit allows, 16,777,216 pixels, so the
    // side limit is the one that decides.
    image::DecodeLimits limits;
    limits.maxSide = 4096;
    limits.maxPixels = 4096LL * 4096;
    return limits;
}

// self is a shared cell holding the model's address, which the model's destructor sets to null;
// that is how the task learns after its waits that the model is gone. A failed download or decode
// still calls done, with a null image, so that the caller can clear its loading mark.
rt::Task loadFullArtworkTask(std::shared_ptr<HistoryListModel*> self, std::shared_ptr<ImageCache> cache, QString key,
                             std::string url, std::function<void(HistoryListModel&, const QString&, const QImage&)> done) {
    // Memory, else the cache's disk file, else one shared download.
    auto fetch = cache->imageData(url);
    std::optional<ImageBytes> bytes = co_await std::move(fetch);
    QImage image;
    if (bytes) {
        rt::Promise<QImage> promise;
        auto decoded = promise.future();
        // The bytes move into the job, since the decode runs after this statement has returned.
        artworkDecodeQueue().async([promise, data = std::move(*bytes)]() mutable {
            const auto image = image::Image::decode(data, fullArtworkLimits());
            promise.set(image && !image->isNull() ? image->qimage() : QImage());
        });
        image = co_await decoded;
    }
    if (*self) done(**self, key, image);
}

// A swipe row's identity: the entry's store identifier, which is never reused.
Uuid swipeID(const SongHistoryEntry& entry) {
    Uuid::Bytes bytes{};
    const auto raw = static_cast<std::uint64_t>(entry.id.rawValue);
    // The identifier fills the last eight bytes, lowest byte last: 258 gives 1 in byte 14 and 2 in
    // byte 15, with zeros before them. Different entries therefore get different values, and the
    // same entry gets the same one after every rebuild.
    for (std::size_t i = 0; i < 8; ++i) bytes[15 - i] = static_cast<std::uint8_t>(raw >> (8 * i));
    return Uuid(bytes);
}

}  // namespace

HistoryListModel::HistoryListModel(Services services, QObject* parent)
    : QAbstractListModel(parent), services_(std::move(services)) {
    HistoryViewModel::Dependencies deps;
    deps.defaults = services_.settings;
    deps.isSpotifyInstalled = services_.spotifyInstalled;
    deps.spotifySearchURL = services_.spotifySearchURL;
    deps.center = services_.center;
    model_ = HistoryViewModel::create(std::move(deps));
    // Connected before any load is asked for, so the first rows are not missed.
    changed_ = model_->changed.connect([this](std::string_view name) { onChanged(name); });
    auto& center = services_.center ? *services_.center : rt::NotificationCenter::shared();
    // A single updated entry is applied in place; a notification without an identifier is ignored.
    updatedObserver_ = center.addObserver(notification::songHistoryUpdated, [this](const rt::Notification& n) {
        if (const auto id = notificationEntryID(n)) model_->applyUpdatedEntry(*id);
    });
    // Rows may have changed anywhere, so everything is loaded again and the view is told to go
    // back to its start.
    refreshObserver_ = center.addObserver(notification::historyRefreshRequested,
                                          [this](const rt::Notification&) {
                                              model_->reload();
                                              Q_EMIT restarted();
                                          });
}

HistoryListModel::~HistoryListModel() {
    *self_ = nullptr;
    // Null images take the place of the pictures this model's rows still use, as the picture store
    // is shared and does not end with the model.
    for (const auto& [key, source] : fullImages_) ArtworkImages::shared().set(QStringLiteral("history-full-") + key, QImage());
    for (const auto& row : rows_) {
        if (row.entry) ArtworkImages::shared().set(QStringLiteral("history-") + row.key, QImage());
    }
}

// One name can match several lines: "selectedDates" both starts a new query and tells the view
// that the day list changed.
void HistoryListModel::onChanged(std::string_view name) {
    if (name == "rowSections") syncRows();
    if (name == "searchText") Q_EMIT searchTextChanged();
    if (name == "canLoadMore") Q_EMIT canLoadMoreChanged();
    // A changed selection (also one the filter lists shrank) starts the pages over.
    if (name == "selectedDates" || name == "selectedStations") model_->requery();
    if (name == "selectedDates" || name == "availableDates") Q_EMIT daysChanged();
    if (name == "selectedStations" || name == "availableStations") Q_EMIT stationsChanged();
    // The value is read when the queued call runs, not now, so quick changes in a row report the
    // latest state. Qt drops the call if the model is destroyed first.
    if (name == "isLoading") {
        // Told once the page's rows are in, so that the view measures the new list.
        QMetaObject::invokeMethod(
            this,
            [this] {
                loading_ = model_->isLoading();
                Q_EMIT loadingChanged();
            },
            Qt::QueuedConnection);
    }
    // The two states depend on several properties of the view model, so they are worked out after
    // every change and compared with what was last told; a signal goes out only when one flips.
    const bool empty = showsEmptyState();
    if (empty != showsEmptyState_) {
        showsEmptyState_ = empty;
        Q_EMIT showsEmptyStateChanged();
    }
    const bool error = showsError();
    if (error != showsError_) {
        showsError_ = error;
        Q_EMIT showsErrorChanged();
    }
}

// Builds the list the view should have, without touching rows_. Each row's values are indexed by
// role minus KindRole, so index 0 is the kind, and data relies on every row having the full number
// of them.
std::vector<HistoryListModel::Row> HistoryListModel::buildRows() const {
    std::vector<Row> rows;
    const auto calendar = text::Calendar::current();
    const auto roles = static_cast<std::size_t>(RoleEnd - KindRole);
    for (const auto& [title, sectionRows] : model_->rowSections()) {
        Row header;
        // The prefix keeps a header's key from ever equalling a song's, which is a plain number.
        header.key = QStringLiteral("day:") + toQString(title);
        // Headers have a value of the right type for every role, so a delegate that reads a song's
        // role on a header gets an empty text, an empty list or false.
        header.values.assign(roles, QVariant(QString()));
        header.values[MarksRole - KindRole] = QStringList();
        header.values[HasArtworkRole - KindRole] = false;
        header.values[0] = QStringLiteral("header");
        header.values[KeyRole - KindRole] = header.key;
        header.values[TitleRole - KindRole] = toQString(title);
        rows.push_back(std::move(header));
        for (const auto& r : sectionRows) {
            Row row;
            row.key = QString::number(r.entry.id.rawValue);
            // Borrowed from the view model's sections and good only until they are rebuilt.
            row.entry = &r.entry;
            row.values.assign(roles, QVariant());
            row.values[0] = QStringLiteral("song");
            row.values[KeyRole - KindRole] = row.key;
            row.values[TitleRole - KindRole] = toQString(r.entry.title);
            row.values[ArtistRole - KindRole] = toQString(r.entry.artist);
            row.values[StationRole - KindRole] = toQString(r.entry.stationName);
            row.values[TimeRole - KindRole] = toQString(calendar.shortTimeString(r.entry.timestamp));
            QStringList marks;
            for (const auto& m : historyview::stationLineMarks(r)) marks.push_back(toQString(m));
            row.values[MarksRole - KindRole] = marks;
            // A link kept for the row's stack is passed beside the entry, and artworkButtonState
            // settles which links the row offers.
            const auto stack = model_->stackShazamURL().find(r.entry.id);
            const auto art = historyview::artworkButtonState(
                r.entry, stack == model_->stackShazamURL().end() ? std::nullopt : std::optional(stack->second));
            row.values[HasArtworkRole - KindRole] = art.hasArtwork;
            row.values[ArtworkURLRole - KindRole] = optionalText(art.fullArtworkURL);
            row.values[AppleMusicURLRole - KindRole] = optionalText(art.appleMusicURL);
            row.values[ShazamURLRole - KindRole] = optionalText(art.shazamURL);
            // Filled in by syncRows, once the rows are in place.
            row.values[ThumbnailRole - KindRole] = QString();
            // Full pictures are kept by key outside the rows, so one already loaded survives a
            // rebuild.
            const auto full = fullImages_.find(row.key);
            row.values[FullImageRole - KindRole] = full == fullImages_.end() ? QString() : full->second;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// Brings rows_ to the new list in a fixed order: repoint the entries, remove what left, then
// insert and update from the top, and last decode thumbnails. Each begin and end pair must enclose
// exactly its own change to rows_, as the view may read the model from within the signals.
void HistoryListModel::syncRows() {
    std::vector<Row> next = buildRows();
    // The view model's rows were just rebuilt and the old entries are gone: each
    // row points at its new entry (or none, when it leaves) before any signal
    // below lets the view ask for one.
    std::map<QString, const SongHistoryEntry*> fresh;
    for (const auto& r : next) fresh.emplace(r.key, r.entry);
    for (auto& r : rows_) {
        const auto found = fresh.find(r.key);
        r.entry = found != fresh.end() ? found->second : nullptr;
    }
    // Rows keep their places: a new song or a new page is inserted, a hidden
    // one removed, the rest changed in place.
    std::set<QString> nextKeys, oldKeys;
    for (const auto& r : next) nextKeys.insert(r.key);
    for (const auto& r : rows_) oldKeys.insert(r.key);
    // From the end backwards, so a removal does not shift the rows still to be checked.
    for (int i = static_cast<int>(rows_.size()) - 1; i >= 0; --i) {
        if (nextKeys.contains(rows_[static_cast<std::size_t>(i)].key)) continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
    // Walks both lists together. Old A, B, C and new X, A, B: C has been removed, X goes in at 0,
    // then A and B match at 1 and 2. Old A, B and new B, A: B is known but not at 0, so the model
    // is reset.
    std::size_t i = 0;
    for (auto& row : next) {
        if (i < rows_.size() && rows_[i].key == row.key) {
            // Equal values send no signal, which spares the view from redrawing rows that did not
            // change.
            if (rows_[i].values != row.values) {
                rows_[i].values = row.values;
                Q_EMIT dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
            }
            // Set even when the values are equal, because the entry is not part of them.
            rows_[i].entry = row.entry;
        } else if (!oldKeys.contains(row.key)) {
            beginInsertRows({}, static_cast<int>(i), static_cast<int>(i));
            // Copied and not moved, as a later row may still need the whole of next for a reset.
            rows_.insert(rows_.begin() + static_cast<long>(i), row);
            endInsertRows();
        } else {
            // A row moved (a stack gained a newer head): take the new order whole.
            beginResetModel();
            rows_ = std::move(next);
            endResetModel();
            break;
        }
        ++i;
    }
    // Thumbnails: small stored JPEGs, decoded within limits into the rows' slots.
    image::DecodeLimits limits;
    limits.maxSide = 512;
    limits.maxPixels = 512 * 512;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        auto& row = rows_[r];
        // Headers, entries without a stored picture and rows that have their address already are
        // passed over.
        if (!row.entry || !row.entry->thumbnail || !row.values[ThumbnailRole - KindRole].toString().isEmpty()) continue;
        const auto decoded = image::Image::decode(*row.entry->thumbnail, limits);
        if (!decoded) continue;
        const QString slot = QStringLiteral("history-") + row.key;
        ArtworkImages::shared().set(slot, decoded->qimage());
        row.values[ThumbnailRole - KindRole] = QStringLiteral("image://artwork/") + slot + QStringLiteral("?1");
        Q_EMIT dataChanged(index(static_cast<int>(r)), index(static_cast<int>(r)), {ThumbnailRole});
    }
    // Swipe state is kept only for entries still in the list; the rest is let go.
    std::set<Uuid> shown;
    for (const auto& row : rows_) {
        if (row.entry) shown.insert(swipeID(*row.entry));
    }
    swipe_.keepOnly(shown);
    // Sent after every sync, also when the number of rows stayed the same.
    Q_EMIT countChanged();
    // A new query's rows start at the top, not at the old offset among them.
    if (std::exchange(shownQuery_, model_->query()) != model_->query()) Q_EMIT restarted();
}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: Qt asks for the children of a row with a valid parent, and there are none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    // Qt also asks for its built-in roles; outside this range the subtraction below would point
    // past the row's values.
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()) || role < KindRole || role >= RoleEnd) {
        return {};
    }
    return rows_[static_cast<std::size_t>(index.row())].values[static_cast<std::size_t>(role - KindRole)];
}

// The names delegates bind to. A new role needs an entry here as well as a value in both kinds of
// row in buildRows.
QHash<int, QByteArray> HistoryListModel::roleNames() const {
    return {{KindRole, "kind"},       {KeyRole, "key"},           {TitleRole, "title"},
            {ArtistRole, "artist"},   {StationRole, "station"},   {TimeRole, "time"},
            {MarksRole, "marks"},     {ThumbnailRole, "thumbnail"}, {HasArtworkRole, "hasArtwork"},
            {ArtworkURLRole, "artworkURL"}, {AppleMusicURLRole, "appleMusicURL"}, {ShazamURLRole, "shazamURL"},
            {FullImageRole, "fullImage"}};
}

QString HistoryListModel::searchText() const { return toQString(model_->searchText()); }

void HistoryListModel::setSearchText(const QString& text) {
    const std::string value = text.toStdString();
    // A text field that writes back the value it was just given starts no new search.
    if (value == model_->searchText()) return;
    model_->setSearchText(value);
    model_->scheduleSearch();
}

// showsError asks the same face function with the same arguments, so the empty state and the error
// are not shown together.
bool HistoryListModel::showsEmptyState() const {
    return historyview::face(model_->hasLoadedOnce(), model_->entries().empty(), model_->isLoading(),
                             model_->isFiltering(), model_->loadFailed()) == historyview::Face::empty;
}

bool HistoryListModel::canLoadMore() const { return model_->canLoadMore(); }
bool HistoryListModel::showsError() const {
    return historyview::face(model_->hasLoadedOnce(), model_->entries().empty(), model_->isLoading(),
                             model_->isFiltering(), model_->loadFailed()) == historyview::Face::unavailable;
}
bool HistoryListModel::dayFilterActive() const { return !model_->selectedDates().empty(); }
bool HistoryListModel::stationFilterActive() const { return !model_->selectedStations().empty(); }
QString HistoryListModel::dayFilterSymbol() const { return toQString(historyview::dayFilterSymbol(dayFilterActive())); }
QString HistoryListModel::stationFilterSymbol() const {
    return toQString(historyview::stationFilterSymbol(stationFilterActive()));
}

// The order is that of availableDates, as toggleDay takes an index into it; stations and
// toggleStation pair up in the same way.
QVariantList HistoryListModel::days() const {
    QVariantList out;
    for (const auto day : model_->availableDates()) {
        out.push_back(QVariantMap{{QStringLiteral("title"), toQString(model_->sectionTitle(day))},
                                  {QStringLiteral("checked"), model_->selectedDates().contains(day)}});
    }
    return out;
}

QVariantList HistoryListModel::stations() const {
    QVariantList out;
    for (const auto& name : model_->availableStations()) {
        out.push_back(QVariantMap{{QStringLiteral("title"), toQString(name)},
                                  {QStringLiteral("checked"), model_->selectedStations().contains(name)}});
    }
    return out;
}

int HistoryListModel::dayPopoverHeight() const {
    return historyview::popoverHeight(static_cast<int>(model_->availableDates().size()));
}

int HistoryListModel::stationPopoverHeight() const {
    return historyview::popoverHeight(static_cast<int>(model_->availableStations().size()));
}

void HistoryListModel::appeared() {
    // The container is handed over on the first appearance only, while each later one just loads
    // again.
    if (!model_->container()) model_->setContainer(services_.container);
    model_->reload();
}

void HistoryListModel::loadMore() { model_->loadMore(); }

// Null for an index out of range, for a header and for a row whose entry has left. The pointer
// must not be kept past the next rebuild of the rows.
const SongHistoryEntry* HistoryListModel::entryAt(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    return rows_[static_cast<std::size_t>(row)].entry;
}

void HistoryListModel::openRow(int row) {
    const auto* entry = entryAt(row);
    if (!entry) return;
    if (const auto url = model_->listenURL(*entry)) openLink(toQString(*url));
}

// Both a tapped row and the menu's link end here, so the check below covers the two of them.
void HistoryListModel::openLink(const QString& url) {
    const std::string text = url.toStdString();
    // Stored links come from lookups and recognition: only web links leave.
    if (!historyview::isOpenableLink(text) || !services_.openLink) return;
    services_.openLink(text);
}

void HistoryListModel::loadFullArtwork(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.size()) || !services_.imageCache) return;
    const Row& r = rows_[static_cast<std::size_t>(row)];
    const std::string url = r.values[ArtworkURLRole - KindRole].toString().toStdString();
    // A picture already loaded or still on its way is not asked for again; headers stop here too,
    // having no entry.
    if (!r.entry || url.empty() || fullImages_.contains(r.key) || fullLoads_.contains(r.key)) return;
    // Marked before the task starts, because fullArtworkLoaded removes the mark and could
    // otherwise run ahead of it.
    fullLoads_.insert(r.key);
    loadFullArtworkTask(self_, services_.imageCache, r.key, url,
                        [](HistoryListModel& model, const QString& key, const QImage& image) {
                            model.fullArtworkLoaded(key, image);
                        });
}

// Finds its row by key, since rows may have moved during the download.
void HistoryListModel::fullArtworkLoaded(const QString& key, const QImage& image) {
    fullLoads_.erase(key);
    // Nothing usable: the popover keeps the thumbnail and the next opening tries again.
    if (image.isNull()) return;
    const QString slot = QStringLiteral("history-full-") + key;
    ArtworkImages::shared().set(slot, image);
    const QString source = QStringLiteral("image://artwork/") + slot + QStringLiteral("?1");
    // Remembered even if the row is gone by now, so buildRows can give it back should the row
    // return.
    fullImages_[key] = source;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        if (rows_[r].key != key) continue;
        rows_[r].values[FullImageRole - KindRole] = source;
        Q_EMIT dataChanged(index(static_cast<int>(r)), index(static_cast<int>(r)), {FullImageRole});
    }
}

void HistoryListModel::deleteRow(int row) {
    const auto* entry = entryAt(row);
    if (!entry) return;
    // Deleting can rebuild the rows and free the entry the pointer refers to, so the view model is
    // given a copy.
    const SongHistoryEntry copy = *entry;
    model_->deleteEntry(copy);
}

void HistoryListModel::openRowMenu(int row, int x, int top, int bottom) {
    const auto* entry = entryAt(row);
    if (!entry || !services_.showMenu) return;
    // Run from the menu, later: by the entry, as the rows may have moved by then.
    ui::MenuTree menu;
    // An entry without a link gets a menu of Delete alone, with no separator above it.
    if (const auto url = model_->listenURL(*entry)) {
        menu.push_back(ui::MenuNode::item(historyview::songServiceName(*url), [self = QPointer<HistoryListModel>(this), link = *url] {
            if (self) self->openLink(toQString(link));
        }));
        menu.push_back(ui::MenuNode::separator());
    }
    // Holds a copy of the entry and a weak reference: choosing Delete after the view model has
    // gone does nothing.
    ui::MenuNode remove = ui::MenuNode::item("Delete", [weak = std::weak_ptr<HistoryViewModel>(model_), entry = *entry] {
        if (auto model = weak.lock()) model->deleteEntry(entry);
    });
    remove.destructive = true;
    menu.push_back(std::move(remove));
    services_.showMenu(menu, x, top, bottom);
}

QObject* HistoryListModel::swipeRow(int row) {
    const auto* entry = entryAt(row);
    if (!entry) return nullptr;
    // The swipe state is looked up by the entry and not by row number, so it stays with its song
    // when rows are inserted above. Headers have none.
    return swipe_.row(swipeID(*entry), [this, entry = *entry] {
        SwipeAction del;
        del.title = "Delete";
        del.systemImage = "trash";
        del.tint = "red";
        del.isDestructive = true;
        // Runs a spring later: the view model may be gone with its view by then.
        del.handler = [weak = std::weak_ptr<HistoryViewModel>(model_), entry] {
            if (auto model = weak.lock()) model->deleteEntry(entry);
        };
        return SwipeRows::Actions{{}, {del}};
    });
}

QVariantMap HistoryListModel::listenLink(int row) const {
    // All three keys are present in every answer, so the view can read them without checking; an
    // empty url means there is no link.
    QVariantMap link{{QStringLiteral("url"), QString()}, {QStringLiteral("label"), QString()},
                     {QStringLiteral("spotify"), false}};
    if (row < 0 || row >= static_cast<int>(rows_.size()) || !rows_[static_cast<std::size_t>(row)].entry) return link;
    // Taken from the row's values and not from the entry, so it is the link artworkButtonState
    // chose.
    const std::string appleMusic =
        rows_[static_cast<std::size_t>(row)].values[AppleMusicURLRole - KindRole].toString().toStdString();
    auto& settings = services_.settings ? *services_.settings : foundation::SettingsStore::standard();
    // The History has no Spotify link of its own: Apple Music leads whatever the preference.
    const auto listen = primaryServiceLink(settings.string("preferredSongService").value_or("appleMusic"),
                                           appleMusic.empty() ? std::nullopt : std::optional(appleMusic), std::nullopt,
                                           services_.spotifyInstalled);
    if (!listen || !historyview::isOpenableLink(listen->url)) return link;
    link[QStringLiteral("url")] = toQString(listen->url);
    link[QStringLiteral("label")] = toQString(listen->label);
    link[QStringLiteral("spotify")] = listen->spotify;
    return link;
}

// Empty when the row has no entry or the entry no link.
QString HistoryListModel::listenTitle(int row) const {
    const auto* entry = entryAt(row);
    if (!entry) return {};
    const auto url = model_->listenURL(*entry);
    return url ? toQString(historyview::songServiceName(*url)) : QString();
}

void HistoryListModel::toggleDay(int index) {
    const auto& days = model_->availableDates();
    // The index comes from a list the view drew earlier, and the days on offer may have become
    // fewer since.
    if (index < 0 || index >= static_cast<int>(days.size())) return;
    model_->toggleDate(days[static_cast<std::size_t>(index)]);
}

void HistoryListModel::toggleStation(int index) {
    const auto& names = model_->availableStations();
    if (index < 0 || index >= static_cast<int>(names.size())) return;
    model_->toggleStation(names[static_cast<std::size_t>(index)]);
}

void HistoryListModel::clearDays() {
    // No query is started here: onChanged does that when the view model reports the changed
    // selection, as it does for clearStations.
    model_->setSelectedDates({});
}

void HistoryListModel::clearStations() {
    model_->setSelectedStations({});
}

}  // namespace tavelo
