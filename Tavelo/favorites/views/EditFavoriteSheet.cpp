/*
 * Connects the station editor to QML: followPanel creates an EditFavoriteSheetModel when the frame
 * starts editing, and the getters and setters pass values between the two. A change signal from
 * the model runs modelChanged, which updates the stream rows, the logo preview and then the
 * properties. Closing has two stages: closing_ turns off edits while the getters still show the
 * old values, then release drops the model, normally on a later event loop turn once the view is
 * gone.
 */
#include "Tavelo/favorites/views/EditFavoriteSheet.h"

#include "Tavelo/favorites/EditFavoriteSheetModel.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/favorites/LogoPreviewModel.h"
#include "Tavelo/ui/views/ArtworkImages.h"
#include "Tavelo/playback/PlayerViewModel.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tavelo {

namespace {
// For the model's own wording, looked up in this context; names and URLs go through text instead
// and stay untranslated.
QString translated(const std::string& key) { return QCoreApplication::translate("EditFavoriteSheet", key.c_str()); }
QString text(const std::string& value) { return QString::fromStdString(value); }

QVariantMap detailsOf(const std::optional<FavoriteStationStream>& stream) {
    if (!stream) return {};
    const StreamDetailsLine line = streamDetailsLine(*stream);
    return {{QStringLiteral("userSource"), line.userSource},
            {QStringLiteral("detailText"), text(line.detailText)},
            {QStringLiteral("redirected"), line.redirected},
            {QStringLiteral("warning"), line.warning}};
}
}  // namespace

int EditorStreamRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

QVariant EditorStreamRows::data(const QModelIndex& index, int role) const {
    if (!model_ || !index.isValid() || index.row() >= count_) return {};
    const auto row = static_cast<std::size_t>(index.row());
    switch (role) {
        case UrlRole: return text(model_->streamURLs()[row]);
        case LabelRole: return translated(model_->rowLabel(row));
        case RemovableRole: return model_->removeOffered();
        case DetailsRole: return detailsOf(model_->matchingStream(row));
        default: return {};
    }
}

QHash<int, QByteArray> EditorStreamRows::roleNames() const {
    return {{UrlRole, "url"}, {LabelRole, "label"}, {RemovableRole, "removable"}, {DetailsRole, "details"}};
}

// A new model or row count resets the list. Otherwise the revision decides: the same one emits
// nothing, a different one emits dataChanged. The model is kept as a raw pointer, so the owner
// must call follow(nullptr) before destroying it.
void EditorStreamRows::follow(const EditFavoriteSheetModel* model, std::optional<int> edited) {
    const int count = model ? static_cast<int>(model->streamURLs().size()) : 0;
    const std::uint64_t revision = model ? model->rowsRevision() : 0;
    if (model != model_ || count != count_) {
        beginResetModel();
        model_ = model;
        count_ = count;
        revision_ = revision;
        endResetModel();
        return;
    }
    if (revision == revision_ || count_ == 0) return;
    // In place, so a field being typed in keeps its focus (its own text comes back unchanged).
    if (edited && *edited >= 0 && *edited < count_ && revision == revision_ + 1) {
        // Only a single step in the revision shows that this edit is all that changed: from 7 to 8
        // with edited 2, row 2 alone is announced, but from 7 to 9 every row is.
        Q_EMIT dataChanged(index(*edited), index(*edited), {UrlRole, DetailsRole});
    } else {
        Q_EMIT dataChanged(index(0), index(count_ - 1), {UrlRole, LabelRole, RemovableRole, DetailsRole});
    }
    revision_ = revision;
}

EditFavoriteSheet::EditFavoriteSheet(Services services, Frame frame, QObject* parent)
    : QObject(parent), services_(std::move(services)), frame_(std::move(frame)) {
    if (frame_.changed) connections_.push_back(frame_.changed->connect([this] { followPanel(); }));
    followPanel();
}

// The preview and the model's signal hold callbacks that capture this, and rows_ holds the model's
// raw pointer, so all three are let go while the members still exist.
EditFavoriteSheet::~EditFavoriteSheet() {
    logo_.reset();
    modelConnections_.clear();
    rows_.follow(nullptr);
}

