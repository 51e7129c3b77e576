/*
 * Turns key presses and pastes in the composer into text, or hands them to its owner through two
 * callbacks. Enter either calls onSendKey or breaks the line, depending on the shortcut; a paste
 * goes to onPasteImages first and becomes text only if that declines. messageText reads the
 * document back as the plain message.
 */
#include "ComposerEdit.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>

namespace corvane::agent {

ComposerEdit::ComposerEdit(QWidget *parent)
    : QTextEdit(parent)
{
    // The chat style sheet selects the editor by this name.
    setObjectName(QStringLiteral("composerEdit"));
    setAcceptRichText(false);
    setTabChangesFocus(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] { m_caret = textCursor().position(); });
}

QString ComposerEdit::messageText() const
{
    QString text;
    bool firstBlock = true;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (!firstBlock)
            text += QLatin1Char('\n');
        firstBlock = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // Equal chips side by side merge into one fragment, so its length is the number of
            // chips: two in a row give their text twice.
            if (format.objectType() == kChipObjectType)
                text += format.property(kChipTextProperty).toString().repeated(int(fragment.length()));
            else
                text += fragment.text();
        }
    }
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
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
    // With m_sendOnEnter, Enter sends and Shift+Enter or Ctrl+Enter breaks the line; without it,
    // only Ctrl+Enter without Shift sends.
    const bool sends = m_sendOnEnter ? (!ctrl && !shift) : (ctrl && !shift);
    if (sends) {
        event->accept();
        if (onSendKey)
            onSendKey();
        return;
    }
    // Inserting through a cursor would change even a read-only document. The send key is handled
    // above, so it still works then.
    if (isReadOnly())
        return;
    textCursor().insertText(QStringLiteral("\n"));
    ensureCursorVisible();
}

bool ComposerEdit::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasText() || source->hasImage() || source->hasUrls()
        || QTextEdit::canInsertFromMimeData(source);
}

void ComposerEdit::insertFromMimeData(const QMimeData *source)
{
    if (onPasteImages && onPasteImages(source))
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
