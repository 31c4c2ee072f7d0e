/*
 * Mirrors the catalog's tags as a row of chips and tracks where the strip stands. Catalog changes
 * come in through one connection: syncTags() copies tags and selection, and reset() puts the strip
 * back to its start. A click only goes out to the catalog; the selected role changes when the
 * catalog reports the new tag. The view reports its scrolling back, which updates the edges and
 * the anchor that step() counts from.
 */
#include "Tavelo/catalog/views/TagShelfModel.h"

#include <algorithm>

namespace tavelo {

TagShelfModel::TagShelfModel(std::shared_ptr<CatalogViewModel> catalog, QObject* parent)
    : QAbstractListModel(parent), catalog_(std::move(catalog)) {
    changed_ = catalog_->changed.connect([this](std::string_view name) {
        // The order matters: reset() builds the shelf from the copied tags, so they must be up to
        // date first. A change of selection alone does not reset, and the strip stays where it was
        // scrolled to.
        if (name == "availableTags" || name == "selectedTag") syncTags();
        if (name == "availableTags" || name == "countryFilter") reset();
        if (name == "isSearchable") Q_EMIT searchableChanged();
    });
    syncTags();
    // The initial state: anchored nowhere, at the start, not at the end.
}

TagShelfModel::~TagShelfModel() = default;

std::vector<std::string> TagShelfModel::tagValues() const {
    std::vector<std::string> values;
    values.reserve(tags_.size());
    for (const auto& t : tags_) values.push_back(t.tag);
    return values;
}

void TagShelfModel::syncTags() {
    const auto& tags = catalog_->availableTags();
    std::optional<std::string> selected;
    if (catalog_->selectedTag()) selected = catalog_->selectedTag()->tag;
    if (tags == tags_) {
        if (selected == selected_) return;
        selected_ = selected;
        // Both the chip that lost the selection and the one that gained it change, so the whole
        // range is announced for this one role. An empty list has no valid index to announce.
        if (count() > 0) Q_EMIT dataChanged(index(0), index(count() - 1), {SelectedRole});
        return;
    }
    beginResetModel();
    tags_ = tags;
    selected_ = selected;
    endResetModel();
    Q_EMIT countChanged();
}

void TagShelfModel::reset() {
    shelf_ = catalogview::resetShelf(tagValues());
    // Back at the first chip: the end is in sight when the laid-out strip hardly scrolls.
    if (widths_ && tags_.size() >= 2) shelf_.atEnd = catalogview::shelfEdgeState(widths_->first, widths_->second, 0).atEnd;
    // Both signals go out even when the values are equal, because leadingChipIs() moves the anchor
    // without telling the view.
    Q_EMIT anchorChanged();
    Q_EMIT edgesChanged();
}

int TagShelfModel::anchorIndex() const {
    // Without an anchor the strip stands at the first chip. The fallback below matters during a
    // tag change too: syncTags() announces the new count while the shelf still holds the old
    // anchor.
    if (!shelf_.anchor) return 0;
    const auto it = std::find_if(tags_.begin(), tags_.end(), [&](const CatalogTag& t) { return t.tag == *shelf_.anchor; });
    return it == tags_.end() ? 0 : static_cast<int>(it - tags_.begin());
}

int TagShelfModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant TagShelfModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const auto& tag = tags_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case TagRole: return QString::fromStdString(tag.tag);
        case NameRole: return QString::fromStdString(tag.displayName);
        // An empty optional equals no string, so without a selection each chip reads false.
        case SelectedRole: return selected_ == tag.tag;
        default: return {};
    }
}

QHash<int, QByteArray> TagShelfModel::roleNames() const {
    return {{TagRole, "tag"}, {NameRole, "displayName"}, {SelectedRole, "selected"}};
}

void TagShelfModel::select(int row) {
    if (row < 0 || row >= count()) return;
    catalog_->selectTag(tags_[static_cast<std::size_t>(row)]);
}

void TagShelfModel::step(int direction) {
    // Only the sign of the direction counts: -3 goes back by one shelf step, and 0 goes forward.
    auto anchor = catalogview::stepShelf(tagValues(), shelf_.anchor, direction < 0 ? -catalogview::shelfStep : catalogview::shelfStep);
    if (!anchor) return;
    shelf_.anchor = std::move(anchor);
    Q_EMIT anchorChanged();
}

void TagShelfModel::scrolled(double contentWidth, double containerWidth, double offsetX) {
    // Stored before the early return, since reset() needs the latest widths even when the edges
    // did not change.
    widths_ = std::make_pair(contentWidth, containerWidth);
    const auto edges = catalogview::shelfEdgeState(contentWidth, containerWidth, offsetX);
    if (edges.atStart == shelf_.atStart && edges.atEnd == shelf_.atEnd) return;
    shelf_.atStart = edges.atStart;
    shelf_.atEnd = edges.atEnd;
    Q_EMIT edgesChanged();
}

// Keeps the anchor in line with scrolling by hand, so the next step() starts from the chip now in
// front.
void TagShelfModel::leadingChipIs(int row) {
    // The scroll position writes the anchor back, without moving the strip again.
    if (row < 0 || row >= count()) return;
    shelf_.anchor = tags_[static_cast<std::size_t>(row)].tag;
}

}  // namespace tavelo
