/*
 * Exports one declaration for each checked company and lists the outcomes, which can then be saved
 * as CSV. The constructor builds the boxes and then loads the targets; from there on a row of the
 * target table and an entry of targets_ share the same index. An export turns the checked rows and
 * the typed settings into batch rows with planBatch, puts BatchServices in place of the
 * application's services, and runs the rows one after the other. Each outcome goes to results_,
 * which saving reads, and to the results table.
 */
#include "host/gui/batch_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QVBoxLayout>

#include <sstream>

#include "host/core/host_session.h"
#include "host/driver/cli_services.h"
#include "host/driver/export_driver.h"
#include "host/gui/appearance.h"
#include "host/gui/qt_services.h"

namespace dimesc::gui {

namespace {

// Each row's dialogs become its line of results, as in export-batch; what a person must see (the
// wait window, the parameters screen they are asked to finish, and its messages) goes to the windows.
class BatchServices : public host::CliServices {
  public:
    BatchServices(std::ostream& dialogs, QtServices& qt) : CliServices(dialogs), qt_(qt) {}

    // personAtHand_ picks the receiver: while it is false the message goes to CliServices and no
    // window holds up the batch; while a person works on a form it is shown to them. showInfo and
    // showFailure follow the same rule.
    void showError(const std::string& text) override {
        personAtHand_ ? qt_.showError(text) : CliServices::showError(text);
    }
    void showInfo(const std::string& text) override {
        personAtHand_ ? qt_.showInfo(text) : CliServices::showInfo(text);
    }
    void showFailure(const std::string& text) override {
        personAtHand_ ? qt_.showFailure(text) : CliServices::showFailure(text);
    }
    std::optional<std::size_t> pickRow(const ui::PickRequest& request) override {
        // With nobody at hand no row is picked, so a row of the batch cannot stop at a selection
        // window.
        return personAtHand_ ? qt_.pickRow(request) : std::nullopt;
    }
    void showWait(ui::TForm* over, int kind, const std::string& caption) override {
        qt_.showWait(over, kind, caption);
    }
    void updateWait(const std::string& progress) override { qt_.updateWait(progress); }
    void hideWait() override { qt_.hideWait(); }
    void cursorChanged(ui::TCursor cursor) override { qt_.cursorChanged(cursor); }
    // Reported to both sides: the base class hears of the file first, then the window's services.
    void fileWritten(const std::string& path) override {
        CliServices::fileWritten(path);
        qt_.fileWritten(path);
    }
    bool letPersonFinish(ui::TForm& form) override {
        // The flag is up just while the modal form runs, so messages raised from that form reach
        // the person and later ones are collected again.
        personAtHand_ = true;
        qt_.runModal(form);
        personAtHand_ = false;
        return true;
    }

  private:
    QtServices& qt_;
    bool personAtHand_ = false;
};

// The batch's services stand in for the window's while it runs.
class ServicesReplaced {
  public:
    // The current services are remembered before the body replaces them; the destructor puts them
    // back, also when a row throws. The replacement has to outlive this object.
    explicit ServicesReplaced(ui::HostServices& services) : earlier_(&ui::Application().services()) {
        ui::Application().setServices(&services);
    }
    ~ServicesReplaced() { ui::Application().setServices(earlier_); }
    ServicesReplaced(const ServicesReplaced&) = delete;
    ServicesReplaced& operator=(const ServicesReplaced&) = delete;

  private:
    ui::HostServices* earlier_;
};

// The width grows by 8 pixels per digit: 2 digits give 40 + 16 = 56, 10 digits give 120. The
// pattern also accepts an empty text, so a blank edit is valid input.
QLineEdit* digitsEdit(const char* name, int digits, int width = 40) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QString("\\d{0,%1}").arg(digits)), edit));
    edit->setMaximumWidth(width + 8 * digits);
    return edit;
}

