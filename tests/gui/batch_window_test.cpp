// "DIME - SC em lote" over the demo database and the reference server: the list the shared tables give,
// the names the pattern gives, and the exports run row by row as export-batch runs them.

#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include <fstream>
#include <iterator>

#include "gui_fixture.h"
#include "host/gui/batch_window.h"
#include "server/storage/storage.h"

namespace dimesc::testing {
namespace {

// Drives the batch export window with mouse clicks and key presses, and calls batchTargets and
// planBatch directly for the rules that need no window. A tax's body decides which company and
// registration rows are listed; the checked rows and the typed settings become a plan of requests,
// and each request runs on a screen of its own. Dialogs open while a click is still being handled,
// so a test registers its answer with expectDialog before the action that raises one. Results are
// then read from the window, the output directory, the saved CSV file and the database.
class BatchWindowTest : public GuiTest {
  protected:
    gui::BatchWindow& openBatch() {
        window->batchAction().trigger();
        settle();
        gui::BatchWindow* batch = window->openBatch();
        if (batch == nullptr) {
            // Throws because ASSERT_NE needs a function that returns void; GoogleTest reports the
            // exception as a failure of the test.
            throw std::runtime_error("the batch window did not open");
        }
        return *batch;
    }

    template <class Widget> static Widget& child(const gui::BatchWindow& batch, const char* name) {
        // findChild gives null both for an unknown name and for a widget of another class, so a
        // wrong Widget type ends in the same error.
        auto* widget = batch.findChild<Widget*>(name);
        if (widget == nullptr) {
            throw std::runtime_error(std::string("no widget ") + name);
        }
        return *widget;
    }

    // A person clicks the field, empties it and types, key by key.
    static void typeInto(QLineEdit& edit, const QString& text) {
        mouseClick(edit);
        // Puts the cursor after the last character without selecting, so each Backspace takes one
        // character until nothing is left. The field must be one that Backspace can empty, or the
        // loop would not end.
        edit.end(false);
        while (!edit.text().isEmpty()) {
            sendKey(edit, Qt::Key_Backspace);
        }
        for (const QChar ch : text) {
            sendKey(edit, keyOf(ch), Qt::NoModifier, QString(ch));
        }
    }

    // Company and registration of each row the list shows, "*" in front of a checked one.
    static std::vector<std::string> shownRows(const QTableWidget& table) {
        std::vector<std::string> rows;
        for (int row = 0; row < table.rowCount(); ++row) {
            // Rows the filter leaves out stay in the table as hidden rows, so they have to be
            // skipped here.
            if (!table.isRowHidden(row)) {
                rows.push_back((table.item(row, 0)->checkState() == Qt::Checked ? "*" : "") +
                               table.item(row, 0)->text().toStdString() + " " +
                               table.item(row, 2)->text().toStdString());
            }
        }
        return rows;
    }

