#include "Tavelo/ui/views/KeyedRowsModel.h"

#include <algorithm>
#include <map>
#include <set>

namespace tavelo {

namespace {

bool hasDuplicates(const std::vector<std::string>& ids) {
    return std::set<std::string>(ids.begin(), ids.end()).size() != ids.size();
}

// The ids of the longest run of `rows` whose order already matches `order`
// (every row id is in `order`, once).
template <typename Rows>
std::set<std::string> longestOrderedRun(const Rows& rows, const std::vector<std::string>& order) {
    std::map<std::string, std::size_t> rank;
    for (std::size_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
    // Patience sorting over the ranks, remembering each row's predecessor.
    std::vector<std::size_t> tails;  // index into rows of the smallest tail of each length
    std::vector<std::ptrdiff_t> previous(rows.size(), -1);
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const std::size_t r = rank.at(rows[j].id);
        const auto at = std::lower_bound(tails.begin(), tails.end(), r,
                                         [&](std::size_t tail, std::size_t value) { return rank.at(rows[tail].id) < value; });
        if (at != tails.begin()) previous[j] = static_cast<std::ptrdiff_t>(*(at - 1));
        if (at == tails.end()) {
            tails.push_back(j);
        } else {
            *at = j;
        }
    }
    std::set<std::string> run;
    for (std::ptrdiff_t j = tails.empty() ? -1 : static_cast<std::ptrdiff_t>(tails.back()); j >= 0;
         j = previous[static_cast<std::size_t>(j)]) {
        run.insert(rows[static_cast<std::size_t>(j)].id);
    }
    return run;
}

}  // namespace

KeyedRowsModel::KeyedRowsModel(int firstRole, QObject* parent) : QAbstractListModel(parent), firstRole_(firstRole) {}

int KeyedRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant KeyedRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
    const auto& values = rows_[static_cast<std::size_t>(index.row())].values;
    if (role < firstRole_ || static_cast<std::size_t>(role - firstRole_) >= values.size()) return {};
    return values[static_cast<std::size_t>(role - firstRole_)];
}

void KeyedRowsModel::applyRows(std::vector<Row> target) {
    const int before = count();
    std::vector<std::string> oldIds, newIds;
    for (const auto& r : rows_) oldIds.push_back(r.id);
    for (const auto& r : target) newIds.push_back(r.id);
    if (hasDuplicates(oldIds) || hasDuplicates(newIds)) {
        // Rows without a single identity cannot be followed one by one.
        beginResetModel();
        rows_ = std::move(target);
        endResetModel();
        if (count() != before) Q_EMIT countChanged();
        return;
    }
    const std::set<std::string> keep(newIds.begin(), newIds.end());
    // Removed rows, from the end so the indexes hold.
    for (int i = count() - 1; i >= 0; --i) {
        if (keep.count(rows_[static_cast<std::size_t>(i)].id)) continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
    // Moved rows: the longest run already in order stays; each other row moves
    // once, next to the row it follows in the new list.
    const std::set<std::string> present(oldIds.begin(), oldIds.end());
    std::vector<std::string> order;
    for (const auto& id : newIds) {
        if (present.count(id)) order.push_back(id);
    }
    const std::set<std::string> staying = longestOrderedRun(rows_, order);
    auto position = [this](const std::string& id) {
        return static_cast<int>(std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.id == id; }) -
                                rows_.begin());
    };
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (staying.count(order[i])) continue;
        const int from = position(order[i]);
        // Its place once taken out: right after the row it follows (already in place).
        int to = 0;
        if (i > 0) {
            const int after = position(order[i - 1]);
            to = after > from ? after : after + 1;
        }
        if (to == from) continue;
        // Qt names the destination as a place in the list before the move.
        beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
        Row moved = std::move(rows_[static_cast<std::size_t>(from)]);
        rows_.erase(rows_.begin() + from);
        rows_.insert(rows_.begin() + to, std::move(moved));
        endMoveRows();
    }
    // Inserted rows, in the new list's order.
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (i < rows_.size() && rows_[i].id == target[i].id) continue;
        beginInsertRows({}, static_cast<int>(i), static_cast<int>(i));
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), target[i]);
        endInsertRows();
    }
    // Changed values, row by row, naming only the roles that changed.
    for (std::size_t i = 0; i < target.size(); ++i) {
        QList<int> roles;
        for (std::size_t r = 0; r < target[i].values.size(); ++r) {
            if (rows_[i].values[r] != target[i].values[r]) roles.push_back(firstRole_ + static_cast<int>(r));
        }
        if (roles.isEmpty()) continue;
        rows_[i].values = std::move(target[i].values);
        const QModelIndex at = index(static_cast<int>(i));
        Q_EMIT dataChanged(at, at, roles);
    }
    if (count() != before) Q_EMIT countChanged();
}

}  // namespace tavelo