QLineEdit* monthEdit(const char* name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    // Accepts every stage of typing, such as "0" or "03/", so a half-typed month can remain in the
    // edit; for the two months of the period planBatch checks the full form.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("\\d{0,2}/?\\d{0,4}"), edit));
    edit->setPlaceholderText("MM/AAAA");
    edit->setMaximumWidth(90);
    return edit;
}

QPushButton* button(const char* name, const char* text) {
    auto* created = new QPushButton(text);
    created->setObjectName(name);
    return created;
}

// Cells cannot be edited, though check boxes still respond. Sorting stays off, as is Qt's default:
// checkedTargets takes a row number as an index into targets_, which sorted rows would break.
QTableWidget* table(const char* name, const QStringList& titles) {
    auto* created = new QTableWidget(0, static_cast<int>(titles.size()));
    created->setObjectName(name);
    created->setHorizontalHeaderLabels(titles);
    created->setSelectionBehavior(QAbstractItemView::SelectRows);
    created->setEditTriggers(QAbstractItemView::NoEditTriggers);
    created->verticalHeader()->setVisible(false);
    created->horizontalHeader()->setStretchLastSection(true);
    return created;
}

QTableWidgetItem* cell(const std::string& text) {
    return new QTableWidgetItem(qtText(text));
}

// A CSV field: quoted when it holds the separator, a quote or a line break.
std::string csvField(const std::string& text) {
    // Text without special characters is returned as it is. Otherwise it is wrapped and inner
    // quotes are doubled: A;B becomes "A;B", and say "x" becomes "say ""x""".
    if (text.find_first_of(";\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char ch : text) {
        quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    }
    return quoted + "\"";
}

} // namespace

BatchWindow::BatchWindow(OpenModule openModule, QtServices& services, std::optional<ui::CalendarDate> today,
                         QWidget* parent)
    : QWidget(parent), openModule_(std::move(openModule)), services_(services), today_(today) {
    setObjectName("batchWindow");
    setWindowTitle("DIME - SC em lote");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(selectionBox(), 1);
    auto* middle = new QHBoxLayout;
    middle->addWidget(periodBox());
    middle->addWidget(accountingBox());
    layout->addLayout(middle);
    layout->addWidget(resultsBox(), 1);
    // Called by hand because the tax list was filled before its signal was connected, so the first
    // selection loaded nothing.
    loadTargets();
}

