/*
 * Shows the request's rows through a filtering proxy and returns the choice as an index into the
 * unfiltered rows. Typing refilters and makes the first match current, so Enter can pick at once.
 * An event filter on both the box and the table handles Enter, and lets the arrow keys in the box
 * move the table's current row. Each pick goes through pickCurrent, which stores the row before it
 * accepts.
 */
#include "host/gui/pick_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "host/gui/appearance.h"

namespace dimesc::gui {

namespace {

// Model rows keep the order of the request, which is what lets a source row serve as the picked
// index.
QStandardItemModel* rowModel(const ui::PickRequest& request, QObject* parent) {
    const auto columns = static_cast<int>(request.columnTitles.size());
    auto* model = new QStandardItemModel(static_cast<int>(request.rows.size()), columns, parent);
    for (int column = 0; column < columns; ++column) {
        model->setHeaderData(column, Qt::Horizontal, qtText(request.columnTitles[column]));
    }
    for (int row = 0; row < static_cast<int>(request.rows.size()); ++row) {
        const auto& cells = request.rows[row];
        // A row with fewer cells than titles leaves the rest blank; surplus cells are ignored.
        for (int column = 0; column < columns && column < static_cast<int>(cells.size()); ++column) {
            auto* item = new QStandardItem(qtText(cells[column]));
            item->setEditable(false);
            model->setItem(row, column, item);
        }
    }
    return model;
}

// Each column as wide as its title and its widest cell, and at least as wide as the field's display
// width; returns the width of all columns together. Measured from the texts: the view measures only
// the rows it shows, and before it is shown that is hardly any.
int fitColumns(QTableView& table, const ui::PickRequest& request) {
    QFont titleFont = table.horizontalHeader()->font();
    titleFont.setBold(true); // the titles of the current row's columns are drawn bold
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics cellMetrics(table.font());
    const int titleMargin = 2 * table.style()->pixelMetric(QStyle::PM_HeaderMargin) + 12;
    const int cellMargin = 2 * table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
    // Upper limit for a column: with an average character of 7 pixels, 420.
    const int widest = 60 * cellMetrics.averageCharWidth();
    int width = 0;
    for (int column = 0; column < static_cast<int>(request.columnTitles.size()); ++column) {
        int columnWidth = titleMetrics.horizontalAdvance(qtText(request.columnTitles[column])) + titleMargin;
        if (column < static_cast<int>(request.columnWidths.size())) {
            // Display widths count characters: 10 at 7 pixels each ask for 70, which matters only
            // if the title is narrower.
            columnWidth =
                std::max(columnWidth, request.columnWidths[column] * cellMetrics.averageCharWidth());
        }
        for (const auto& cells : request.rows) {
            if (column < static_cast<int>(cells.size())) {
                columnWidth =
                    std::max(columnWidth, cellMetrics.horizontalAdvance(qtText(cells[column])) + cellMargin);
            }
        }
        // The limit comes last, so it also cuts a long title or a display width above 60
        // characters.
        columnWidth = std::min(columnWidth, widest);
        table.setColumnWidth(column, columnWidth);
        width += columnWidth;
    }
    return width;
}

} // namespace

PickDialog::PickDialog(const ui::PickRequest& request, QWidget* parent)
    : QDialog(parent), model_(rowModel(request, this)), rows_(new QSortFilterProxyModel(this)),
      filter_(new QLineEdit(this)), table_(new QTableView(this)),
      empty_(new QLabel(qtText(request.emptyText), this)) {
    setObjectName("pickList");
    setWindowTitle(qtText(request.title));
    rows_->setSourceModel(model_);
    // -1 makes the filter search all columns.
    rows_->setFilterKeyColumn(-1);
    rows_->setFilterCaseSensitivity(Qt::CaseInsensitive);

    filter_->setObjectName("pickFilter");
    filter_->setPlaceholderText("Filtrar");
    filter_->setClearButtonEnabled(true);
    table_->setObjectName("pickRows");
    table_->setModel(rows_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    // One line per row, each the height of one line of text.
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
    // Without this the style's minimum section size could override the row height set next.
    table_->verticalHeader()->setMinimumSectionSize(0);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    const int width = fitColumns(*table_, request);
    empty_->setObjectName("pickEmpty");
    empty_->setTextFormat(Qt::PlainText);
    empty_->setAlignment(Qt::AlignCenter);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setAutoDefault(false);
    buttons->button(QDialogButtonBox::Cancel)->setText("Cancelar");
    // OK leads to pickCurrent rather than accept, so it cannot close the dialog without a row.
    connect(buttons, &QDialogButtonBox::accepted, this, &PickDialog::pickCurrent);
    connect(buttons, &QDialogButtonBox::rejected, this, &PickDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(filter_);
    layout->addWidget(table_);
    layout->addWidget(empty_);
    layout->addWidget(buttons);
    // Columns, frame, scroll bar and margins together, kept within 320 to 900: a sum of 260 gives
    // 320, and one of 1200 gives 900, leaving the table to scroll.
    resize(std::clamp(width + 2 * table_->frameWidth() + table_->verticalScrollBar()->sizeHint().width() +
                          layout->contentsMargins().left() + layout->contentsMargins().right(),
                      320, 900),
           320);

    filter_->installEventFilter(this);
    table_->installEventFilter(this);
    connect(filter_, &QLineEdit::textChanged, this, &PickDialog::filterChanged);
    connect(table_, &QTableView::doubleClicked, this, &PickDialog::pickCurrent);
    // No text has changed yet, so this first call selects the first row and chooses between the
    // table and the empty text.
    filterChanged({});
    filter_->setFocus();
}

int PickDialog::shownRowCount() const {
    return rows_->rowCount();
}

void PickDialog::pickCurrent() {
    const QModelIndex current = table_->currentIndex();
    // With every row filtered out there is no current index: Enter or OK does nothing and the
    // dialog stays open.
    if (!current.isValid()) {
        return;
    }
    // The table's index counts shown rows only. If the filter hides source rows 0 and 1, the first
    // row shown maps back to 2.
    picked_ = static_cast<std::size_t>(rows_->mapToSource(current).row());
    accept();
}

bool PickDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return QDialog::eventFilter(watched, event);
    }
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        pickCurrent();
        // True consumes the key, so neither the widget nor the dialog's default button acts on it
        // a second time.
        return true;
    }
    // Arrows in the filter box move the table's row while the focus stays in the box. In the table
    // itself they fall through to its own handling.
    if (watched == filter_ && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        moveCurrent(key == Qt::Key_Up ? -1 : 1);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void PickDialog::filterChanged(const QString& text) {
    // A fixed string is matched literally, so characters such as "." or "*" have no pattern
    // meaning.
    rows_->setFilterFixedString(text);
    const bool any = rows_->rowCount() > 0;
    if (any) {
        // Refiltering can remove the current row, so the first match becomes current each time.
        table_->setCurrentIndex(rows_->index(0, 0));
        table_->selectRow(0);
    }
    table_->setVisible(any);
    empty_->setVisible(!any);
}

void PickDialog::moveCurrent(int step) {
    // With no rows the upper bound below would be -1, under the lower bound 0, which std::clamp
    // does not allow.
    if (rows_->rowCount() == 0) {
        return;
    }
    // Stops at both ends instead of wrapping: with 3 rows, a step down from row 2 gives 3 and is
    // held at 2. With no current row, row() is -1 and a step down lands on row 0.
    const int row = std::clamp(table_->currentIndex().row() + step, 0, rows_->rowCount() - 1);
    table_->setCurrentIndex(rows_->index(row, 0));
    table_->selectRow(row);
}

} // namespace dimesc::gui