void EditFavoriteSheet::followPanel() {
    const auto& editing = frame_.editing();
    if (editing && (!model_ || closing_)) {
        // Reopened before the old editor was released, so it is cleared now. A release still
        // queued then finds closing_ false and leaves the new model alone.
        if (closing_) release();
        EditFavoriteSheetModel::Dependencies deps;
        deps.favorites = services_.favorites;
        std::weak_ptr<PlayerViewModel> weakPlayer = services_.player;
        deps.currentStation = [weakPlayer]() -> std::optional<Station> {
            auto player = weakPlayer.lock();
            return player ? player->currentStation() : std::nullopt;
        };
        deps.audio = [weakPlayer]() -> std::shared_ptr<AudioPlayerServiceProtocol> {
            auto player = weakPlayer.lock();
            return player ? player->audio() : nullptr;
        };
        deps.onClose = frame_.close;
        deps.setEmpty = frame_.setFormEmpty;
        model_ = std::make_unique<EditFavoriteSheetModel>(*editing, frame_.editingIsNew(), std::move(deps));
        logo_ = LogoPreviewModel::create(services_.imageCache, [this] {
            // logo_ is still null if the callback runs inside create, before the assignment; an
            // empty image is stored then.
            const auto& logo = logo_ ? logo_->logo() : nullptr;
            ArtworkImages::shared().set(QStringLiteral("editorLogo"), logo ? logo->qimage() : QImage());
            Q_EMIT changed();
        });
        modelConnections_.push_back(model_->changed.connect([this] { modelChanged(); }));
        modelChanged();
    } else if (!editing && model_ && !closing_) {
        // This may be running inside a call of the model, through onClose, so the model is not
        // destroyed here. open() is false from now on, while the getters still read the model.
        closing_ = true;
        Q_EMIT changed();
        releaseLater();
    }
}

void EditFavoriteSheet::setViewShown(bool shown) {
    if (shown == viewShown_) return;
    viewShown_ = shown;
    if (!shown && closing_) releaseLater();
}

void EditFavoriteSheet::releaseLater() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked when the call runs, not when it is queued: an editor reopened meanwhile
            // stays, and one whose view is still shown waits for setViewShown(false) to queue
            // again.
            if (closing_ && !viewShown_) release();
        },
        Qt::QueuedConnection);
}

void EditFavoriteSheet::release() {
    closing_ = false;
    modelConnections_.clear();
    // Must come before the model is destroyed, as the rows point to it. It also makes follow see
    // the next model as new, even if that one lands at the same address.
    rows_.follow(nullptr);
    model_.reset();
    logo_.reset();
    ArtworkImages::shared().set(QStringLiteral("editorLogo"), QImage());
    Q_EMIT changed();
}

void EditFavoriteSheet::modelChanged() {
    rows_.follow(model_.get(), editedRow_);
    if (logo_ && model_) logo_->setURL(model_->faviconURL());
    Q_EMIT changed();
}

QString EditFavoriteSheet::logoSource() const {
    if (!logo_ || !logo_->logo()) return {};
    // The revision changes the source string along with the image, so QML loads it again instead
    // of reusing the one cached under the old source.
    return QStringLiteral("image://artwork/editorLogo?%1").arg(logo_->revision());
}

