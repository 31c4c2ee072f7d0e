#pragma once
// The country picker's rows for QML, rebuilt from the panel's catalog model and
// the picker's two state values (query, open continent); also the first-run
// prompt's list of the catalog's countries. A choice is applied here: the
// country filter, then the remembered country; then `chosen` closes the popover.

#include "Tavelo/catalog/CatalogPresentation.h"
#include "Tavelo/catalog/CatalogViewModel.h"

#include "Platform/runtime/Signal.h"

#include <QAbstractListModel>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

namespace foundation {
class SettingsStore;
}

class CountryPickerModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool showsBack READ showsBack NOTIFY contentChanged)
    Q_PROPERTY(bool showsClear READ showsClear NOTIFY contentChanged)
    Q_PROPERTY(int count READ count NOTIFY contentChanged)

public:
    enum Role { KindRole = Qt::UserRole + 1, CodeRole, FlagRole, LabelRole, MarkedRole, ChevronRole, SelectableRole };
    // The picker, or the first-run prompt's flat list of the catalog's countries.
    enum class Mode { picker, prompt };

    // `settings` holds "catalogSearchable", followed while the picker lives; the
    // view model's reading of it when none.
    CountryPickerModel(std::shared_ptr<CatalogViewModel> catalog, Mode mode, foundation::SettingsStore* settings = nullptr,
                       QObject* parent = nullptr);
    ~CountryPickerModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString query() const { return QString::fromStdString(query_); }
    void setQuery(const QString& query);
    bool showsBack() const { return content_.showsBack; }
    bool showsClear() const { return content_.showsClear; }
    int count() const { return static_cast<int>(content_.rows.size()); }

    // A new presentation: empty query, no open continent.
    Q_INVOKABLE void reset();
    // Runs the row's command: a country is chosen, or a continent opens (true).
    Q_INVOKABLE bool activate(int row);
    Q_INVOKABLE void back();
    // The first selectable row at or after `row` going `step` (±1); -1 when none.
    Q_INVOKABLE int selectableFrom(int row, int step) const;

Q_SIGNALS:
    void queryChanged();
    void contentChanged();
    void chosen();

private:
    void rebuild();
    bool searchable() const;

    std::shared_ptr<CatalogViewModel> catalog_;
    Mode mode_;
    std::string query_;
    std::optional<std::string> openContinent_;
    catalogview::PickerContent content_;
    foundation::SettingsStore* settings_;
    rt::Connection changed_;
    rt::Connection searchableChanged_;
};

}  // namespace tavelo
