#pragma once
// The wait window: its caption, a moving bar, and a line of progress (pages and lines written so
// far). It stays above the window it covers and keeps the user's input away while it shows.

#include <QDialog>
#include <QPointer>

class QLabel;
class QProgressBar;

namespace dimesc::gui {

class WaitWindow : public QDialog {
    Q_OBJECT

  public:
    WaitWindow();

    void showOver(QWidget* window, const QString& caption);
    void setProgress(const QString& progress);
    // Hides it and gives the window it covered the keyboard back.
    void finish();

    QString caption() const;
    QString progress() const;

  protected:
    void closeEvent(QCloseEvent* event) override; // the user cannot close it
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QPointer<QWidget> over_;
    QLabel* caption_;
    QProgressBar* bar_;
    QLabel* progress_;
};

} // namespace dimesc::gui
