#pragma once
// The tag shelf for QML: one chip per tag the catalog offers, the chip the strip
// is scrolled to (its anchor) and whether the strip shows its first or last
// chips. Stepping, reset and the edges follow catalogview's shelf rules; the
// strip reset whenever the country or the tags change.

#include "Tavelo/catalog/CatalogPresentation.h"
#include "Tavelo/catalog/CatalogViewModel.h"

#include "Platform/runtime/Signal.h"

#include <QAbstractListModel>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavelo {

class TagShelfModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool searchable READ searchable NOTIFY searchableChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int anchorIndex READ anchorIndex NOTIFY anchorChanged)
    Q_PROPERTY(bool atStart READ atStart NOTIFY edgesChanged)
    Q_PROPERTY(bool atEnd READ atEnd NOTIFY edgesChanged)

public:
    enum Role { TagRole = Qt::UserRole + 1, NameRole, SelectedRole };

    explicit TagShelfModel(std::shared_ptr<CatalogViewModel> catalog, QObject* parent = nullptr);
    ~TagShelfModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool searchable() const { return catalog_->isSearchable(); }
    int count() const { return static_cast<int>(tags_.size()); }
    // The anchor's position; 0 for an anchor no longer among the tags.
    int anchorIndex() const;
    bool atStart() const { return shelf_.atStart; }
    bool atEnd() const { return shelf_.atEnd; }

    // A chip clicked: selects its tag, or clears the selection when it is the selected one.
    Q_INVOKABLE void select(int row);
    // A chevron: a step of four chips left (direction -1) or right (1).
    Q_INVOKABLE void step(int direction);
    // The strip scrolled (by the user or the stepping): its geometry, and the chip at its leading edge.
    Q_INVOKABLE void scrolled(double contentWidth, double containerWidth, double offsetX);
    Q_INVOKABLE void leadingChipIs(int row);

Q_SIGNALS:
    void searchableChanged();
    void countChanged();
    void anchorChanged();
    void edgesChanged();

private:
    void syncTags();
    void reset();
    std::vector<std::string> tagValues() const;

    std::shared_ptr<CatalogViewModel> catalog_;
    std::vector<CatalogTag> tags_;
    std::optional<std::string> selected_;
    catalogview::Shelf shelf_;
    // The strip's last laid-out widths (content, container): it lays out the new
    // chips before the reset, and may not change again after it.
    std::optional<std::pair<double, double>> widths_;
    rt::Connection changed_;
};

}  // namespace tavelo