// The getters ask only for a model, not for open(), so a closing editor keeps its texts while its
// view moves out. Without a model they give neutral values: empty text, false, 0, and 100 for the
// volume.
QString EditFavoriteSheet::title() const { return model_ ? translated(model_->title()) : QString(); }
QString EditFavoriteSheet::name() const { return model_ ? text(model_->name()) : QString(); }
QString EditFavoriteSheet::nameNotice() const {
    return model_ && model_->nameWasCut() ? translated(EditFavoriteSheetModel::kNameCutMessage) : QString();
}
QString EditFavoriteSheet::faviconURL() const { return model_ ? text(model_->faviconURL()) : QString(); }
QString EditFavoriteSheet::logoNotice() const {
    return model_ && model_->logoIsNotWeb() ? translated(EditFavoriteSheetModel::kLogoNotWebMessage) : QString();
}
bool EditFavoriteSheet::isCatalog() const { return model_ && model_->isCatalog(); }
QString EditFavoriteSheet::catalogName() const { return model_ ? text(model_->resolvedStation().name) : QString(); }
QVariantMap EditFavoriteSheet::catalogDetails() const { return model_ ? detailsOf(model_->catalogStream()) : QVariantMap(); }
double EditFavoriteSheet::volumePercent() const { return model_ ? model_->volumePercent() : 100; }
QString EditFavoriteSheet::volumeText() const { return model_ ? text(model_->volumeText()) : QString(); }
double EditFavoriteSheet::bufferSeconds() const { return model_ ? model_->bufferSeconds() : 0; }
QString EditFavoriteSheet::bufferText() const { return model_ ? translated(model_->bufferText()) : QString(); }
double EditFavoriteSheet::warmupAttempts() const { return model_ ? model_->warmupAttempts() : 0; }
QString EditFavoriteSheet::attemptsText() const { return model_ ? translated(model_->attemptsText()) : QString(); }
double EditFavoriteSheet::warmupDelay() const { return model_ ? model_->warmupDelay() : 0; }
QString EditFavoriteSheet::delayText() const { return model_ ? text(model_->delayText()) : QString(); }
double EditFavoriteSheet::warmupCooldown() const { return model_ ? model_->warmupCooldown() : 0; }
QString EditFavoriteSheet::cooldownText() const { return model_ ? translated(model_->cooldownText()) : QString(); }
bool EditFavoriteSheet::showsWarmupDetails() const { return model_ && model_->showsWarmupDetails(); }
bool EditFavoriteSheet::excludeFromHistory() const { return model_ && model_->excludeFromHistory(); }
bool EditFavoriteSheet::autoShazam() const { return model_ && model_->autoShazam(); }
bool EditFavoriteSheet::canSave() const { return model_ && model_->canSave(); }
QString EditFavoriteSheet::errorText() const {
    return model_ && model_->errorText() ? translated(*model_->errorText()) : QString();
}

// The setters test open() instead, so a late write from a view moving out doesn't reach the
// closing model.
void EditFavoriteSheet::setName(const QString& value) {
    if (open()) model_->setName(value.toStdString());
}
void EditFavoriteSheet::setFaviconURL(const QString& value) {
    if (open()) model_->setFaviconURL(value.toStdString());
}
void EditFavoriteSheet::setVolumePercent(double value) {
    if (open()) model_->setVolumePercent(value);
}
void EditFavoriteSheet::setBufferSeconds(double value) {
    if (open()) model_->setBufferSeconds(value);
}
void EditFavoriteSheet::setWarmupAttempts(double value) {
    if (open()) model_->setWarmupAttempts(value);
}
void EditFavoriteSheet::setWarmupDelay(double value) {
    if (open()) model_->setWarmupDelay(value);
}
void EditFavoriteSheet::setWarmupCooldown(double value) {
    if (open()) model_->setWarmupCooldown(value);
}
void EditFavoriteSheet::setExcludeFromHistory(bool value) {
    if (open()) model_->setExcludeFromHistory(value);
}
void EditFavoriteSheet::setAutoShazam(bool value) {
    if (open()) model_->setAutoShazam(value);
}
void EditFavoriteSheet::setStreamURL(int row, const QString& url) {
    if (!open() || row < 0) return;
    // Set just around the call so that modelChanged, when the model signals inside it, can pass
    // the row to follow. Cleared afterwards, or a later change could be announced as this row's
    // alone.
    editedRow_ = row;
    model_->setStreamURL(static_cast<std::size_t>(row), url.toStdString());
    editedRow_.reset();
}
void EditFavoriteSheet::addStreamURL() {
    if (open()) model_->addStreamURL();
}
void EditFavoriteSheet::removeStreamURL(int row) {
    if (open() && row >= 0) model_->removeStreamURL(static_cast<std::size_t>(row));
}
void EditFavoriteSheet::save() {
    if (open() && model_->canSave()) model_->save();
}
void EditFavoriteSheet::cancel() {
    if (open()) model_->cancel();
}

}  // namespace tavelo