QWidget* BatchWindow::selectionBox() {
    auto* box = new QGroupBox("Empresas");
    auto* layout = new QVBoxLayout(box);
    auto* top = new QHBoxLayout;
    tax_ = new QComboBox;
    tax_->setObjectName("taxList");
    // A failed query is shown and leaves taxes_ empty; the window still opens, with no tax and no
    // targets.
    try {
        taxes_ = taxChoices();
    } catch (const std::exception& error) {
        services_.showFailure(error.what());
    }
    // Added in the order of taxes_, because the list's index is later used as an index into
    // taxes_.
    for (const TaxChoice& tax : taxes_) {
        tax_->addItem(qtText(tax.code + " - " + tax.name));
    }
    filter_ = new QLineEdit;
    filter_->setObjectName("filterEdit");
    filter_->setPlaceholderText("código, nome ou inscrição");
    auto* all = button("allButton", "Todas");
    auto* none = button("noneButton", "Nenhuma");
    top->addWidget(new QLabel("Imposto"));
    top->addWidget(tax_);
    top->addSpacing(12);
    top->addWidget(new QLabel("Filtro"));
    top->addWidget(filter_, 1);
    top->addWidget(all);
    top->addWidget(none);
    layout->addLayout(top);
    targetTable_ = table("targetTable", {"Empresa", "Nome", "Inscrição"});
    layout->addWidget(targetTable_);
    connect(tax_, &QComboBox::currentIndexChanged, this, [this] { loadTargets(); });
    connect(filter_, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    // Both buttons act on the rows the filter shows and leave hidden ones as they are.
    connect(all, &QPushButton::clicked, this, [this] { checkVisible(true); });
    connect(none, &QPushButton::clicked, this, [this] { checkVisible(false); });
    return box;
}

QWidget* BatchWindow::periodBox() {
    auto* box = new QGroupBox("Exportação");
    auto* form = new QFormLayout(box);
    from_ = monthEdit("fromEdit");
    to_ = monthEdit("toEdit");
    auto* period = new QHBoxLayout;
    period->addWidget(from_);
    period->addWidget(new QLabel("a"));
    period->addWidget(to_);
    period->addStretch();
    form->addRow("Referência", period);
    book_ = digitsEdit("bookEdit", 10);
    form->addRow("Livro Magnético", book_);
    filePattern_ = new QLineEdit(DefaultFilePattern);
    filePattern_->setObjectName("filePatternEdit");
    filePattern_->setToolTip(qtText("Um nome por empresa, até " + std::to_string(fileNameLimit()) +
                                    " caracteres: {EMPRESA} o código da empresa, {INSCRICAO} a inscrição, "
                                    "{MM}, {AA}, {AAAA} e {MMAA} o mês final."));
    form->addRow("Nome do Arquivo", filePattern_);
    return box;
}

QWidget* BatchWindow::accountingBox() {
    auto* box = new QGroupBox("Dados Contábeis");
    auto* form = new QFormLayout(box);
    balanceSheet_ = new QCheckBox("Gera Registros de Balanço Patrimonial");
    balanceSheet_->setObjectName("balanceSheetBox");
    form->addRow(balanceSheet_);
    // The order matters: settings() reads statements_ by position, 0 asset, 1 liabilities, 2
    // result and 3 expenses.
    const std::pair<const char*, const char*> rows[] = {{"assetEdit", "Ativo"},
                                                        {"liabilitiesEdit", "Passivo"},
                                                        {"resultEdit", "Demonstração de Resultado"},
                                                        {"expensesEdit", "Detalhamento das Despesas"}};
    for (const auto& [name, caption] : rows) {
        statements_.push_back(digitsEdit(name, 2));
        form->addRow(caption, statements_.back());
    }
    accountingMonth_ = monthEdit("accountingMonthEdit");
    form->addRow("Data de referência contábil", accountingMonth_);
    connect(balanceSheet_, &QCheckBox::toggled, this, [this] { balanceSheetToggled(); });
    // An unticked box sends no signal at the start, so this call disables the edits. It has to
    // come after statements_ and accountingMonth_ are filled.
    balanceSheetToggled();
    return box;
}

QWidget* BatchWindow::resultsBox() {
    auto* box = new QGroupBox("Resultados");
    auto* layout = new QVBoxLayout(box);
    auto* actions = new QHBoxLayout;
    exportButton_ = button("exportButton", "Exportar");
    exportButton_->setIcon(glyphIcon("export"));
    saveButton_ = button("saveButton", "Salvar CSV...");
    // Stays off until a first run has gone through all its rows.
    saveButton_->setEnabled(false);
    progress_ = new QProgressBar;
    progress_->setObjectName("batchProgress");
    progress_->setFormat("%v de %m");
    progress_->setTextVisible(false); // until there is a count to show
    progress_->setValue(0);
    actions->addWidget(exportButton_);
    actions->addWidget(progress_, 1);
    actions->addWidget(saveButton_);
    layout->addLayout(actions);
    resultTable_ = table("resultTable", {"Empresa", "Inscrição", "Resultado", "Arquivo ou mensagem"});
    layout->addWidget(resultTable_);
    connect(exportButton_, &QPushButton::clicked, this, [this] { exportChecked(); });
    connect(saveButton_, &QPushButton::clicked, this, [this] { askWhereToSave(); });
    return box;
}

void BatchWindow::loadTargets() {
    // Table and targets_ are emptied together, so the early return below leaves both empty. The
    // index is -1 when the tax list has no entry.
    targetTable_->setRowCount(0);
    targets_.clear();
    const int index = tax_->currentIndex();
    if (index < 0 || index >= static_cast<int>(taxes_.size())) {
        return;
    }
    // targets_ is assigned only when the query succeeds; after a failure it is still empty and the
    // table gets no rows.
    try {
        targets_ = batchTargets(taxes_[static_cast<std::size_t>(index)].body);
    } catch (const std::exception& error) {
        services_.showFailure(error.what());
    }
    targetTable_->setRowCount(static_cast<int>(targets_.size()));
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        const int row = static_cast<int>(i);
        auto* company = cell(targets_[i].company);
        company->setFlags(company->flags() | Qt::ItemIsUserCheckable);
        // Every load starts with all rows checked, so changing the tax discards the earlier
        // choice.
        company->setCheckState(Qt::Checked);
        targetTable_->setItem(row, 0, company);
        targetTable_->setItem(row, 1, cell(targets_[i].companyName));
        targetTable_->setItem(row, 2, cell(targets_[i].registration));
    }
    targetTable_->resizeColumnsToContents();
    targetTable_->resizeRowsToContents();
    // The new rows start visible, so the filter text still in the edit is applied to them.
    applyFilter();
}

