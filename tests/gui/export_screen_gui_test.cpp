// The export screen and the parameters screen as Qt windows, driven with real key and mouse events.

#include <QLabel>
#include <QMdiArea>
#include <QPointer>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gui_fixture.h"
#include "server/cli/demo_data.h"
#include "server/storage/schema.h"
#include "server/storage/storage.h"

namespace dimesc::testing {
namespace {

// Drives the export screen, its pick list, the parameters dialog and the wait window with
// simulated keys and clicks. Each test then compares what the widgets show with what the form
// objects behind them hold, and some also read the database or the written file. A test starts
// from openFromMenu and reaches widgets by name through the view it returns. Answers to dialogs
// and messages are registered with expectDialog or expectMessage before the key or click that
// raises them, in the order they will appear. The form pointers and parameter values are globals
// shared with the program.
class ExportScreenGuiTest : public GuiTest {};

// Reads the name straight from the database file over a connection of its own, so expected values
// follow the stored data instead of being repeated in the tests. A code without a row gives an
// empty string.
std::string companyName(const std::string& dbPath, const std::string& code) {
    server::Database db(dbPath);
    server::Statement select(db, "SELECT NMEMPRESA FROM EMPRESA WHERE CDEMPRESA = ?1");
    select.bind(1, code);
    return select.step() ? std::string(select.text(0)) : std::string();
}

TEST_F(ExportScreenGuiTest, UnknownTaxShowsTheErrorAndLeavesTheFocusInTheTaxField) {
    gui::FormView& view = openFromMenu();
    auto& tax = widgetOf<QLineEdit>(view, "medCdImposto");
    mouseClick(tax);
    ASSERT_EQ(keyboardFocus(), &tax);
    typeKeys("99");
    // The answer has to be registered before Tab is pressed, because leaving the field is what
    // raises the error box. The Return sent inside the handler dismisses it.
    expectDialog([](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text().toStdString(), "Imposto não cadastrado. ");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        sendKey(*box, Qt::Key_Return);
    });
    pressKey(Qt::Key_Tab);

