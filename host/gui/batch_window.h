#pragma once
// "DIME - SC em lote": the companies and registrations of a tax in a list with a filter and check
// boxes, the period, the magnetic book and the statements as on the export screen, and a file-name
// pattern; then one export per checked row, each on a fresh export screen as `export-batch` runs a
// row of its list, with a progress bar and a table of results that can be saved as CSV. Should a
// company's parameters be missing, its parameters screen opens for the person to complete.

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "host/driver/export_batch.h"
#include "host/gui/batch_plan.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace dimesc::gui {

class QtServices;

class BatchWindow : public QWidget {
    Q_OBJECT

  public:
    using OpenModule = std::function<ui::Outcome()>;
    // `today`: the date the exports take as today (none: the system's).
    BatchWindow(OpenModule openModule, QtServices& services, std::optional<ui::CalendarDate> today,
                QWidget* parent = nullptr);

    // Runs one export per checked row; false when the request was refused (the reason shown).
    bool exportChecked();
    const std::vector<host::BatchResult>& results() const { return results_; }
    // The results as CSV (`;`-separated, UTF-8 with a byte-order mark, as a spreadsheet in Brazil
    // opens it). False, with the reason shown, when the file cannot be written.
    bool saveResults(const QString& file);

  private:
    QWidget* selectionBox();
    QWidget* periodBox();
    QWidget* accountingBox();
    QWidget* resultsBox();
    void loadTargets();
    void applyFilter();
    void checkVisible(bool checked);
    void balanceSheetToggled();
    std::vector<BatchTarget> checkedTargets() const;
    BatchSettings settings() const;
    void showResult(const host::BatchResult& result);
    void askWhereToSave();

    OpenModule openModule_;
    QtServices& services_;
    std::optional<ui::CalendarDate> today_;
    std::vector<TaxChoice> taxes_;
    std::vector<BatchTarget> targets_;
    std::vector<host::BatchResult> results_;
    bool running_ = false;

    QComboBox* tax_;
    QLineEdit* filter_;
    QTableWidget* targetTable_;
    QLineEdit* from_;
    QLineEdit* to_;
    QLineEdit* book_;
    QCheckBox* balanceSheet_;
    std::vector<QLineEdit*> statements_; // asset, liabilities, result, expenses
    QLineEdit* accountingMonth_;
    QLineEdit* filePattern_;
    QPushButton* exportButton_;
    QPushButton* saveButton_;
    QProgressBar* progress_;
    QTableWidget* resultTable_;
};

} // namespace dimesc::gui