// A row is shown when any of its columns contains the text, ignoring case; an empty filter shows
// all. Hiding a row does not uncheck it, so a checked row is exported even while the filter hides
// it.
void BatchWindow::applyFilter() {
    const QString wanted = filter_->text().trimmed();
    for (int row = 0; row < targetTable_->rowCount(); ++row) {
        bool shown = wanted.isEmpty();
        for (int column = 0; column < targetTable_->columnCount() && !shown; ++column) {
            // item() can be used without a null check because loadTargets fills every column of
            // each row.
            shown = targetTable_->item(row, column)->text().contains(wanted, Qt::CaseInsensitive);
        }
        targetTable_->setRowHidden(row, !shown);
    }
}

// To export just the matches of a filter, clear all rows with the filter empty, type the filter,
// then check the visible ones.
void BatchWindow::checkVisible(bool checked) {
    for (int row = 0; row < targetTable_->rowCount(); ++row) {
        if (!targetTable_->isRowHidden(row)) {
            targetTable_->item(row, 0)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        }
    }
}

// Only disables the edits; their text stays and is there again when the box is ticked once more.
void BatchWindow::balanceSheetToggled() {
    for (QLineEdit* edit : statements_) {
        edit->setEnabled(balanceSheet_->isChecked());
    }
    accountingMonth_->setEnabled(balanceSheet_->isChecked());
}

std::vector<BatchTarget> BatchWindow::checkedTargets() const {
    std::vector<BatchTarget> checked;
    for (int row = 0; row < targetTable_->rowCount(); ++row) {
        if (targetTable_->item(row, 0)->checkState() == Qt::Checked) {
            checked.push_back(targets_[static_cast<std::size_t>(row)]);
        }
    }
    return checked;
}

BatchSettings BatchWindow::settings() const {
    BatchSettings settings;
    const int index = tax_->currentIndex();
    // Without a tax there are no targets either, so planBatch refuses the request before the empty
    // code is used.
    settings.tax = index >= 0 ? taxes_[static_cast<std::size_t>(index)].code : std::string();
    settings.from = utf8Text(from_->text());
    settings.to = utf8Text(to_->text());
    settings.book = utf8Text(book_->text());
    settings.balanceSheet = balanceSheet_->isChecked();
    settings.asset = utf8Text(statements_[0]->text());
    settings.liabilities = utf8Text(statements_[1]->text());
    settings.result = utf8Text(statements_[2]->text());
    settings.expenses = utf8Text(statements_[3]->text());
    settings.accountingMonth = utf8Text(accountingMonth_->text());
    // Trimmed so that a pattern of blanks counts as empty and is refused by planBatch.
    settings.filePattern = utf8Text(filePattern_->text().trimmed());
    settings.today = today_;
    return settings;
}

