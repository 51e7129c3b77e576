#pragma once

// One command of the assistant: its position, the "sudo" badge when the prefix will be
// added, the command as listed, its description and a copy button that appears on hover
// or keyboard focus. Clicking the row (or Enter/Space on it) asks to type the command.

#include <QFrame>

class QLabel;
class QTimer;
class QToolButton;

namespace corvane::assistant {

class CommandRow : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kCopiedFeedbackMs = 1500;

    CommandRow(int position, const QString &command, QWidget *parent = nullptr);

    QString command() const { return m_command; }
    void setDescription(const QString &text);
    void setSudo(bool sudo);
    bool sudoShown() const;
    QString description() const;
    void setCopyTexts(const QString &tooltip);
    void setColors(const QColor &icon, const QColor &done);
    QToolButton *copyButton() const { return m_copy; }
    bool copyVisible() const;
    bool showingCopied() const;

signals:
    void activated();
    void copyRequested();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void updateCopy();
    void updateAccessibleName();

    QString m_command;
    QLabel *m_position;
    QLabel *m_badge;
    QLabel *m_text;
    QLabel *m_description;
    QToolButton *m_copy;
    QTimer *m_copied;
    QColor m_iconColor;
    QColor m_doneColor;
    bool m_hovered = false;
};

} // namespace corvane::assistant
