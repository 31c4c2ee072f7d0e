#pragma once
// The Catalog tab for QML: one row per listed station over the panel's one
// CatalogViewModel, the tab's face and results area as properties. A further
// page arrives as rows appended, never as a reset.

#include "Tavelo/catalog/CatalogViewModel.h"
#include "Tavelo/model/PlaybackCommand.h"
#include "Tavelo/ui/views/SwipeRowAdapter.h"

#include "Platform/ui/MenuTree.h"

#include "Platform/runtime/Signal.h"

#include <QAbstractListModel>
#include <QVariant>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavelo {

class FavoritesViewModel;
class ImageCache;
class PlayerViewModel;
class RowLogos;
namespace foundation {
class SettingsStore;
}
class CountryPickerModel;
class TagShelfModel;

class CatalogListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString face READ face NOTIFY stateChanged)
    // Why no catalog can be had: "" (one can, or is on its way), "noSource" or "downloadFailed".
    Q_PROPERTY(QString catalogUnavailable READ catalogUnavailable NOTIFY stateChanged)
    Q_PROPERTY(QString resultsArea READ resultsArea NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(QString flag READ flag NOTIFY stateChanged)
    Q_PROPERTY(bool isLoadingMore READ isLoadingMore NOTIFY stateChanged)
    Q_PROPERTY(QObject* picker READ picker CONSTANT)
    Q_PROPERTY(QObject* prompt READ prompt CONSTANT)
    Q_PROPERTY(QObject* shelf READ shelf CONSTANT)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        SubtitleRole,
        RowOpacityRole,
        HasStreamRole,
        IsFavoriteRole,
        ArtworkRole,
        // The shared station row's look for a list without a now-playing line.
        RowHeightRole,
        ArtworkSizeRole,
        ArtworkRadiusRole,
        Title3Role,
        AccentTitleRole,
        RoleEnd
    };

    struct Services {
        std::shared_ptr<CatalogViewModel> catalog;
        std::shared_ptr<FavoritesViewModel> favorites;
        std::shared_ptr<PlayerViewModel> player;  // the current station's accent title
        std::function<void(const PlaybackCommand&)> execute;
        std::function<void(const std::string&)> openReport;  // closes the panel, then opens the mail link
        std::string feedbackAddress;
        std::function<bool()> catalogFileExists;
        // Pops a menu up under a row (x, and the row's top and bottom, in screen coordinates).
        std::function<void(const ui::MenuTree&, int x, int top, int bottom)> showMenu;
        foundation::SettingsStore* settings = nullptr;  // the picker's "catalogSearchable"
        std::shared_ptr<ImageCache> imageCache;         // no logos without one
    };

    explicit CatalogListModel(Services services, QObject* parent = nullptr);
    ~CatalogListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(rows_.size()); }
    QString searchText() const;
    void setSearchText(const QString& text);
    QString face() const;
    QString catalogUnavailable() const;
    QString resultsArea() const;
    QString errorMessage() const;
    QString flag() const;
    bool isLoadingMore() const;
    QObject* picker() const;
    QObject* prompt() const;
    QObject* shelf() const;

    Q_INVOKABLE void appeared();
    // A row came into sight: one of the last five asks for the next page.
    Q_INVOKABLE void rowShown(int row);
    Q_INVOKABLE void play(int row);
    Q_INVOKABLE void toggleFavorite(int row);
    Q_INVOKABLE void report(int row);
    // The row's menu: the favorite toggle and the stream report.
    Q_INVOKABLE void openRowMenu(int row, int x, int top, int bottom);
    // The row's swipe adapter: "Report" revealed at its trailing edge.
    Q_INVOKABLE QObject* swipeRow(int row);

Q_SIGNALS:
    void countChanged();
    void searchTextChanged();
    void stateChanged();

private:
    void syncRows();
    std::vector<QVariant> rowValues(const Station& station);
    // Runs `action` on the row that now lists the station `id`, if any still does.
    std::function<void()> onStation(const std::string& id, void (CatalogListModel::*action)(int));

    Services services_;
    std::vector<std::pair<std::string, std::vector<QVariant>>> rows_;  // by station id
    rt::Connection changed_;
    rt::Connection favoritesChanged_;
    rt::Connection playerChanged_;
    rt::Connection unavailableChanged_;
    std::unique_ptr<CountryPickerModel> picker_;
    std::unique_ptr<CountryPickerModel> prompt_;
    std::unique_ptr<TagShelfModel> shelf_;
    SwipeRows swipe_;
    std::unique_ptr<RowLogos> logos_;
};

}  // namespace tavelo