// Returns false when nothing was run and true once all rows have run, even if some of them ended
// in an error; the outcome of each is in results_.
bool BatchWindow::exportChecked() {
    // Events are processed during a run, between rows and while a modal form is open, so a second
    // call can arrive before the first has ended.
    if (running_) {
        return false;
    }
    std::vector<host::BatchRow> rows;
    // Planning comes before anything is cleared: a refused request leaves the results of the
    // previous run on screen and ready to save.
    try {
        rows = planBatch(settings(), checkedTargets());
    } catch (const BatchRefused& refused) {
        services_.showError(refused.what());
        return false;
    }
    if (ui::TForm* screen = host::findForm(host::ExportScreenName); screen != nullptr && screen->Visible()) {
        services_.showError("Feche a tela DIME - SC antes de exportar em lote: cada empresa é exportada "
                            "numa tela nova.");
        return false;
    }
    // The window takes no input while the rows run, whatever way the run ends.
    struct Running {
        BatchWindow& window;
        explicit Running(BatchWindow& w) : window(w) {
            window.running_ = true;
            // Disabling the window disables its children too. Enabling it again leaves off those
            // that were switched off on their own, such as the statement edits.
            window.setEnabled(false);
        }
        ~Running() {
            window.setEnabled(true);
            window.running_ = false;
        }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    } running(*this);
    results_.clear();
    resultTable_->setRowCount(0);
    progress_->setRange(0, static_cast<int>(rows.size()));
    progress_->setTextVisible(true);
    progress_->setValue(0);
    {
        // The order of these three matters: they are destroyed in reverse, so the earlier services
        // are back in place before batch and its stream go away.
        std::ostringstream dialogs;
        BatchServices batch(dialogs, services_);
        const ServicesReplaced replaced(batch);
        for (const host::BatchRow& row : rows) {
            // A row that fails comes back as a result with ok false, and the loop goes on with the
            // next one.
            results_.push_back(host::runBatchRow(openModule_, batch, row));
            showResult(results_.back());
            progress_->setValue(static_cast<int>(results_.size()));
            // The loop holds the GUI thread, so this lets the new line and the progress be
            // painted, while clicks and keys are kept back.
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    }
    saveButton_->setEnabled(true);
    return true;
}

void BatchWindow::showResult(const host::BatchResult& result) {
    // The old row count is the index of the line about to be added at the end.
    const int row = resultTable_->rowCount();
    resultTable_->insertRow(row);
    resultTable_->setItem(row, 0, cell(result.company));
    resultTable_->setItem(row, 1, cell(result.registration));
    resultTable_->setItem(row, 2, cell(result.ok ? "ok" : "erro"));
    resultTable_->setItem(row, 3, cell(result.pathOrMessage));
    resultTable_->resizeColumnsToContents();
    resultTable_->resizeRowToContents(row);
    resultTable_->scrollToItem(resultTable_->item(row, 0));
}

bool BatchWindow::saveResults(const QString& file) {
    // The first three bytes are the UTF-8 byte order mark, by which spreadsheets recognise the
    // encoding of the accents. It is a literal of its own because the E of "Empresa" is a
    // hexadecimal digit and would be read as part of the last escape.
    std::string text = "\xEF\xBB\xBF"
                       "Empresa;Inscrição;Resultado;Arquivo ou mensagem\r\n";
    for (const host::BatchResult& result : results_) {
        text += csvField(result.company) + ";" + csvField(result.registration) + ";" +
                (result.ok ? "ok" : "erro") + ";" + csvField(result.pathOrMessage) + "\r\n";
    }
    QFile out(file);
    // Succeeds only if the file opens, takes every byte and flushes. QFile buffers its writes, so
    // a full disk may show only at the flush. An existing file is replaced.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !out.flush()) {
        services_.showError("Não foi possível gravar os resultados em '" + utf8Text(file) +
                            "'; confira a pasta e a permissão de escrita.");
        return false;
    }
    return true;
}

void BatchWindow::askWhereToSave() {
    const QString file =
        QFileDialog::getSaveFileName(this, "Salvar resultados", "resultados.csv", "Planilha CSV (*.csv)");
    // An empty name means the dialog was cancelled. The result of saveResults is not needed, as it
    // shows its own error.
    if (!file.isEmpty()) {
        saveResults(file);
    }
}

} // namespace dimesc::gui