    // The trailing blank belongs to the message text, and the comparison is exact. It also proves
    // that this was the sole message.
    EXPECT_EQ(messages,
              (std::vector<std::pair<std::string, std::string>>{{"error", "Imposto não cadastrado. "}}));
    // The form keeps its own record of the active control beside Qt's keyboard focus, so both are
    // checked: they must agree that the tax field was not left.
    EXPECT_EQ(frmDimeSC->ActiveControl(), &frmDimeSC->medCdImposto);
    EXPECT_EQ(keyboardFocus(), &tax);
    EXPECT_EQ(tax.text(), "99");
    // Typing goes on in the tax field: the next key replaces nothing elsewhere.
    pressKey(Qt::Key_Backspace);
    // The form's text leaves out the mask's blank that the widget still shows, so the same field
    // reads as one character here and as two below.
    EXPECT_EQ(frmDimeSC->medCdImposto.Text(), "9");
    EXPECT_EQ(tax.text(), "9 "); // the mask's blank stands in the empty position
}

// The cases share one screen and run in order, so the later ones also test the change back: after
// tax 2 has enabled the registration widgets, tax 3 must disable them again.
TEST_F(ExportScreenGuiTest, TheTaxDecidesWhetherTheRegistrationWidgetsAreEnabled) {
    struct Case {
        const char* typed;
        const char* name;
        bool asksRegistration;
    };
    // 01 state ("E"), 02 municipal ("M"), 03 federal ("F"), 04 no collecting body.
    const Case cases[] = {{"1", "ICMS", true}, {"2", "ISS", true}, {"3", "IPI", false}, {"4", "IRPJ", false}};
    gui::FormView& view = openFromMenu();
    auto& tax = widgetOf<QLineEdit>(view, "medCdImposto");
    auto& registration = widgetOf<QLineEdit>(view, "edtNrInscricao");
    auto& registrationButton = widgetOf<QToolButton>(view, "btpInscricao");
    auto& registrationLabel = widgetOf<QLabel>(view, "lblInscricao");
    EXPECT_FALSE(registration.isEnabled());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        mouseClick(tax);
        // From the second case on the field still holds the previous code, such as "01", which
        // takes two Backspaces. The loop asks the form's text because the widget's may contain
        // mask blanks and so not read as empty.
        while (!frmDimeSC->medCdImposto.Text().empty()) {
            pressKey(Qt::Key_Backspace);
        }
        typeKeys(c.typed);
        pressKey(Qt::Key_Tab);
        // Leaving the field pads the code to two digits: "1" becomes "01".
        EXPECT_EQ(tax.text(), QString("0") + c.typed);
        EXPECT_EQ(widgetOf<QLineEdit>(view, "edtNmImposto").text().toStdString(), c.name);
        EXPECT_EQ(registration.isEnabled(), c.asksRegistration);
        EXPECT_EQ(registrationButton.isEnabled(), c.asksRegistration);
        EXPECT_EQ(registrationLabel.isEnabled(), c.asksRegistration);
        // The company field is next in the Tab order whether or not the tax asks for a
        // registration.
        EXPECT_EQ(keyboardFocus(), &widgetOf<QLineEdit>(view, "medCdEmpresa"));
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(ExportScreenGuiTest, PickingACompanyFillsCodeAndName) {
    gui::FormView& view = openFromMenu();
    // Escape closes the list without a pick; the filter narrows the rows as one types; Enter picks.
    expectDialog([](QDialog& dialog) {
        auto* pick = qobject_cast<gui::PickDialog*>(&dialog);
        ASSERT_NE(pick, nullptr);
        EXPECT_EQ(pick->windowTitle(), "Empresa");
        EXPECT_EQ(pick->shownRowCount(), 3);
        // Escape goes to the filter box, where the user would be typing, and must still close the
        // whole list.
        sendKey(pick->filterBox(), Qt::Key_Escape);
    });
    expectDialog([](QDialog& dialog) {
        auto& pick = static_cast<gui::PickDialog&>(dialog);
        QAbstractItemModel& rows = *pick.table().model();
        EXPECT_EQ(rows.headerData(0, Qt::Horizontal).toString(), "Código");
        EXPECT_EQ(rows.headerData(1, Qt::Horizontal).toString(), "Nome");
        pick.filterBox().setFocus();
        typeKeys("zz");
        // No row contains "zz", so the count falls from three to zero and the label for an empty
        // list appears. Two Backspaces undo the filter before the next one is typed.
        EXPECT_EQ(pick.shownRowCount(), 0);
        EXPECT_FALSE(pick.emptyLabel().isHidden());
        EXPECT_EQ(pick.emptyLabel().text(), "Não há empresa cadastrada.");
        pressKey(Qt::Key_Backspace);
        pressKey(Qt::Key_Backspace);
        typeKeys("VALE");
        // Asserted rather than expected, since reading row 0 below needs a row to be there.
        ASSERT_EQ(pick.shownRowCount(), 1);
        EXPECT_TRUE(pick.emptyLabel().isHidden());
        EXPECT_EQ(rows.index(0, 0).data().toString(), "02");
        pressKey(Qt::Key_Return);
    });
    auto& button = widgetOf<QToolButton>(view, "btpEmpresa");
    EXPECT_EQ(button.toolTip(), "Pesquisar");
    clickButton(button);
    // The first click used up the Escape handler, so nothing may have been filled in. The second
    // click meets the handler that picks a row.
    EXPECT_TRUE(frmDimeSC->medCdEmpresa.Text().empty());
    clickButton(button);

    EXPECT_EQ(frmDimeSC->medCdEmpresa.Text(), "02");
    EXPECT_EQ(widgetOf<QLineEdit>(view, "medCdEmpresa").text(), "02");
    EXPECT_EQ(widgetOf<QLineEdit>(view, "edtNmEmpresa").text().toStdString(), companyName(dbPath, "02"));
    EXPECT_EQ(frmDimeSC->edtNmEmpresa.Text(), companyName(dbPath, "02"));
    EXPECT_TRUE(messages.empty());
}

// Fills tax, company and registration key by key, each left with Tab.
void fillSelection(const char* tax, const char* company, const char* registration) {
    // Nothing is clicked here: the keyboard focus must already be in the tax field, and the tax
    // must be one that enables the registration field, or the third text would land elsewhere.
    // Afterwards the focus is in the initial month.
    typeKeys(tax);
    pressKey(Qt::Key_Tab);
    typeKeys(company);
    pressKey(Qt::Key_Tab);
    typeKeys(registration);
    pressKey(Qt::Key_Tab);
}

// Returns the twelve columns in SELECT order, so index 0 is STCLASSE, 1 is STNUMTRAB and 11 is
// STTPATIVIDADE. An empty vector means there is no record; a record gives twelve entries even if
// some are blank. The loop bound must change along with the column list.
std::vector<std::string> storedParams(const std::string& dbPath, const std::string& company,
                                      const std::string& registration) {
    server::Database db(dbPath);
    server::Statement select(db, "SELECT STCLASSE, STNUMTRAB, STTIPODECLARACAO, STTIPOREGIME, STCONSOLIDADA, "
                                 "STCENTRALIZADA, STMOVIMENTO, STTRIBUTARIO, STESCCONTABIL, STINCFISCAL, "
                                 "STGERINVENTARIO, STTPATIVIDADE FROM PARAMDIMESC "
                                 "WHERE CDEMPRESA = ?1 AND CDINSCRICAO = ?2");
    select.bind(1, company).bind(2, registration);
    std::vector<std::string> values;
    if (select.step()) {
        for (int column = 0; column < 12; ++column) {
            values.emplace_back(select.text(column));
        }
    }
    return values;
}

// Each label's text stands level with the text of the control on its row.
void expectLabelsLevelWithTheirControls(const gui::FormView& params) {
    const std::pair<const char*, const char*> rows[] = {{"lblEmpresa", "dbeEmpresa"},
                                                        {"lblClasVenc", "edtClasVenc"},
                                                        {"lblTrab", "edtNmTrab"},
                                                        {"lblTipoDeclaracao", "cbbTipoDeclaracao"},
                                                        {"lblTpAtividade", "cbbTpAtividade"}};
    for (const auto& [label, control] : rows) {
        SCOPED_TRACE(label);
        const QRect labelBox = widgetOf<QLabel>(params, label).geometry();
        const QRect controlBox = params.widgetNamed(control)->geometry();
        // One pixel of difference is allowed because centers are whole numbers and heights may be
        // odd or even. geometry() is relative to the parent widget, so the comparison counts on
        // label and control having the same parent.
        EXPECT_LE(std::abs(labelBox.center().y() - controlBox.center().y()), 1);
    }
}

TEST_F(ExportScreenGuiTest,
       ExportWithMissingParametersOpensTheParametersDialogAndConfirmSavesThroughTheServer) {
    gui::FormView& view = openFromMenu();
    fillSelection("1", "2", "253456789");
    // Leaving the initial month with the final one still empty asks for the final month.
    typeKeys("012009");
    expectMessage("Data final deve ser informada.");
    pressKey(Qt::Key_Tab);
    ASSERT_EQ(keyboardFocus(), &widgetOf<QLineEdit>(view, "depMesFinal"));
    typeKeys("032009");
    mouseClick(widgetOf<QLineEdit>(view, "edtNmArquivo"));
    typeKeys("DIME0309");
    // Proves that no record exists beforehand, so the values read at the end can only come from
    // the dialog. The company typed as "2" is stored as "02".
    ASSERT_TRUE(storedParams(dbPath, "02", "253456789").empty());

    // One click on the export button raises both this message and then the dialog, so both answers
    // are registered ahead of it.
    expectMessage("Parâmentros Gerais - Dime -SC devem ser informados.");
    const std::string company = companyName(dbPath, "02");
    expectDialog([&company](QDialog& dialog) {
        auto* screen = qobject_cast<gui::FormDialog*>(&dialog);
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->windowTitle(), "Parâmetros Gerais - DIME -SC");
        const gui::FormView& params = screen->view();
        EXPECT_EQ(widgetOf<QLineEdit>(params, "dbeEmpresa").text().toStdString(), "02 - " + company);
        ASSERT_EQ(keyboardFocus(), &widgetOf<QLineEdit>(params, "edtClasVenc"));
        expectLabelsLevelWithTheirControls(params);
        // Five digits fit the due class with room around them: on each side two pixels of frame, two
        // of the box's own margin and four more.
        const auto& dueClass = widgetOf<QLineEdit>(params, "edtClasVenc");
        // The 16 is both sides together: 2 + 2 + 4 = 8 pixels on each.
        EXPECT_LE(dueClass.fontMetrics().horizontalAdvance("00000") + 16, dueClass.width());
        // The letter is dropped and Tab pads what remains to five digits, so "7x" ends as "00007".
        typeKeys("7x"); // the due class takes digits only
        pressKey(Qt::Key_Tab);
        EXPECT_EQ(widgetOf<QLineEdit>(params, "edtClasVenc").text(), "00007");
        typeKeys("12");
        pressKey(Qt::Key_Tab);
        // The first list with the mouse: it opens, and the item picked in it is the toolkit's choice.
        auto& declarationType = widgetOf<QComboBox>(params, "cbbTipoDeclaracao");
        mouseClick(declarationType);
        ASSERT_EQ(frmParamDimeSc->ActiveControl(), &frmParamDimeSc->cbbTipoDeclaracao);
        ASSERT_TRUE(declarationType.view()->isVisible());
        // The keys go to the opened list itself, not to the combo box, as the list is what handles
        // them while it is open.
        sendKey(*declarationType.view(), Qt::Key_Down);
        sendKey(*declarationType.view(), Qt::Key_Return);
        EXPECT_FALSE(declarationType.view()->isVisible());
        EXPECT_EQ(frmParamDimeSc->cbbTipoDeclaracao.ItemIndex(), declarationType.currentIndex());
        EXPECT_NE(declarationType.currentIndex(), -1);
        pressKey(Qt::Key_Tab);
        // The other nine lists with the keyboard: Down selects the first item.
        for (int list = 0; list < 9; ++list) {
            // With the two typed fields and the list picked by mouse, these nine make up the
            // twelve stored columns: 2 + 1 + 9.
            pressKey(Qt::Key_Down);
            pressKey(Qt::Key_Tab);
        }
        pressKey(Qt::Key_Return);
    });
    clickButton(widgetOf<QToolButton>(view, "sbtImportExport"));

    const std::vector<std::string> saved = storedParams(dbPath, "02", "253456789");
    ASSERT_EQ(saved.size(), 12u);
    EXPECT_EQ(saved[0], "00007");
    EXPECT_EQ(saved[1], "12");
    EXPECT_FALSE(saved[2].empty());
    // Down chose the first item of the last list, and it is stored as its code.
    EXPECT_EQ(saved[11], "001");
    // Confirming also leaves the values in the globals, which must match the saved record.
    EXPECT_EQ(stClasse, "00007");
    EXPECT_EQ(stNumTrab, "12");
    // The parameters screen is gone; the export screen has the keyboard again.
    EXPECT_EQ(frmParamDimeSc, nullptr);
    EXPECT_EQ(keyboardFocus(), &widgetOf<QLineEdit>(view, "edtNmArquivo"));
}

// Counts what the wait window paints.
class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        // Returning false lets the label go on to handle the event; true would swallow the paint
        // being counted.
        return false;
    }
};

