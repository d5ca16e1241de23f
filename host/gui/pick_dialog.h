#pragma once
// The pick list of a lookup: a table of the rows with the fields' display labels as column titles,
// and a filter box above it that narrows the rows to those holding what is typed, in any column.
// Enter (or a double click) picks the current row, Escape closes without a pick; when no row is
// left to pick, the list's empty text shows in place of the rows.

#include <QDialog>

#include <cstddef>
#include <optional>

#include "platform/ui/application.h"

class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

namespace dimesc::gui {

class PickDialog : public QDialog {
    Q_OBJECT

  public:
    PickDialog(const ui::PickRequest& request, QWidget* parent);

    // The row picked, as an index into the request's rows.
    std::optional<std::size_t> pickedRow() const { return picked_; }
    // Picks the current row, if there is one.
    void pickCurrent();

    QLineEdit& filterBox() const { return *filter_; }
    QTableView& table() const { return *table_; }
    QLabel& emptyLabel() const { return *empty_; }
    int shownRowCount() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void filterChanged(const QString& text);
    void moveCurrent(int step);

    QStandardItemModel* model_;
    QSortFilterProxyModel* rows_;
    QLineEdit* filter_;
    QTableView* table_;
    QLabel* empty_;
    std::optional<std::size_t> picked_;
};

} // namespace dimesc::gui
