/*
 * Turns the catalog's countries into rows for QML and carries out the command stored in a row when
 * it is activated. Catalog changes, the stored setting, query edits and an opened or closed
 * continent lead to rebuild(), which computes the whole content anew and resets the model only
 * when the result differs. The query and the open continent live here, while the country filter
 * stays in the catalog view model and is read back on each rebuild in picker mode.
 */
#include "Tavelo/catalog/views/CountryPickerModel.h"

#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/ui/views/QtText.h"

#include "Platform/foundation/SettingsStore.h"

namespace tavelo {

namespace {

const char* kindName(catalogview::PickerRowKind kind) {
    switch (kind) {
        case catalogview::PickerRowKind::anyCountry: return "any";
        case catalogview::PickerRowKind::myRegion: return "myRegion";
        case catalogview::PickerRowKind::header: return "header";
        case catalogview::PickerRowKind::continent: return "continent";
        case catalogview::PickerRowKind::country: return "country";
        case catalogview::PickerRowKind::noMatches: break;
    }
    // The last kind leaves the switch by break, so a value outside the enum still gets a string.
    // With no default label, a compiler can warn when a new kind has no name here.
    return "noMatches";
}

const char* chevronName(catalogview::PickerChevron chevron) {
    switch (chevron) {
        case catalogview::PickerChevron::none: return "none";
        case catalogview::PickerChevron::empty: return "empty";
        case catalogview::PickerChevron::shown: break;
    }
    return "shown";
}

}  // namespace

CountryPickerModel::CountryPickerModel(std::shared_ptr<CatalogViewModel> catalog, Mode mode,
                                       foundation::SettingsStore* settings, QObject* parent)
    : QAbstractListModel(parent), catalog_(std::move(catalog)), mode_(mode), settings_(settings) {
    // The prompt depends on the country codes alone; for the other two names its rebuild finds
    // equal rows and stops there.
    changed_ = catalog_->changed.connect([this](std::string_view name) {
        if (name == "countryFilter" || name == "availableCountryCodes" || name == "isSearchable") rebuild();
    });
    // Without a settings store, searchable() asks the view model, whose "isSearchable" change is
    // already followed above.
    if (settings_) {
        searchableChanged_ = settings_->changed(settingsKey::catalogSearchable)
                                 .connect([this](const std::string&, const std::optional<foundation::Value>&) { rebuild(); });
    }
    rebuild();
}

bool CountryPickerModel::searchable() const {
    if (!settings_) return catalog_->isSearchable();
    // A value that is missing or not a boolean counts as true, so search is off only when false
    // has been stored.
    const auto stored = settings_->object(settingsKey::catalogSearchable);
    const bool* flag = stored ? stored->asBool() : nullptr;
    return flag ? *flag : true;
}

CountryPickerModel::~CountryPickerModel() = default;

void CountryPickerModel::rebuild() {
    const auto& vm = *catalog_;
    catalogview::PickerContent content;
    // The prompt ignores query, open continent and searchability, and leaves the content's back
    // and clear flags at their defaults. Its rows carry the same select command as the picker's,
    // so activate() needs no case for the mode.
    if (mode_ == Mode::prompt) {
        for (const auto& country : CountryGrouping::countries(vm.availableCountryCodes())) {
            catalogview::PickerRow row;
            row.code = country.code;
            row.flag = catalogview::flagEmoji(country.code);
            row.label = country.name;
            row.command = {catalogview::PickerCommand::Kind::select, country.code};
            content.rows.push_back(std::move(row));
        }
    } else {
        content = catalogview::pickerContent({.searchable = searchable(),
                                              .selection = vm.countryFilter(),
                                              .myRegion = catalogview::pickerMyRegion(vm.userCountryCode(),
                                                                                      vm.availableCountryCodes()),
                                              .codes = vm.availableCountryCodes(),
                                              .query = query_,
                                              .openContinent = openContinent_});
    }
    // A reset makes attached views rebuild their delegates, so equal content is dropped before it
    // starts. This also makes repeated calls to rebuild() harmless to the views.
    if (content.rows == content_.rows && content.showsBack == content_.showsBack &&
        content.showsClear == content_.showsClear) {
        return;
    }
    // Rows may change only between these two calls, as the model contract of Qt demands. The
    // property signal follows the reset, so a handler reading the count finds it in step with the
    // rows.
    beginResetModel();
    content_ = std::move(content);
    endResetModel();
    Q_EMIT contentChanged();
}

// The list is flat: a valid parent is a row, and rows have no children.
int CountryPickerModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant CountryPickerModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const auto& row = content_.rows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case KindRole: return QString::fromLatin1(kindName(row.kind));
        case CodeRole: return toQString(row.code);
        case FlagRole: return toQString(row.flag);
        case LabelRole: return toQString(row.label);
        case MarkedRole: return row.marked;
        case ChevronRole: return QString::fromLatin1(chevronName(row.chevron));
        case SelectableRole: return row.command.kind != catalogview::PickerCommand::Kind::none;
        default: return {};
    }
}

QHash<int, QByteArray> CountryPickerModel::roleNames() const {
    return {{KindRole, "kind"},     {CodeRole, "code"},       {FlagRole, "flag"},          {LabelRole, "label"},
            {MarkedRole, "marked"}, {ChevronRole, "chevron"}, {SelectableRole, "selectable"}};
}

void CountryPickerModel::setQuery(const QString& query) {
    const std::string value = query.toStdString();
    // Equal text stops here, which also ends the echo when a bound text field writes back the
    // value it was just given.
    if (value == query_) return;
    query_ = value;
    Q_EMIT queryChanged();
    rebuild();
}

void CountryPickerModel::reset() {
    // The continent is cleared first, so the rebuild inside setQuery() already sees both values
    // reset. The second rebuild is for a query that was empty before: setQuery() then returns
    // early, and an open continent would otherwise stay on show.
    openContinent_.reset();
    setQuery(QString());
    rebuild();
}

void CountryPickerModel::back() {
    openContinent_.reset();
    rebuild();
}

bool CountryPickerModel::activate(int row) {
    if (row < 0 || row >= count()) return false;
    // A copy, not a reference: rebuild() replaces the rows, and selecting a country can trigger it
    // through the changed signal while the command is still in use.
    const auto command = content_.rows[static_cast<std::size_t>(row)].command;
    switch (command.kind) {
        case catalogview::PickerCommand::Kind::none: return false;
        case catalogview::PickerCommand::Kind::openContinent:
            openContinent_ = command.code;
            rebuild();
            return true;
        case catalogview::PickerCommand::Kind::select:
            catalog_->selectCountry(command.code);
            // A command without a code means no particular country, which is remembered as
            // kAnyCountry. The false returned below does not mean failure; true is kept for an
            // opened continent.
            catalog_->setLastChosenCountry(command.code.value_or(CatalogViewModel::kAnyCountry));
            Q_EMIT chosen();
            return false;
    }
    return false;
}

int CountryPickerModel::selectableFrom(int row, int step) const {
    // The search does not wrap. If row 0 has no command and row 1 has one, starting at 0 with step
    // 1 gives 1, and with step -1 gives -1. A start outside the list gives -1 at once; the step
    // must not be 0, as nothing else moves the index.
    for (int i = row; i >= 0 && i < count(); i += step)
        if (content_.rows[static_cast<std::size_t>(i)].command.kind != catalogview::PickerCommand::Kind::none) return i;
    return -1;
}

}  // namespace tavelo