TEST_F(ExportScreenGuiTest, AFullExportWritesTheFileWhileTheWaitWindowCountsPages) {
    stopServer();
    {
        // The inner scope closes this connection before the server is started again on the same
        // file.
        server::Database db(dbPath);
        server::loadLargeDeclaration(db, 100010, 40); // three pages of 50000 lines
    }
    startServer();
    gui::FormView& view = openFromMenu();
    fillSelection("1", "90", "259000001");
    typeKeys("012020");
    expectMessage("Data final deve ser informada.");
    pressKey(Qt::Key_Tab);
    typeKeys("122020");
    mouseClick(widgetOf<QLineEdit>(view, "edtNmArquivo"));
    typeKeys("DIME2020");

    // The first click finds no parameter values: the stored record is confirmed as loaded.
    expectMessage("Parâmentros Gerais - Dime -SC devem ser informados.");
    expectDialog([](QDialog& dialog) {
        ASSERT_NE(qobject_cast<gui::FormDialog*>(&dialog), nullptr);
        pressKey(Qt::Key_Return);
    });
    auto& exportButton = widgetOf<QToolButton>(view, "sbtImportExport");
    clickButton(exportButton);
    // Shows that the stored record reached the globals, which the second click needs in order to
    // export without asking again.
    ASSERT_EQ(stTpAtividade.substr(0, 3), "008");

    gui::WaitWindow& wait = qt->waitWindow();
    PaintCounter counter;
    wait.findChild<QLabel*>("waitProgress")->installEventFilter(&counter);
    std::vector<std::string> progress;
    std::vector<int> paintsBefore;
    QObject::connect(qt.get(), &gui::QtServices::progressShown, [&](const QString& text) {
        EXPECT_TRUE(wait.isVisible());
        EXPECT_EQ(wait.caption(), "Carregando dados do servidor...");
        EXPECT_EQ(wait.progress(), text);
        progress.push_back(text.toStdString());
        // Sampled as the signal arrives, so each entry holds the paints made before that page's
        // count was announced.
        paintsBefore.push_back(counter.paints);
    });
    expectMessage("Exportação foi concluída com sucesso.  ");
    clickButton(exportButton);

    // The counts are running totals: 50000, then 100000, and the last page adds the remaining 10
    // lines.
    EXPECT_EQ(progress, (std::vector<std::string>{"1 página, 50000 linhas", "2 páginas, 100000 linhas",
                                                  "3 páginas, 100010 linhas"}));
    // Each new count was painted before the next page came: the window kept painting meanwhile.
    ASSERT_EQ(paintsBefore.size(), 3u);
    EXPECT_GT(paintsBefore[1], paintsBefore[0]);
    EXPECT_GT(paintsBefore[2], paintsBefore[1]);
    EXPECT_FALSE(wait.isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(window->statusBar()->currentMessage().toStdString(),
              "Arquivo gravado: " +
                  std::filesystem::absolute(outputDir / "DIME2020").lexically_normal().string());

    // Binary mode keeps the line ends as written, so the "\r\n" check below sees the real bytes.
    std::ifstream file(outputDir / "DIME2020", std::ios::binary);
    ASSERT_TRUE(file.is_open());
    const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 100010);
    EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
}

