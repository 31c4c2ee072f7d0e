#pragma once
// The station editor for QML: one object for the panel's lifetime, over a fresh
// EditFavoriteSheetModel each time the panel opens its editor. Fields are
// properties; the stream rows are a list model.

#include "Platform/runtime/Signal.h"
#include "Tavelo/model/Station.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavelo {

class EditFavoriteSheetModel;
class ImageCache;
class LogoPreviewModel;
class FavoritesViewModel;
class PlayerViewModel;

// The editor's URL rows: the text, the row's label, whether it offers remove,
// and the details line of the stored stream the URL stands for (empty when none).
class EditorStreamRows final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { UrlRole = Qt::UserRole + 1, LabelRole, RemovableRole, DetailsRole };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Follows the model: a reset only when the number of rows changes, so a
    // field being typed in keeps its focus; nothing when what the rows show is
    // unchanged; only `edited` when that row's text alone changed.
    void follow(const EditFavoriteSheetModel* model, std::optional<int> edited = std::nullopt);

private:
    const EditFavoriteSheetModel* model_ = nullptr;
    int count_ = 0;
    std::uint64_t revision_ = 0;
};

class EditFavoriteSheet final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool open READ open NOTIFY changed)
    // Set by the view while it is on screen: a closed editor's fields stay as
    // they were while its view moves out, and go once it is gone.
    Q_PROPERTY(bool viewShown READ viewShown WRITE setViewShown NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    // Said below the name field while the name in it was cut to the editor's bound.
    Q_PROPERTY(QString nameNotice READ nameNotice NOTIFY changed)
    Q_PROPERTY(QString faviconURL READ faviconURL WRITE setFaviconURL NOTIFY changed)
    Q_PROPERTY(QString logoNotice READ logoNotice NOTIFY changed)
    Q_PROPERTY(bool isCatalog READ isCatalog NOTIFY changed)
    // A catalog station's block: its stored name and the details line of the
    // stream shown as chosen (userSource, detailText, redirected, warning;
    // empty when it has none).
    Q_PROPERTY(QString catalogName READ catalogName NOTIFY changed)
    Q_PROPERTY(QVariantMap catalogDetails READ catalogDetails NOTIFY changed)
    Q_PROPERTY(double volumePercent READ volumePercent WRITE setVolumePercent NOTIFY changed)
    Q_PROPERTY(QString volumeText READ volumeText NOTIFY changed)
    Q_PROPERTY(double bufferSeconds READ bufferSeconds WRITE setBufferSeconds NOTIFY changed)
    Q_PROPERTY(QString bufferText READ bufferText NOTIFY changed)
    Q_PROPERTY(double warmupAttempts READ warmupAttempts WRITE setWarmupAttempts NOTIFY changed)
    Q_PROPERTY(QString attemptsText READ attemptsText NOTIFY changed)
    Q_PROPERTY(double warmupDelay READ warmupDelay WRITE setWarmupDelay NOTIFY changed)
    Q_PROPERTY(QString delayText READ delayText NOTIFY changed)
    Q_PROPERTY(double warmupCooldown READ warmupCooldown WRITE setWarmupCooldown NOTIFY changed)
    Q_PROPERTY(QString cooldownText READ cooldownText NOTIFY changed)
    Q_PROPERTY(bool showsWarmupDetails READ showsWarmupDetails NOTIFY changed)
    Q_PROPERTY(bool excludeFromHistory READ excludeFromHistory WRITE setExcludeFromHistory NOTIFY changed)
    Q_PROPERTY(bool autoShazam READ autoShazam WRITE setAutoShazam NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QAbstractListModel* streams READ streams CONSTANT)
    // The logo field's preview: an image source, empty while the placeholder shows.
    Q_PROPERTY(QString logoSource READ logoSource NOTIFY changed)

public:
    struct Services {
        std::shared_ptr<FavoritesViewModel> favorites;
        std::shared_ptr<PlayerViewModel> player;
        std::shared_ptr<ImageCache> imageCache;
    };
    // The frame that shows the editor: the station it edits (none while closed)
    // and the way back.
    struct Frame {
        std::function<const std::optional<Station>&()> editing;
        std::function<bool()> editingIsNew;
        std::function<void()> close;
        std::function<void(bool)> setFormEmpty;
        rt::Signal<>* changed = nullptr;  // the frame's editing state changed
    };
    EditFavoriteSheet(Services services, Frame frame, QObject* parent = nullptr);
    ~EditFavoriteSheet() override;

    bool open() const { return model_ != nullptr && !closing_; }
    bool viewShown() const { return viewShown_; }
    void setViewShown(bool shown);
    QString title() const;
    QString name() const;
    QString nameNotice() const;
    QString faviconURL() const;
    QString logoNotice() const;
    bool isCatalog() const;
    QString catalogName() const;
    QVariantMap catalogDetails() const;
    double volumePercent() const;
    QString volumeText() const;
    double bufferSeconds() const;
    QString bufferText() const;
    double warmupAttempts() const;
    QString attemptsText() const;
    double warmupDelay() const;
    QString delayText() const;
    double warmupCooldown() const;
    QString cooldownText() const;
    bool showsWarmupDetails() const;
    bool excludeFromHistory() const;
    bool autoShazam() const;
    bool canSave() const;
    QString errorText() const;
    QAbstractListModel* streams() { return &rows_; }
    QString logoSource() const;

    void setName(const QString& value);
    void setFaviconURL(const QString& value);
    void setVolumePercent(double value);
    void setBufferSeconds(double value);
    void setWarmupAttempts(double value);
    void setWarmupDelay(double value);
    void setWarmupCooldown(double value);
    void setExcludeFromHistory(bool value);
    void setAutoShazam(bool value);

    Q_INVOKABLE void setStreamURL(int row, const QString& url);
    Q_INVOKABLE void addStreamURL();
    Q_INVOKABLE void removeStreamURL(int row);
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void changed();

private:
    void followPanel();
    void modelChanged();
    // Drops a closed editor's model on a later turn (it may be the one closing)
    // once no view shows it.
    void releaseLater();
    void release();

    Services services_;
    Frame frame_;
    std::unique_ptr<EditFavoriteSheetModel> model_;
    std::shared_ptr<LogoPreviewModel> logo_;
    EditorStreamRows rows_;
    std::vector<rt::Connection> connections_;
    std::vector<rt::Connection> modelConnections_;
    // The row whose text is being set, while it is.
    std::optional<int> editedRow_;
    bool closing_ = false;
    bool viewShown_ = false;
};

}  // namespace tavelo
