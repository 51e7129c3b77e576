#pragma once

// The progress of a transfer: a heading with files done of all, the percentage, a
// cancel button while work remains, a bar, and what moves now. It shows while the
// progress record exists and hides when it is removed.

#include <QFrame>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace corvane {
class LanguageStore;
class ThemeStore;
} // namespace corvane

namespace corvane::files {

class TransferProgress;

class TransferProgressPanel : public QFrame
{
    Q_OBJECT
public:
    TransferProgressPanel(
        TransferProgress *progress, LanguageStore *language, ThemeStore *theme, QWidget *parent = nullptr);

    // Downloads count percent against a total of 100 and name their own status: the
    // heading then reads as a download.
    void setDownloading(bool downloading);
    QPushButton *cancelButton() const { return m_cancel; }
    QProgressBar *bar() const { return m_bar; }
    QString headingText() const;
    QString statusText() const;

signals:
    void cancelRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void restyle();

    TransferProgress *m_progress;
    LanguageStore *m_language;
    ThemeStore *m_theme;
    bool m_downloading = false;
    QLabel *m_heading;
    QLabel *m_percent;
    QPushButton *m_cancel;
    QProgressBar *m_bar;
    QLabel *m_status;
};

} // namespace corvane::files
