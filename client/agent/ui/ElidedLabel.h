#pragma once

// A one-line label that shows as much of its text as fits, cut in the middle with "…"
// (the start says what is happening, the end names the file or folder it is at). The
// whole text stays reachable: it is the tooltip, the accessible name and description.

#include <QLabel>

namespace corvane::agent {

class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setFullText(const QString &text);
    QString fullText() const { return m_full; }
    // The text drawn now (the full text when it fits).
    QString shownText() const { return text(); }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void elide();

    QString m_full;
};

} // namespace corvane::agent
