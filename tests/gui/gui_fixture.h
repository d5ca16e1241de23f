#pragma once
// The Qt front end over the module fixture: the real main window, views and host services on Qt's
// offscreen platform, driven with real key and mouse events sent to the widgets.
//
// Dialogs run their own event loops. A test queues one script per dialog it expects, in the order
// they open; each script gets the real dialog (a QMessageBox, the pick list, the parameters screen's
// dialog) and must end it. A dialog nobody expected fails the test and is closed.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/gui/form_view.h"
#include "host/gui/form_windows.h"
#include "host/gui/main_window.h"
#include "host/gui/pick_dialog.h"
#include "host/gui/qt_services.h"
#include "host/gui/view_registry.h"
#include "params/Cli_fis06210.h"
#include "support/module_fixture.h"

namespace dimesc::testing {

// The one QApplication of the test program, on the offscreen platform unless another was chosen.
inline QApplication& qtApplication() {
    static int argc = 1;
    static char name[] = "test_gui";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        auto* created = new QApplication(argc, argv);
        QApplication::setStyle("Fusion");
        return created;
    }();
    return *application;
}

// Where a key typed now goes: the focus widget of the window in front.
inline QWidget* keyboardFocus() {
    if (QWidget* focused = QApplication::focusWidget()) {
        return focused;
    }
    QWidget* front = QApplication::activeModalWidget();
    front = front != nullptr ? front : QApplication::activeWindow();
    return front != nullptr ? front->focusWidget() : nullptr;
}

inline QString keyText(int key) {
    switch (key) {
    case Qt::Key_Tab:
        return "\t";
    case Qt::Key_Return:
        return "\r";
    case Qt::Key_Escape:
        return "\x1b";
    case Qt::Key_Backspace:
        return "\b";
    default:
        return {};
    }
}

// What the event loop does between two inputs of a person (activations, repaints, deferred deletes).
inline void settle() {
    QApplication::processEvents();
}

inline void sendKey(QWidget& target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                    const QString& text = {}) {
    const QPointer<QWidget> alive(&target);
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text.isEmpty() ? keyText(key) : text);
    QApplication::sendEvent(&target, &press);
    if (alive) {
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text.isEmpty() ? keyText(key) : text);
        QApplication::sendEvent(&target, &release);
    }
    settle();
}

inline int keyOf(QChar ch) {
    if (ch.isDigit()) {
        return Qt::Key_0 + ch.digitValue();
    }
    if (ch.isLetter() && ch.unicode() < 128) {
        return Qt::Key_A + (ch.toUpper().unicode() - 'A');
    }
    return ch == ' ' ? Qt::Key_Space : Qt::Key_unknown;
}

// A person at the keyboard: each character goes to whatever widget has the focus at that moment.
inline void typeKeys(const QString& text) {
    for (const QChar ch : text) {
        QWidget* target = keyboardFocus();
        ASSERT_NE(target, nullptr) << "no widget has the keyboard focus";
        sendKey(*target, keyOf(ch), Qt::NoModifier, QString(ch));
    }
}

inline void pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = keyboardFocus();
    ASSERT_NE(target, nullptr) << "no widget has the keyboard focus";
    sendKey(*target, key, modifiers);
}

