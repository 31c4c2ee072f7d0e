#pragma once
// The History tab for QML: one row per day header and per (stacked) song over
// a HistoryViewModel of its own, with the tab's scalars as properties. A song
// recorded while the tab is open, and a further page, arrive as rows inserted
// at their places, never as a reset, so the list keeps its scroll position.

#include "Tavelo/history/HistoryViewModel.h"
#include "Tavelo/ui/views/SwipeRowAdapter.h"

#include "Platform/runtime/NotificationCenter.h"
#include "Platform/runtime/Signal.h"
#include "Platform/ui/MenuTree.h"

#include <QAbstractListModel>
#include <QImage>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tavelo {

class ImageCache;

class HistoryListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool showsEmptyState READ showsEmptyState NOTIFY showsEmptyStateChanged)
    Q_PROPERTY(bool canLoadMore READ canLoadMore NOTIFY canLoadMoreChanged)
    // A page is on its way; the change is told after that page's rows are in.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // The store could not be read: the tab says so instead of showing a list.
    Q_PROPERTY(bool showsError READ showsError NOTIFY showsErrorChanged)
    Q_PROPERTY(bool dayFilterActive READ dayFilterActive NOTIFY daysChanged)
    Q_PROPERTY(bool stationFilterActive READ stationFilterActive NOTIFY stationsChanged)
    Q_PROPERTY(QString dayFilterSymbol READ dayFilterSymbol NOTIFY daysChanged)
    Q_PROPERTY(QString stationFilterSymbol READ stationFilterSymbol NOTIFY stationsChanged)
    Q_PROPERTY(QVariantList days READ days NOTIFY daysChanged)
    Q_PROPERTY(QVariantList stations READ stations NOTIFY stationsChanged)
    Q_PROPERTY(int dayPopoverHeight READ dayPopoverHeight NOTIFY daysChanged)
    Q_PROPERTY(int stationPopoverHeight READ stationPopoverHeight NOTIFY stationsChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,  // "header" or "song"
        KeyRole,
        TitleRole,
        ArtistRole,
        StationRole,
        TimeRole,
        MarksRole,
        ThumbnailRole,
        HasArtworkRole,
        ArtworkURLRole,
        AppleMusicURLRole,
        ShazamURLRole,
        FullImageRole,  // the full-size artwork once loaded, else ""
        RoleEnd
    };

    struct Services {
        std::shared_ptr<SongHistoryContainer> container;
        foundation::SettingsStore* settings = nullptr;  // the standard settings when none
        std::function<bool()> spotifyInstalled;
        HistoryViewModel::SpotifySearch spotifySearchURL;
        std::function<void(const std::string&)> openLink;  // only web links reach it
        rt::NotificationCenter* center = nullptr;          // the shared centre when none
        std::shared_ptr<ImageCache> imageCache;            // the full-size artwork; none: thumbnails only
        // Pops the desktop's menu up at x, below the band top…bottom (at x, top when bottom < top).
        std::function<void(const ui::MenuTree&, int x, int top, int bottom)> showMenu;
    };

    explicit HistoryListModel(Services services, QObject* parent = nullptr);
    ~HistoryListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(rows_.size()); }
    QString searchText() const;
    void setSearchText(const QString& text);
    bool showsEmptyState() const;
    bool canLoadMore() const;
    bool loading() const { return loading_; }
    bool showsError() const;
    bool dayFilterActive() const;
    bool stationFilterActive() const;
    QString dayFilterSymbol() const;
    QString stationFilterSymbol() const;
    QVariantList days() const;
    QVariantList stations() const;
    int dayPopoverHeight() const;
    int stationPopoverHeight() const;

    HistoryViewModel& viewModel() { return *model_; }

    // The tab appeared: the store's container on the first time, then a reload.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void loadMore();
    // A tap on a song row: its listen link, when it has one.
    Q_INVOKABLE void openRow(int row);
    Q_INVOKABLE void openLink(const QString& url);
    // The row's artwork popover opened: its full-size artwork through the image
    // cache, decoded off the main thread, once for the life of this view.
    Q_INVOKABLE void loadFullArtwork(int row);
    Q_INVOKABLE void deleteRow(int row);
    // The song row's menu: its listen link, when it has one, and "Delete".
    Q_INVOKABLE void openRowMenu(int row, int x, int top, int bottom);
    // A song row's swipe adapter: "Delete" on the right (hides the entry); none for a day header.
    Q_INVOKABLE QObject* swipeRow(int row);
    // The artwork popover's "Listen on" button: {url, label, spotify}; url "" without one.
    Q_INVOKABLE QVariantMap listenLink(int row) const;
    // The service of the row's listen link ("Apple Music", …), "" without one.
    Q_INVOKABLE QString listenTitle(int row) const;
    // A song's row, not a day's header: the keyboard's current row steps over headers.
    Q_INVOKABLE bool isSong(int row) const { return entryAt(row) != nullptr; }
    Q_INVOKABLE void toggleDay(int index);
    Q_INVOKABLE void toggleStation(int index);
    Q_INVOKABLE void clearDays();
    Q_INVOKABLE void clearStations();

Q_SIGNALS:
    // The pages start over (a refresh, a new day, station or search): the list
    // goes back to its top, also once the new query's first rows are in.
    void restarted();
    void countChanged();
    void searchTextChanged();
    void showsEmptyStateChanged();
    void canLoadMoreChanged();
    void loadingChanged();
    void showsErrorChanged();
    void daysChanged();
    void stationsChanged();

private:
    struct Row {
        QString key;
        std::vector<QVariant> values;  // by role, from KindRole
        const SongHistoryEntry* entry = nullptr;
    };
    std::vector<Row> buildRows() const;
    void syncRows();
    void onChanged(std::string_view name);
    const SongHistoryEntry* entryAt(int row) const;
    void fullArtworkLoaded(const QString& key, const QImage& image);

    Services services_;
    std::shared_ptr<HistoryViewModel> model_;
    std::vector<Row> rows_;
    SwipeRows swipe_{this};
    bool showsEmptyState_ = false;
    bool showsError_ = false;
    bool loading_ = false;
    std::uint64_t shownQuery_ = 0;  // the view model's query whose rows are shown
    std::map<QString, QString> fullImages_;  // row key → image source
    std::set<QString> fullLoads_;            // row keys whose artwork is on its way
    // Cleared with the model: a load that ends later finds no model.
    std::shared_ptr<HistoryListModel*> self_ = std::make_shared<HistoryListModel*>(this);
    rt::Connection changed_;
    rt::ObserverToken updatedObserver_;
    rt::ObserverToken refreshObserver_;
};

}  // namespace tavelo
