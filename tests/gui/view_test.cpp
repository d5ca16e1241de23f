// The view of any toolkit form: widgets for controls, property changes followed, input handed to the
// toolkit (never applied by Qt on its own), the focus, modal forms and the failure display.

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>

#include "gui_fixture.h"
#include "platform/ui/recording_services.h"

namespace dimesc::testing {
namespace {

using namespace ui;

// Checks the view layer with small forms built here. Changes to a form run inside
// Application().dispatch, and the tests then compare the widgets, found by control name, with the
// form's properties. Input takes the opposite path: events go to a widget, and both the toolkit
// control and the widget are read afterwards, so an edit made by Qt alone shows up. Modal forms
// and failure boxes block in their own event loops, so their scripts are queued before the click
// that opens them. The pick list is built and measured directly.
class SampleForm : public TForm {
  public:
    // The bounds are left, top, width and height within the parent control. The table in the
    // geometry test repeats these numbers, so both must change together.
    explicit SampleForm(TComponent* owner) : TForm(owner, "frmSample") {
        setCaption("Amostra");
        setFormStyle(fsMDIChild);
        setClientWidth(300);
        setClientHeight(190);
        lblCodigo.setCaption("Código");
        lblCodigo.setBounds(8, 11, 60, 13);
        // Two digit places with a space as the blank: a lone 7 is shown as "7 ".
        medCodigo.setEditMask("99;0; ");
        medCodigo.setMaxLength(2);
        medCodigo.setColor(clInfoBk);
        medCodigo.setBounds(80, 8, 40, 21);
        edtNome.setColor(clBtnFace);
        edtNome.setBounds(130, 8, 150, 21);
        cbbTipo.setItems({"1 - Um", "2 - Dois"});
        cbbTipo.setBounds(80, 36, 120, 21);
        chkMarca.setCaption("Marcar");
        chkMarca.setBounds(80, 64, 100, 17);
        grbGrupo.setCaption("Grupo");
        grbGrupo.setBounds(8, 88, 200, 60);
        edtDentro.setBounds(10, 24, 100, 21);
        panBotoes.setBounds(220, 88, 70, 60);
        // The text before the bar is the short hint, the one expected as the tool tip.
        sbtSalvar.setHint("Salvar|Grava os dados");
        sbtSalvar.setShowHint(true);
        sbtSalvar.setGlyph("export");
        sbtSalvar.setBounds(4, 4, 32, 32);
        pgbAndamento.setBounds(8, 160, 200, 16);
        pgbAndamento.setPosition(40);
        // Orders 0 to 4 make medCodigo the first control to get the focus. edtDentro is left out
        // because its parent is the group, not the form.
        int order = 0;
        for (TControl* control :
             std::initializer_list<TControl*>{&medCodigo, &edtNome, &cbbTipo, &chkMarca, &grbGrupo}) {
            control->setTabOrder(order++);
        }
    }

    // Members are built in declaration order, before the constructor body runs. A parent such as
    // grbGrupo therefore has to stand above the controls that are given its address.
    TLabel lblCodigo{this, "lblCodigo", this};
    TMaskEdit medCodigo{this, "medCodigo", this};
    TEdit edtNome{this, "edtNome", this};
    TComboBox cbbTipo{this, "cbbTipo", this};
    TCheckBox chkMarca{this, "chkMarca", this};
    TGroupBox grbGrupo{this, "grbGrupo", this};
    TEdit edtDentro{this, "edtDentro", &grbGrupo};
    TPanel panBotoes{this, "panBotoes", this};
    TSpeedButton sbtSalvar{this, "sbtSalvar", &panBotoes};
    TProgressBar pgbAndamento{this, "pgbAndamento", this};
};

// A modal form with one edit; with its keys on, Enter confirms and Escape closes it.
class ModalForm : public TForm {
  public:
    ModalForm(TComponent* owner, bool keysOn) : TForm(owner, "frmModal") {
        setCaption("Janela modal");
        setClientWidth(200);
        setClientHeight(60);
        // The edit holds the focus, so the form's own handlers need the preview to see the keys
        // typed there.
        setKeyPreview(true);
        edtValor.setBounds(8, 8, 120, 21);
        if (keysOn) {
            OnKeyDown = [this](TObject&, int& key, TShiftState) {
                if (key == VK_RETURN) {
                    setModalResult(mrOk);
                }
            };
            // Escape is caught as a character, not as a key code. Close sets no result of its own
            // here, and the caller of ShowModal then gets mrCancel.
            OnKeyPress = [this](TObject&, char32_t& key) {
                if (key == U'\x1b') {
                    Close();
                }
            };
        }
    }

