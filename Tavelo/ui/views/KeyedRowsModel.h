#pragma once
// A list for QML whose rows each have one identity: a new list arrives as the
// rows removed, moved and inserted and the roles that changed, never as a
// reset, so the view keeps its scroll position and its delegates.

#include <QAbstractListModel>
#include <QVariant>

#include <string>
#include <vector>

namespace tavelo {

class KeyedRowsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    struct Row {
        std::string id;
        std::vector<QVariant> values;  // by role, from the first role
    };

    KeyedRowsModel(int firstRole, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    int count() const { return static_cast<int>(rows_.size()); }

Q_SIGNALS:
    void countChanged();

protected:
    // Brings the rows to `target` one change at a time.
    void applyRows(std::vector<Row> target);
    const std::vector<Row>& rows() const { return rows_; }

private:
    int firstRole_;
    std::vector<Row> rows_;
};

}  // namespace tavelo
