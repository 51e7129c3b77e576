#pragma once

// One view shown in several places, one at a time: the terminal sits in the "servers"
// tab and, once a terminal was opened, beside or in front of the editor in the "files"
// tab. Each place gets a slot; the view moves into whichever slot is shown, so its
// sessions live on while it changes places.

#include <QObject>
#include <QPointer>

class QWidget;

namespace corvane::editor {

class ViewHandoff : public QObject
{
    Q_OBJECT
public:
    explicit ViewHandoff(QWidget *view, QObject *parent = nullptr);

    // A new empty slot; the view moves in whenever the slot is shown.
    QWidget *createSlot(QWidget *parent = nullptr);
    QWidget *view() const { return m_view; }
    // The slot holding the view now (null before the first slot was shown).
    QWidget *currentSlot() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void moveInto(QWidget *slot);

    QPointer<QWidget> m_view;
};

} // namespace corvane::editor
