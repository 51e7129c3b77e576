#include "ComposerEdit.h"

#include <QKeyEvent>
#include <QMimeData>

namespace corvane::agent {

ComposerEdit::ComposerEdit(QWidget *parent)
    : QTextEdit(parent)
{
    setObjectName(QStringLiteral("composerEdit"));
    setAcceptRichText(false);
    setTabChangesFocus(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] { m_caret = textCursor().position(); });
}

QString ComposerEdit::messageText() const
{
    QString text = toPlainText();
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    return text;
}

QSize ComposerEdit::sizeHint() const
{
    return { 300, 84 };
}

void ComposerEdit::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // While an input method composes, its keys arrive as input method events instead.
    if (!enter) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // Meta counts as Ctrl (the Command key elsewhere).
    const bool ctrl = mods & (Qt::ControlModifier | Qt::MetaModifier);
    const bool shift = mods & Qt::ShiftModifier;
    const bool sends = m_sendOnEnter ? (!ctrl && !shift) : (ctrl && !shift);
    if (sends) {
        event->accept();
        if (onSendKey)
            onSendKey();
        return;
    }
    if (isReadOnly())
        return;
    textCursor().insertText(QStringLiteral("\n"));
    ensureCursorVisible();
}

bool ComposerEdit::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasText() || source->hasImage() || QTextEdit::canInsertFromMimeData(source);
}

void ComposerEdit::insertFromMimeData(const QMimeData *source)
{
    if (source->hasImage() && onPasteImages && onPasteImages(source))
        return;
    if (source->hasText())
        textCursor().insertText(source->text());
}

void ComposerEdit::mouseReleaseEvent(QMouseEvent *event)
{
    QTextEdit::mouseReleaseEvent(event);
    m_caret = textCursor().position();
}

} // namespace corvane::agent