    TEdit edtValor{this, "edtValor", this};
};

// The front end over a bare MDI host form and recording services, with no database or server
// behind it.
class ViewTest : public ::testing::Test, public QtFrontEnd {
  protected:
    void SetUp() override {
        qtApplication();
        // The application scope has to exist before the first CreateForm, and the host form before
        // the main window that is built over it.
        scope = std::make_unique<ApplicationScope>(recording);
        host = Application().CreateForm<TForm>("frmHost");
        host->setFormStyle(fsMDIForm);
        // The module's menu entry does nothing here; the tests open their forms themselves.
        startFrontEnd(*host, [] { return Outcome::Done; });
    }

    void TearDown() override {
        // The reverse of SetUp: the main window refers to the host form, so it goes before the
        // application scope does.
        stopFrontEnd(recording);
        scope.reset();
    }

    // Creates and shows the form in one dispatched step. The settle after it lets Qt handle the
    // activation, so callers can read widgets and focus at once.
    SampleForm& showSample() {
        SampleForm* form = nullptr;
        Application().dispatch([&form] {
            form = Application().CreateForm<SampleForm>();
            form->Show();
        });
        settle();
        return *form;
    }

    // Precondition: the form already has a view, as the registry's result is dereferenced at once.
    gui::FormView& viewOf(const TForm& form) const { return *views->viewOf(form); }