    static std::string contents(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(BatchWindowTest, ListsTheCompaniesWithTheRegistrationsTheTaxAsksFor) {
    struct Case {
        const char* body;
        std::vector<std::string> companyAndRegistration;
    };
    // The order of the rows counts as well. E and D list the same registrations and M another set,
    // while F and an empty body give each company once with no registration, which leaves the
    // space at the end of "01 ".
    const Case cases[] = {
        {"E", {"01 251234567", "01 252987654", "02 253456789", "03 254567890", "03 9012345678"}},
        {"D", {"01 251234567", "01 252987654", "02 253456789", "03 254567890", "03 9012345678"}},
        {"M", {"01 45821", "02 93310", "03 10442"}},
        {"F", {"01 ", "02 ", "03 "}},
        {"", {"01 ", "02 ", "03 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::vector<std::string> got;
        for (const gui::BatchTarget& target : gui::batchTargets(c.body)) {
            got.push_back(target.company + " " + target.registration);
            EXPECT_FALSE(target.companyName.empty());
        }
        EXPECT_EQ(got, c.companyAndRegistration);
    }
    // The window starts on the first tax, every row checked; the filter narrows, all and none act on
    // what it shows.
    gui::BatchWindow& batch = openBatch();
    auto& table = child<QTableWidget>(batch, "targetTable");
    EXPECT_EQ(child<QComboBox>(batch, "taxList").currentText(), "01 - ICMS");
    EXPECT_EQ(shownRows(table).front(), "*01 251234567");
    // With no filter typed yet this unchecks all five rows, the state the last check of the test
    // depends on.
    clickButton(child<QPushButton>(batch, "noneButton"));
    typeInto(child<QLineEdit>(batch, "filterEdit"), "serra");
    EXPECT_EQ(shownRows(table), (std::vector<std::string>{"03 254567890", "03 9012345678"}));
    // Checks just the two rows of company 03 now shown; the three hidden ones must stay unchecked,
    // as the full list proves once the filter is emptied.
    clickButton(child<QPushButton>(batch, "allButton"));
    typeInto(child<QLineEdit>(batch, "filterEdit"), "");
    EXPECT_EQ(shownRows(table), (std::vector<std::string>{"01 251234567", "01 252987654", "02 253456789",
                                                          "*03 254567890", "*03 9012345678"}));
}

TEST_F(BatchWindowTest, ThePatternMustGiveEachRowItsOwnNameWithinSixteenCharacters) {
    const std::vector<gui::BatchTarget> targets = gui::batchTargets("E");
    struct Case {
        const char* pattern;
        const char* to;
        std::string refusal; // empty: accepted
    };
    // In the second case D + 01 + 0309 + .TXT comes out the same for both registrations of company
    // 01. DIME251234567.TXT has 4 + 9 + 4 = 17 characters, one too many, while 9012345678.TXT has
    // 14. The last case keeps a good pattern and fails on a month written with one digit.
    const Case cases[] = {
        {"{INSCRICAO}.TXT", "03/2009", ""},
        {"D{EMPRESA}{MMAA}.TXT", "03/2009",
         "dá o mesmo nome 'D010309.TXT' à empresa 01, inscrição 251234567 e à "
         "empresa 01, inscrição 252987654"},
        {"DIME{INSCRICAO}.TXT", "03/2009",
         "à empresa 01, inscrição 251234567 o nome 'DIME251234567.TXT', que não cabe nos 16 caracteres"},
        {"D{CNPJ}.TXT", "03/2009", "tem o campo {CNPJ}, que não existe"},
        {"D{EMPRESA", "03/2009", "abre uma chave '{' que não fecha"},
        {"", "03/2009", "Informe o padrão do nome do arquivo"},
        {"{INSCRICAO}.TXT", "3/2009", "Informe a referência como dois meses MM/AAAA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        gui::BatchSettings settings;
        settings.tax = "01";
        settings.from = "01/2009";
        settings.to = c.to;
        settings.filePattern = c.pattern;
        try {
            const std::vector<host::BatchRow> rows = gui::planBatch(settings, targets);
            EXPECT_EQ(c.refusal, "");
            ASSERT_EQ(rows.size(), targets.size());
            EXPECT_EQ(rows.back().registration, "9012345678");
            EXPECT_EQ(rows.back().problem, "");
            // The file name is the last field of a request.
            EXPECT_EQ(rows.back().request.fields.back().value, "9012345678.TXT");
        } catch (const gui::BatchRefused& refused) {
            // Needed because a search for an empty text succeeds in any message, so the next check
            // alone would let an unexpected refusal pass.
            EXPECT_NE(c.refusal, "");
            EXPECT_NE(std::string(refused.what()).find(c.refusal), std::string::npos) << refused.what();
        }
    }
    // The window says so and exports nothing.
    gui::BatchWindow& batch = openBatch();
    // The pattern field is left as the window fills it and every row is still checked, so the two
    // registrations of company 01 clash.
    typeInto(child<QLineEdit>(batch, "fromEdit"), "01/2009");
    typeInto(child<QLineEdit>(batch, "toEdit"), "03/2009");
    expectDialog([](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        ASSERT_NE(box, nullptr);
        EXPECT_NE(box->text().toStdString().find("dá o mesmo nome 'D010309.TXT'"), std::string::npos);
        sendKey(*box, Qt::Key_Return);
    });
    clickButton(child<QPushButton>(batch, "exportButton"));
    EXPECT_TRUE(batch.results().empty());
    EXPECT_TRUE(std::filesystem::is_empty(outputDir));
}

TEST_F(BatchWindowTest, ExportsEachCheckedRowOnAFreshScreenAndAsksForMissingParameters) {
    gui::BatchWindow& batch = openBatch();
    auto& filter = child<QLineEdit>(batch, "filterEdit");
    clickButton(child<QPushButton>(batch, "noneButton"));
    // Each pass shows one row and checks it, keeping the row checked before. The two rows belong
    // to different companies, so the prefilled pattern gives D010309.TXT and D020309.TXT without a
    // clash.
    for (const char* registration : {"251234567", "253456789"}) {
        typeInto(filter, registration);
        clickButton(child<QPushButton>(batch, "allButton"));
    }
    typeInto(filter, "");
    typeInto(child<QLineEdit>(batch, "fromEdit"), "01/2009");
    typeInto(child<QLineEdit>(batch, "toEdit"), "03/2009");
    typeInto(child<QLineEdit>(batch, "bookEdit"), "1");
    clickButton(child<QCheckBox>(batch, "balanceSheetBox"));
    const std::pair<const char*, const char*> statements[] = {
        {"assetEdit", "01"}, {"liabilitiesEdit", "02"}, {"resultEdit", "03"}, {"expensesEdit", "04"}};
    for (const auto& [name, code] : statements) {
        typeInto(child<QLineEdit>(batch, name), code);
    }
    typeInto(child<QLineEdit>(batch, "accountingMonthEdit"), "03/2009");

    // Company 02 has no parameters: its screen opens for the person, who closes it.
    expectDialog([](QDialog& dialog) {
        auto* screen = qobject_cast<gui::FormDialog*>(&dialog);
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->windowTitle(), "Parâmetros Gerais - DIME -SC");
        // The dialog belongs to the second row: company 01 went through without a question.
        EXPECT_EQ(widgetOf<QLineEdit>(screen->view(), "dbeEmpresa").text().left(5), "02 - ");
        // Escape leaves the parameters incomplete, so this row ends with the message for a missing
        // value while the row before it keeps its file.
        sendKey(*screen, Qt::Key_Escape);
    });
    clickButton(child<QPushButton>(batch, "exportButton"));

    const std::vector<host::BatchResult>& results = batch.results();
    ASSERT_EQ(results.size(), 2u);
    const std::filesystem::path written = outputDir / "D010309.TXT";
    EXPECT_TRUE(results[0].ok) << results[0].pathOrMessage;
    // pathOrMessage holds the written path when ok is true and the error text when it is false.
    EXPECT_EQ(std::filesystem::path(results[0].pathOrMessage).filename(), "D010309.TXT");
    EXPECT_TRUE(std::filesystem::exists(written));
    EXPECT_FALSE(results[1].ok);
    EXPECT_EQ(results[1].company, "02");
    // The screen's own message, without the command line's advice on options or columns.
    EXPECT_EQ(results[1].pathOrMessage, "Classe de Vencimento deve ser informado.");
    EXPECT_FALSE(std::filesystem::exists(outputDir / "D020309.TXT"));
    // Each row's screen was closed after it.
    EXPECT_EQ(frmDimeSC, nullptr);
    const auto& progress = child<QProgressBar>(batch, "batchProgress");
    // A failed row counts as done, so the bar still reaches its maximum.
    EXPECT_EQ(progress.value(), 2);
    EXPECT_EQ(progress.maximum(), 2);
    const auto& table = child<QTableWidget>(batch, "resultTable");
    ASSERT_EQ(table.rowCount(), 2);
    EXPECT_EQ(table.item(0, 2)->text(), "ok");
    EXPECT_EQ(table.item(1, 2)->text(), "erro");

    const std::filesystem::path csv = dir / "resultados.csv";
    ASSERT_TRUE(batch.saveResults(QString::fromStdString(csv.string())));
    // The first three bytes are the UTF-8 byte order mark. They stand in a literal of their own
    // because the E of Empresa is a hexadecimal digit and would be read as part of the escape
    // before it. Each result then takes one line with its fields split by semicolons and ended by
    // CR LF.
    EXPECT_EQ(contents(csv), "\xEF\xBB\xBF"
                             "Empresa;Inscrição;Resultado;Arquivo ou mensagem\r\n"
                             "01;251234567;ok;" +
                                 results[0].pathOrMessage + "\r\n02;253456789;erro;" +
                                 results[1].pathOrMessage + "\r\n");
}

TEST_F(BatchWindowTest, ParametersThePersonCompletesAreSavedAndTheRowGoesOn) {
    gui::BatchWindow& batch = openBatch();
    clickButton(child<QPushButton>(batch, "noneButton"));
    typeInto(child<QLineEdit>(batch, "filterEdit"), "253456789");
    clickButton(child<QPushButton>(batch, "allButton"));
    typeInto(child<QLineEdit>(batch, "fromEdit"), "01/2009");
    typeInto(child<QLineEdit>(batch, "toEdit"), "03/2009");
    expectDialog([](QDialog& dialog) {
        ASSERT_NE(qobject_cast<gui::FormDialog*>(&dialog), nullptr);
        // The refused confirm left the cursor on the first missing value.
        typeKeys("7");
        pressKey(Qt::Key_Tab);
        typeKeys("12");
        pressKey(Qt::Key_Tab);
        // Down picks a value in each of the ten lists and Tab moves on to the next; Return then
        // confirms the screen.
        for (int list = 0; list < 10; ++list) {
            pressKey(Qt::Key_Down);
            pressKey(Qt::Key_Tab);
        }
        pressKey(Qt::Key_Return);
    });
    clickButton(child<QPushButton>(batch, "exportButton"));

    // Reads the table through a connection of its own, so the values must have been stored, not
    // just kept by the screen.
    server::Database db(dbPath);
    server::Statement select(db, "SELECT STCLASSE, STNUMTRAB FROM PARAMDIMESC "
                                 "WHERE CDEMPRESA = '02' AND CDINSCRICAO = '253456789'");
    ASSERT_TRUE(select.step());
    // The typed 7 is stored padded with zeros to five digits.
    EXPECT_EQ(select.text(0), "00007");
    EXPECT_EQ(select.text(1), "12");
    ASSERT_EQ(batch.results().size(), 1u);
    // The export went on past the parameters to the server, which found company 02's maps unlocked.
    EXPECT_FALSE(batch.results()[0].ok);
    EXPECT_EQ(batch.results()[0].pathOrMessage,
              "Para geração da declaração acessória o mapa deve estar bloqueado.");
}

TEST_F(BatchWindowTest, TheMainWindowIsTitledAsTheProductAndItsHelpMenuShowsTheVersion) {
    EXPECT_EQ(window->windowTitle(), "DIME - SC");
    QMenu* help = window->findChild<QMenu*>("helpMenu");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->title(), "&Ajuda");
    expectDialog([](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Sobre");
        // Checks the start of the text alone, so the version number may change without breaking
        // the test.
        EXPECT_TRUE(box->text().startsWith("DIME - SC\nVersão ")) << box->text().toStdString();
        sendKey(*box, Qt::Key_Return);
    });
    window->findChild<QAction*>("aboutAction")->trigger();
    settle();
    window->findChild<QAction*>("quitAction")->trigger();
    settle();
    EXPECT_FALSE(window->isVisible());
}

} // namespace
} // namespace dimesc::testing