TEST_F(ExportScreenGuiTest, ASecondMenuCallBringsTheScreenBackInItsNormalSizeAndClosingEndsIt) {
    gui::FormView& view = openFromMenu();
    // A QPointer turns null when its object is deleted, so the child can still be examined after
    // close().
    const QPointer<gui::MdiChild> child = window->childOf(*frmDimeSC);
    child->showMinimized();
    EXPECT_EQ(frmDimeSC->WindowState(), ui::wsMinimized);
    TfrmDimeSC* first = frmDimeSC;

    EXPECT_EQ(&openFromMenu(), &view);
    EXPECT_EQ(frmDimeSC, first);
    EXPECT_EQ(frmDimeSC->WindowState(), ui::wsNormal);
    EXPECT_FALSE(child->isMinimized());
    EXPECT_EQ(window->mdiArea().activeSubWindow(), child);

    child->close();
    EXPECT_FALSE(boIdCriado);
    EXPECT_EQ(frmDimeSC, nullptr);
    // Closing may delete the child at once or hide it first and delete it later; either is
    // accepted.
    EXPECT_TRUE(child.isNull() || child->isHidden());
    gui::FormView& again = openFromMenu();
    EXPECT_EQ(again.form(), frmDimeSC);
    EXPECT_TRUE(window->childOf(*frmDimeSC)->isVisible());
}

TEST_F(ExportScreenGuiTest, AMaximizedScreenKeepsItsLayoutRightUnderTheToolbar) {
    gui::FormView& view = openFromMenu();
    window->resize(1000, 800);
    // Taken after the main window's resize and before maximizing, so only the effect of maximizing
    // is compared.
    const QSize normalSize = view.size();
    gui::MdiChild* child = window->childOf(*frmDimeSC);
    child->showMaximized(); // the window's own maximize button
    settle();
    EXPECT_EQ(frmDimeSC->WindowState(), ui::wsMaximized);
    // The form at the area's top left, at its own size: no band between the toolbar and the fields.
    const QPoint areaTop = window->mdiArea().viewport()->mapTo(window.get(), QPoint(0, 0));
    // Both points are mapped into the main window's coordinates, since the view and the area's
    // viewport have different origins.
    EXPECT_EQ(view.mapTo(window.get(), QPoint(0, 0)), areaTop);
    EXPECT_EQ(view.size(), normalSize);
}

} // namespace
} // namespace dimesc::testing