    // Declared before scope, which is built on it, and so destroyed after it.
    RecordingServices recording;
    std::unique_ptr<ApplicationScope> scope;
    TForm* host = nullptr;
};

TEST_F(ViewTest, EachControlIsShownByItsWidgetWhereItsGeometryPlacesIt) {
    SampleForm& form = showSample();
    const gui::FormView& view = viewOf(form);
    struct Expected {
        const char* name;
        const char* widgetClass;
        QRect geometry;
    };
    // Geometry is relative to the parent widget: edtDentro is expected at (10, 24), although on
    // the form it lies at (18, 112), from 8 + 10 and 88 + 24.
    const Expected expected[] = {
        {"medCodigo", "QLineEdit", {80, 8, 40, 21}},         {"edtNome", "QLineEdit", {130, 8, 150, 21}},
        {"cbbTipo", "QComboBox", {80, 36, 120, 21}},         {"chkMarca", "QCheckBox", {80, 64, 100, 17}},
        {"grbGrupo", "QGroupBox", {8, 88, 200, 60}},         {"edtDentro", "QLineEdit", {10, 24, 100, 21}},
        {"panBotoes", "QFrame", {220, 88, 70, 60}},          {"sbtSalvar", "QToolButton", {4, 4, 32, 32}},
        {"pgbAndamento", "QProgressBar", {8, 160, 200, 16}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        QWidget* widget = view.widgetNamed(e.name);
        ASSERT_NE(widget, nullptr);
        // The meta-object names the most derived class that declares Q_OBJECT, so a widget
        // subclass with that macro would fail this comparison.
        EXPECT_STREQ(widget->metaObject()->className(), e.widgetClass);
        EXPECT_EQ(widget->geometry(), e.geometry);
        // Without a focus policy Qt cannot move the focus by Tab or click; the form decides where
        // it goes.
        EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus);
    }
    EXPECT_EQ(view.size(), QSize(300, 190));
    EXPECT_EQ(view.widgetNamed("edtDentro")->parentWidget(), view.widgetNamed("grbGrupo"));
    EXPECT_EQ(view.widgetNamed("sbtSalvar")->parentWidget(), view.widgetNamed("panBotoes"));
    EXPECT_EQ(widgetOf<QLabel>(view, "lblCodigo").text(), "Código");
    EXPECT_EQ(widgetOf<QGroupBox>(view, "grbGrupo").title(), "Grupo");
    EXPECT_EQ(widgetOf<QCheckBox>(view, "chkMarca").text(), "Marcar");
    EXPECT_EQ(widgetOf<QComboBox>(view, "cbbTipo").count(), 2);
    // A QComboBox selects its first item by itself when an empty list is filled. The form has
    // chosen nothing, so the view must show no selection.
    EXPECT_EQ(widgetOf<QComboBox>(view, "cbbTipo").currentIndex(), -1);
    EXPECT_EQ(widgetOf<QProgressBar>(view, "pgbAndamento").value(), 40);
    EXPECT_EQ(widgetOf<QToolButton>(view, "sbtSalvar").toolTip(), "Salvar");
    EXPECT_FALSE(widgetOf<QToolButton>(view, "sbtSalvar").icon().isNull());
    EXPECT_TRUE(view.widgetNamed("medCodigo")->toolTip().isEmpty());
    const QPalette standard = QApplication::palette();
    // Read from the Disabled group, so the control's colour has to hold there too and not just
    // while the widget is active.
    EXPECT_EQ(view.widgetNamed("medCodigo")->palette().color(QPalette::Disabled, QPalette::Base),
              standard.color(QPalette::ToolTipBase));
    EXPECT_EQ(view.widgetNamed("edtNome")->palette().color(QPalette::Base), standard.color(QPalette::Button));
    EXPECT_EQ(window->childOf(form)->windowTitle(), "Amostra");
}

TEST_F(ViewTest, TheViewFollowsEveryChangeOfTheForm) {
    SampleForm& form = showSample();
    const gui::FormView& view = viewOf(form);
    // There is no settle after this dispatch: the widgets must already match the form when it
    // returns.
    Application().dispatch([&form] {
        form.grbGrupo.setEnabled(false);
        form.chkMarca.setVisible(false);
        form.lblCodigo.setCaption("Cód.");
        form.cbbTipo.setItemIndex(1);
        form.medCodigo.setText("7");
        form.edtNome.setColor(clInfoBk);
        form.sbtSalvar.setHint("Gravar");
        form.pgbAndamento.setPosition(90);
        form.edtNome.setBounds(130, 10, 100, 21);
        form.setCaption("Outra amostra");
    });
    EXPECT_FALSE(view.widgetNamed("edtDentro")->isEnabled()); // its group is disabled
    // isHidden tells the widget's own state, while isVisible would also be false under a hidden
    // parent.
    EXPECT_TRUE(view.widgetNamed("chkMarca")->isHidden());
    EXPECT_EQ(widgetOf<QLabel>(view, "lblCodigo").text(), "Cód.");
    EXPECT_EQ(widgetOf<QComboBox>(view, "cbbTipo").currentText(), "2 - Dois");
    EXPECT_EQ(widgetOf<QLineEdit>(view, "medCodigo").text(), "7 ");
    EXPECT_EQ(view.widgetNamed("edtNome")->palette().color(QPalette::Base),
              QApplication::palette().color(QPalette::ToolTipBase));
    EXPECT_EQ(widgetOf<QToolButton>(view, "sbtSalvar").toolTip(), "Gravar");
    EXPECT_EQ(widgetOf<QProgressBar>(view, "pgbAndamento").value(), 90);
    EXPECT_EQ(view.widgetNamed("edtNome")->geometry(), QRect(130, 10, 100, 21));
    EXPECT_EQ(window->childOf(form)->windowTitle(), "Outra amostra");

    // A control made while the screen shows gets its widget once it is built.
    Application().dispatch([&form] { form.create<TEdit>("edtNovo", &form).setBounds(8, 120, 60, 21); });
    // Unlike the property checks above, the lookup of a new widget waits for a turn of the event
    // loop.
    settle();
    ASSERT_NE(view.widgetNamed("edtNovo"), nullptr);
    EXPECT_STREQ(view.widgetNamed("edtNovo")->metaObject()->className(), "QLineEdit");
    EXPECT_EQ(view.widgetNamed("edtNovo")->geometry(), QRect(8, 120, 60, 21));
}

TEST_F(ViewTest, QtNeverEditsTheTextOnItsOwn) {
    SampleForm& form = showSample();
    const gui::FormView& view = viewOf(form);
    auto& code = widgetOf<QLineEdit>(view, "medCodigo");
    mouseClick(code);
    // The letter is refused, 1 and 2 fill both places, and the 3 typed next finds no room, which
    // leaves "12".
    typeKeys("a12"); // the mask takes digits only, two at most
    typeKeys("3");
    EXPECT_EQ(form.medCodigo.Text(), "12");
    EXPECT_EQ(code.text(), "12");

    auto& name = widgetOf<QLineEdit>(view, "edtNome");
    mouseClick(name);
    typeKeys("abc");
    // With the cursor at 0 any editing by Qt would show: Ctrl+K would wipe the whole of "abc", and
    // the paste would put "XY" in front of it.
    pressKey(Qt::Key_Home);
    EXPECT_EQ(name.cursorPosition(), 0);
    pressKey(Qt::Key_K, Qt::ControlModifier); // Qt's own "delete to the end of the line"
    QApplication::clipboard()->setText("XY");
    pressKey(Qt::Key_V, Qt::ControlModifier); // paste
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(5, 5), name.mapToGlobal(QPointF(5, 5)),
                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&name, &doubleClick); // Qt would select a word
    // An input method commits text without a key press, so blocking key events alone would let
    // this through.
    QInputMethodEvent composed;
    composed.setCommitString("zz");
    QApplication::sendEvent(&name, &composed);
    EXPECT_EQ(form.edtNome.Text(), "abc");
    EXPECT_EQ(name.text(), "abc");
    EXPECT_FALSE(name.hasSelectedText());
    // Shows that the toolkit's own editing still works: from position 0 Delete removes the "a" and
    // leaves "bc", with the cursor equal on both sides.
    pressKey(Qt::Key_Delete);
    EXPECT_EQ(form.edtNome.Text(), "bc");
    EXPECT_EQ(name.text(), "bc");
    EXPECT_EQ(name.cursorPosition(), form.edtNome.SelStart());

