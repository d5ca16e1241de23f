/*
 * Shows a modal window with a caption, an endless bar and a progress line while the program is
 * busy. showOver fills and centres it over a window, setProgress changes its last line, and finish
 * hides it and reactivates the window it covered. Closing and key presses are ignored, so it goes
 * away through code alone.
 */
#include "host/gui/wait_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace dimesc::gui {

namespace {

const char* const NoCaption = "Aguarde...";

} // namespace

WaitWindow::WaitWindow()
    : caption_(new QLabel(this)), bar_(new QProgressBar(this)), progress_(new QLabel(this)) {
    setObjectName("waitWindow");
    setWindowTitle("Aguarde");
    // CustomizeWindowHint drops the default title bar buttons, leaving just the title.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::ApplicationModal);
    caption_->setObjectName("waitCaption");
    caption_->setTextFormat(Qt::PlainText);
    QFont bold = caption_->font();
    bold.setBold(true);
    caption_->setFont(bold);
    bar_->setRange(0, 0); // moving, as long as there is no end to show
    bar_->setTextVisible(false);
    progress_->setObjectName("waitProgress");
    progress_->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(caption_);
    layout->addWidget(bar_);
    layout->addWidget(progress_);
    setFixedWidth(340);
}

void WaitWindow::showOver(QWidget* window, const QString& caption) {
    caption_->setText(caption.isEmpty() ? QString(NoCaption) : caption);
    progress_->clear();
    // The new caption may change the height, and the centring below uses the current size.
    adjustSize();
    over_ = window;
    if (window != nullptr) {
        // Puts centre on centre: with the window's centre at (500, 400) and a size of 340 by 100,
        // rect().center() is (169, 49) and the corner goes to (331, 351).
        move(window->frameGeometry().center() - rect().center());
    }
    show();
    raise();
}

void WaitWindow::finish() {
    // Read before hiding. A finish without a showing wait window must not pull the keyboard to the
    // old window.
    const bool wasShowing = isVisible();
    hide();
    if (wasShowing && over_ && over_->isVisible()) {
        over_->activateWindow();
    }
}

void WaitWindow::setProgress(const QString& progress) {
    progress_->setText(progress);
}

QString WaitWindow::caption() const {
    return caption_->text();
}

QString WaitWindow::progress() const {
    return progress_->text();
}

void WaitWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
}

// QDialog's own handler would close the window on Escape, so it is not called.
void WaitWindow::keyPressEvent(QKeyEvent*) {}

} // namespace dimesc::gui