// A left click in the middle of the widget.
inline void mouseClick(QWidget& widget) {
    const QPointF where = QRectF(widget.rect()).center();
    const QPointF global = widget.mapToGlobal(where);
    const QPointer<QWidget> alive(&widget);
    QMouseEvent press(QEvent::MouseButtonPress, where, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    if (alive) {
        QMouseEvent release(QEvent::MouseButtonRelease, where, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&widget, &release);
    }
    settle();
}

// A button clicked with the mouse (its own click signal, as a press and release over it give).
inline void clickButton(QAbstractButton& button) {
    button.click();
    settle();
}

template <class Widget> Widget& widgetOf(const gui::FormView& view, const char* name) {
    auto* widget = qobject_cast<Widget*>(view.widgetNamed(name));
    if (widget == nullptr) {
        throw std::runtime_error(std::string("no widget of that kind for ") + name);
    }
    return *widget;
}

// The Qt front end of a test: views, host services and the main window over a headless host form,
// with the dialog scripts. Started and stopped by the fixtures below.
class QtFrontEnd {
  protected:
    using DialogScript = std::function<void(QDialog&)>;

    void startFrontEnd(ui::TForm& hostForm, gui::MainWindow::OpenModule entry) {
        views = std::make_unique<gui::ViewRegistry>();
        qt = std::make_unique<gui::QtServices>(*views);
        window = std::make_unique<gui::MainWindow>(hostForm, std::move(entry), *views);
        qt->setMainWindow(window.get());
        window->setServices(qt.get(), ui::Application().clock().today());
        ui::Application().setServices(qt.get());
        QObject::connect(qt.get(), &gui::QtServices::dialogOpened,
                         [this](QDialog* dialog) { answer(*dialog); });
        QObject::connect(qt.get(), &gui::QtServices::messageShown,
                         [this](const QString& kind, const QString& text) {
                             messages.push_back({kind.toStdString(), text.toStdString()});
                         });
        window->show();
        window->activateWindow();
        settle();
    }

    // Closes the screens as the user would, then takes the front end down; `services` are the host
    // services the application goes back to.
    void stopFrontEnd(ui::HostServices& services) {
        if (window) {
            window->close();
        }
        window.reset();
        ui::Application().setServices(&services);
        qt.reset();
        views.reset();
        EXPECT_TRUE(scripts.empty()) << scripts.size() << " expected dialog(s) never opened";
    }

    void expectDialog(DialogScript script) { scripts.push_back(std::move(script)); }

    // A message box with this text, closed with Enter.
    void expectMessage(const std::string& text) {
        expectDialog([text](QDialog& dialog) {
            auto* box = qobject_cast<QMessageBox*>(&dialog);
            ASSERT_NE(box, nullptr) << "expected a message box";
            EXPECT_EQ(box->text().toStdString(), text);
            sendKey(box->focusWidget() != nullptr ? *box->focusWidget() : *box, Qt::Key_Return);
        });
    }

    void answer(QDialog& dialog) {
        if (scripts.empty()) {
            ADD_FAILURE() << "unexpected dialog '" << dialog.windowTitle().toStdString() << "'"
                          << (qobject_cast<QMessageBox*>(&dialog) != nullptr
                                  ? ": " + qobject_cast<QMessageBox*>(&dialog)->text().toStdString()
                                  : std::string());
            dialog.done(QDialog::Rejected);
            return;
        }
        const DialogScript script = std::move(scripts.front());
        scripts.pop_front();
        dialog.activateWindow(); // as the window system does for a window that opens in front
        settle();
        script(dialog);
        if (dialog.isVisible()) {
            ADD_FAILURE() << "a script left its dialog '" << dialog.windowTitle().toStdString() << "' open";
            dialog.done(QDialog::Rejected);
        }
    }

    std::unique_ptr<gui::ViewRegistry> views;
    std::unique_ptr<gui::QtServices> qt;
    std::unique_ptr<gui::MainWindow> window;
    std::deque<DialogScript> scripts;
    std::vector<std::pair<std::string, std::string>> messages; // kind, text
};

// The module's screens over the demo database and the reference server, in the Qt front end.
class GuiTest : public ModuleFixture, public QtFrontEnd {
  protected:
    void SetUp() override {
        qtApplication();
        ModuleFixture::SetUp();
        startFrontEnd(*mainWindow, [] { return ui::Application().dispatch([] { IniProc(); }); });
    }

    void TearDown() override {
        stopFrontEnd(services);
        ModuleFixture::TearDown();
    }

    // The menu entry "Fiscal" → "DIME - SC".
    gui::FormView& openFromMenu() {
        window->moduleAction().trigger();
        settle();
        if (frmDimeSC == nullptr || window->childOf(*frmDimeSC) == nullptr) {
            throw std::runtime_error("the export screen has no window");
        }
        return window->childOf(*frmDimeSC)->view();
    }
};

} // namespace dimesc::testing