    // Neither the wheel nor a key changes the list by Qt's hand; the toolkit's keys do.
    auto& list = widgetOf<QComboBox>(view, "cbbTipo");
    mouseClick(list);
    // The click may leave the drop-down open, and an open list would take the next key itself.
    list.hidePopup();
    // Nothing was selected, so the toolkit moves the index from -1 to 0.
    pressKey(Qt::Key_Down);
    EXPECT_EQ(form.cbbTipo.ItemIndex(), 0);
    EXPECT_EQ(list.currentIndex(), 0);
    // A delta of -120 is one wheel notch down, which would take a plain QComboBox from item 0 to
    // item 1.
    QWheelEvent wheel(QPointF(5, 5), list.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&list, &wheel);
    EXPECT_EQ(list.currentIndex(), 0);
}

TEST_F(ViewTest, TheQtFocusFollowsTheFormAndAnExitCheckCanKeepIt) {
    SampleForm& form = showSample();
    const gui::FormView& view = viewOf(form);
    // Abort refuses the exit while the code is empty. It has to stay silent, since no script is
    // queued and any dialog would fail the test.
    form.medCodigo.OnExit = [&form](TObject&) {
        if (form.medCodigo.Text().empty()) {
            Abort();
        }
    };
    form.chkMarca.OnClick = [&form](TObject&) { form.edtNome.SetFocus(); };
    ASSERT_EQ(form.ActiveControl(), &form.medCodigo);
    EXPECT_EQ(keyboardFocus(), view.widgetNamed("medCodigo"));

    // The code is still empty, so neither Tab here nor the click below may move the focus, in the
    // form or in Qt.
    pressKey(Qt::Key_Tab);
    EXPECT_EQ(form.ActiveControl(), &form.medCodigo);
    EXPECT_EQ(keyboardFocus(), view.widgetNamed("medCodigo"));
    mouseClick(*view.widgetNamed("edtDentro"));
    EXPECT_EQ(keyboardFocus(), view.widgetNamed("medCodigo"));

    // One digit is enough for the exit check, and Tab then goes on to order 1, edtNome.
    typeKeys("1");
    pressKey(Qt::Key_Tab);
    EXPECT_EQ(keyboardFocus(), view.widgetNamed("edtNome"));
    mouseClick(*view.widgetNamed("edtDentro"));
    EXPECT_EQ(form.ActiveControl(), &form.edtDentro);
    EXPECT_EQ(keyboardFocus(), view.widgetNamed("edtDentro"));
    // Going back from the only edit in the group (order 4) leads out of it to chkMarca (order 3).
    pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(keyboardFocus(), view.widgetNamed("chkMarca"));

    // The click toggles the box, whose handler sends the focus on.
    mouseClick(*view.widgetNamed("chkMarca"));
    EXPECT_TRUE(form.chkMarca.Checked());
    EXPECT_TRUE(widgetOf<QCheckBox>(view, "chkMarca").isChecked());
    EXPECT_EQ(keyboardFocus(), view.widgetNamed("edtNome"));
}

TEST_F(ViewTest, AModalFormRunsInADialogWhoseKeysTheFormDecides) {
    SampleForm& form = showSample();
    struct Case {
        const char* label;
        bool keysOn;
        std::function<void(QDialog&)> end;
        int result;
    };
    const Case cases[] = {
        {"Enter", true, [](QDialog&) { pressKey(Qt::Key_Return); }, mrOk},
        {"Escape", true, [](QDialog&) { pressKey(Qt::Key_Escape); }, mrCancel},
        {"Escape without the form's keys, then the close button", false,
         [](QDialog& dialog) {
             pressKey(Qt::Key_Escape);
             EXPECT_TRUE(dialog.isVisible()); // Qt's own Escape does not close it: the form decides
             dialog.close();
         },
         mrCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Matches no expected result, so a click that never reaches ShowModal fails the comparison
        // below.
        int result = -1;
        std::string typed;
        // ShowModal returns once the script has ended the dialog. The text is read before Release
        // because the form must still exist then.
        form.sbtSalvar.OnClick = [&](TObject&) {
            auto* modal = Application().CreateForm<ModalForm>(c.keysOn);
            result = modal->ShowModal();
            typed = modal->edtValor.Text();
            modal->Release();
        };
        // A failed ASSERT leaves just this lambda; answer then finds the dialog still open,
        // reports it and rejects it, so the test does not hang. The case's ending comes last
        // because it closes the dialog.
        expectDialog([&c](QDialog& dialog) {
            auto* screen = qobject_cast<gui::FormDialog*>(&dialog);
            ASSERT_NE(screen, nullptr);
            EXPECT_EQ(screen->windowTitle(), "Janela modal");
            EXPECT_EQ(screen->view().size(), QSize(200, 60));
            ASSERT_EQ(keyboardFocus(), screen->view().widgetNamed("edtValor"));
            typeKeys("ok");
            c.end(dialog);
        });
        // The handler blocks in ShowModal, so this returns after the dialog has gone and the
        // captured locals are still alive while it runs.
        clickButton(widgetOf<QToolButton>(viewOf(form), "sbtSalvar"));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(typed, "ok");
        // The speed button takes no focus, so it comes back to the control that had it before the
        // click.
        EXPECT_EQ(keyboardFocus(), viewOf(form).widgetNamed("medCodigo"));
    }
}

TEST_F(ViewTest, AnErrorInAHandlerReachesTheFailureDisplayAndTheBusyCursorIsRestored) {
    SampleForm& form = showSample();
    Qt::CursorShape duringWork = Qt::ArrowCursor;
    form.sbtSalvar.OnClick = [&duringWork](TObject&) {
        // The guard is destroyed as the exception leaves the handler, before the message box
        // opens; otherwise the user would read the error under a busy cursor.
        CursorGuard busy(crHourGlass);
        duringWork =
            QApplication::overrideCursor() != nullptr ? QApplication::overrideCursor()->shape() : duringWork;
        throw std::runtime_error("Conexão recusada pelo servidor.");
    };
    expectDialog([](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        // Checked while the box is still open, not just after it has closed.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        sendKey(*box, Qt::Key_Return);
    });
    clickButton(widgetOf<QToolButton>(viewOf(form), "sbtSalvar"));
    EXPECT_EQ(duringWork, Qt::WaitCursor);
    // Compares the whole list, so a failure shown twice or under another kind also fails.
    EXPECT_EQ(messages, (std::vector<std::pair<std::string, std::string>>{
                            {"failure", "Conexão recusada pelo servidor."}}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Every title and every cell of a pick list shows whole, each row on one line, whatever the fields'
// display widths say (a two-character code under the title "Código", descriptions longer than 30).
TEST_F(ViewTest, ThePickListShowsEveryTitleAndCellWholeOnOneLine) {
    PickRequest request;
    request.title = "Livro Magnético";
    request.columnTitles = {"Código", "Descrição"};
    request.columnWidths = {2, 30};
    request.rows = {{"01", "Registro de Entradas e Saídas 2009"},
                    {"02", "Registro de Apuração do ICMS e do IPI 2009"},
                    {"03", "Inventário"}};
    // Shown directly and without its own event loop, so no script is needed for it.
    gui::PickDialog dialog(request, nullptr);
    dialog.show();
    settle();

    QTableView& table = dialog.table();
    QHeaderView& titles = *table.horizontalHeader();
    // Bold text is usually wider than plain, so a title drawn in bold has to fit as well.
    QFont bold = titles.font();
    bold.setBold(true);
    for (int column = 0; column < 2; ++column) {
        SCOPED_TRACE(column);
        EXPECT_GE(titles.sectionSize(column), titles.sectionSizeHint(column));
        EXPECT_GT(titles.sectionSize(column),
                  QFontMetrics(bold).horizontalAdvance(
                      titles.model()->headerData(column, Qt::Horizontal).toString()));
        // QTableView makes the size hint functions protected, while its base class has them
        // public, hence the cast.
        EXPECT_GE(table.columnWidth(column),
                  static_cast<QAbstractItemView&>(table).sizeHintForColumn(column));
    }
    // A maximum of 0 means that there is nothing to scroll to: both columns fit in the view
    // together.
    EXPECT_EQ(table.horizontalScrollBar()->maximum(), 0);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_GE(table.rowHeight(row), static_cast<QAbstractItemView&>(table).sizeHintForRow(row));
        // Text wrapped onto a second line would need at least two line heights, so a smaller row
        // proves a single line.
        EXPECT_LT(table.rowHeight(row), 2 * table.fontMetrics().height());
    }
}

} // namespace
} // namespace dimesc::testing
