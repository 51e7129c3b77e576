/*
 * Keeps each piece of context as a single object character in the composer's document, then
 * paints, collects and deletes those characters. insertChip writes the record onto the character's
 * format, and the paint handler and chipsIn decode it from there, so no separate chip list has to
 * be kept in step with the text. installChips has to run on an editor first: it registers the
 * painter with the document layout and puts a click filter on the viewport. The filter works out
 * chip rectangles from cursor positions and passes a hit on the remove area to removeChipAt.
 */
#include "ComposerChips.h"

#include "client/agent/ui/ComposerEdit.h"
#include "client/core/json/Json.h"
#include "client/core/prefs/ThemeStore.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextObjectInterface>
#include <QUrl>

namespace corvane::agent {

namespace {

// Measuring, painting and the click test share these distances. Changing the layout in only one of
// the three would move the remove mark away from the area that reacts to it.
constexpr int kPadding = 6;
constexpr int kGap = 5;
constexpr int kRemoveWidth = 14;

// Percent-encoding leaves only ASCII characters, so the Latin-1 conversions here and in
// decodeRecord lose nothing, even for non-Latin labels. For instance {"label":"a b"} becomes
// %7B%22label%22%3A%22a%20b%22%7D.
QString encodeRecord(const ChipRecord &chip)
{
    const Json json { { "id", toStd(chip.id) }, { "label", toStd(chip.label) },
        { "fullContent", toStd(chip.fullContent) }, { "type", toStd(chip.type) } };
    return QString::fromLatin1(QUrl::toPercentEncoding(dumpJson(json)));
}

// Returns null when the property does not hold a JSON object. Callers treat that differently:
// partsOf still yields a chip with an empty label, while chipsIn leaves it out.
std::optional<ChipRecord> decodeRecord(const QString &encoded)
{
    const auto json = parseJson(QUrl::fromPercentEncoding(encoded.toLatin1()));
    if (!json || !json->is_object())
        return std::nullopt;
    return ChipRecord { stringField(*json, "id"), stringField(*json, "label"),
        stringField(*json, "fullContent"), stringField(*json, "type") };
}

// The document layout calls intrinsicSize to reserve room and drawObject to fill it. Both go
// through partsOf, so the measured text and the painted text stay the same.
class ChipHandler : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    ChipHandler(const Palette *palette, QObject *parent)
        : QObject(parent)
        , m_palette(palette)
    {
    }

    struct Parts
    {
        QString tag;
        QString label;
        QFont small;
        QFont font;
    };

    // The tag font is 78% of the base font but at least 6 points: a base of 10 gives 7.8, a base
    // of 7 would give 5.46 and is raised to 6.
    static Parts partsOf(const QTextFormat &format, const QFont &base)
    {
        const auto record = decodeRecord(format.property(ComposerEdit::kChipRecordProperty).toString());
        Parts parts;
        parts.font = base;
        parts.small = base;
        parts.small.setPointSizeF(std::max(6.0, base.pointSizeF() * 0.78));
        parts.small.setBold(true);
        parts.tag = chipKindTag(record ? record->type : QString());
        QString label = record ? record->label : QString();
        // A label of 40 characters stays whole; one of 41 becomes 39 characters plus the ellipsis.
        // Only the painted text is cut, the record keeps the full label.
        if (label.size() > 40)
            label = label.left(39) + QStringLiteral("…");
        parts.label = label;
        return parts;
    }

    QSizeF intrinsicSize(QTextDocument *doc, int, const QTextFormat &format) override
    {
        const Parts parts = partsOf(format, doc->defaultFont());
        const QFontMetricsF small(parts.small);
        const QFontMetricsF normal(parts.font);
        // The fixed parts add up to 33: 6 + 5 + 5 + 14 + 3. With a tag 24 wide and a label 60 wide
        // the chip takes 117. drawObject advances x by the same steps, so the terms must match
        // there.
        const qreal width = kPadding + small.horizontalAdvance(parts.tag) + kGap
            + normal.horizontalAdvance(parts.label) + kGap + kRemoveWidth + kPadding / 2.0;
        return { width, normal.height() + 4 };
    }

    void drawObject(
        QPainter *painter, const QRectF &rect, QTextDocument *doc, int, const QTextFormat &format) override
    {
        const Parts parts = partsOf(format, doc->defaultFont());
        const Palette p = m_palette ? *m_palette : ThemeStore::palette(QStringLiteral("dark"));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The half pixel keeps the one-pixel outline inside the reserved rectangle; the extra
        // pixel above and below separates chips on neighbouring lines.
        const QRectF box = rect.adjusted(0.5, 1.5, -0.5, -1.5);
        QColor fill(p.accent);
        fill.setAlphaF(0.16);
        painter->setPen(QPen(QColor(p.accent), 1));
        painter->setBrush(fill);
        painter->drawRoundedRect(box, 5, 5);
        qreal x = box.left() + kPadding;
        painter->setFont(parts.small);
        painter->setPen(QColor(p.accent));
        const QFontMetricsF small(parts.small);
        painter->drawText(QRectF(x, box.top(), small.horizontalAdvance(parts.tag), box.height()),
            Qt::AlignVCenter | Qt::AlignLeft, parts.tag);
        x += small.horizontalAdvance(parts.tag) + kGap;
        painter->setFont(parts.font);
        painter->setPen(QColor(p.text));
        const qreal labelWidth = QFontMetricsF(parts.font).horizontalAdvance(parts.label);
        // The additional pixel guards against the label being clipped by rounding, and is not
        // counted when x advances.
        painter->drawText(QRectF(x, box.top(), labelWidth + 1, box.height()),
            Qt::AlignVCenter | Qt::AlignLeft, parts.label);
        x += labelWidth + kGap;
        painter->setPen(QColor(p.textDim));
        painter->drawText(
            QRectF(x, box.top(), kRemoveWidth, box.height()), Qt::AlignCenter, QStringLiteral("✕"));
        painter->restore();
    }

private:
    // Not owned, and read again at every paint, so a changed palette shows on the next repaint.
    // Unless null, it must outlive the editor that owns this handler.
    const Palette *m_palette;
};

// The rectangle a chip at `position` takes in viewport coordinates, or an empty one.
QRectF chipRect(ComposerEdit *editor, int position)
{
    // The width is the distance between the caret before the chip and the caret after it.
    // cursorRect answers in viewport coordinates, the same ones the filter gets from mouse events
    // on the viewport.
    QTextCursor cursor(editor->document());
    cursor.setPosition(position);
    const QRect start = editor->cursorRect(cursor);
    cursor.setPosition(position + 1);
    const QRect end = editor->cursorRect(cursor);
    // Carets on different lines give no usable width, so the result is empty and the click test
    // skips that position.
    if (end.top() != start.top())
        return {};
    return QRectF(start.left(), start.top(), end.left() - start.left(), start.height());
}

class ChipClicks : public QObject
{
public:
    ChipClicks(ComposerEdit *editor)
        : QObject(editor)
        , m_editor(editor)
    {
    }

protected:
    // Returns true only after removing a chip, which keeps that press from also moving the caret.
    // Other presses reach the editor as usual.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::MouseButtonPress)
            return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || m_editor->isReadOnly())
            return false;
        const QPointF at = mouse->position();
        for (QTextBlock block = m_editor->document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.charFormat().objectType() != ComposerEdit::kChipObjectType)
                    continue;
                // Neighbouring characters with equal formats share one fragment, so identical
                // chips side by side must be tested one by one: a fragment at 10 with length 2
                // covers the chips at 10 and 11.
                for (int i = 0; i < fragment.length(); ++i) {
                    const int position = fragment.position() + i;
                    const QRectF rect = chipRect(m_editor, position);
                    if (rect.isEmpty() || !rect.contains(at))
                        continue;
                    // The reacting area is the last 20 pixels, 14 for the mark and 6 beside it. A
                    // chip whose right edge is at 200 is removed by a press from x = 180 on.
                    if (at.x() >= rect.right() - kRemoveWidth - kPadding) {
                        removeChipAt(m_editor, position);
                        // Leaving at once matters, because the removal changed the document that
                        // the block and fragment iterators walk over.
                        return true;
                    }
                }
            }
        }
        return false;
    }

private:
    ComposerEdit *m_editor;
};

} // namespace

QString chipKindTag(const QString &type)
{
    if (type == QLatin1String("file"))
        return QStringLiteral("FILE");
    if (type == QLatin1String("project"))
        return QStringLiteral("PROJ");
    if (type == QLatin1String("terminal-selection"))
        return QStringLiteral("TERM");
    // Also covers "custom", unknown types and the empty type passed for a record that could not be
    // decoded.
    return QStringLiteral("CTX");
}

void installChips(ComposerEdit *editor, const Palette *palette)
{
    // The editor is the parent of both the handler and the filter, so they go away with it. The
    // registration belongs to the layout of the current document; a document set later would need
    // its own.
    auto *handler = new ChipHandler(palette, editor);
    editor->document()->documentLayout()->registerHandler(ComposerEdit::kChipObjectType, handler);
    editor->viewport()->installEventFilter(new ChipClicks(editor));
}

void insertChip(ComposerEdit *editor, const ChipRecord &chip)
{
    QTextCursor cursor(editor->document());
    // characterCount includes the closing paragraph separator, so the last valid caret is one
    // less: "abc" counts 4 and ends at 3, an empty document counts 1 and ends at 0.
    const int end = editor->document()->characterCount() - 1;
    const int caret = editor->rememberedCaret();
    const QTextCursor current = editor->textCursor();
    if (caret >= 0 && caret <= end) {
        // The selection of the editor is replaced only when the remembered caret is one of its ends.
        if (current.hasSelection() && (current.position() == caret || current.anchor() == caret)) {
            cursor = current;
        } else {
            cursor.setPosition(caret);
        }
    } else {
        cursor.setPosition(end);
    }
    QTextCharFormat format;
    format.setObjectType(ComposerEdit::kChipObjectType);
    format.setProperty(ComposerEdit::kChipRecordProperty, encodeRecord(chip));
    format.setProperty(ComposerEdit::kChipTextProperty, chip.label);
    // Groups the deletion, the chip and the space into one undo step.
    cursor.beginEditBlock();
    if (cursor.hasSelection())
        cursor.removeSelectedText();
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
    // The plain format stops text typed next from inheriting the chip's object type. Inserting at
    // 1 in "ab" puts the chip at 1, the space at 2, "b" at 3 and the caret at 3.
    cursor.insertText(QStringLiteral(" "), QTextCharFormat());
    cursor.endEditBlock();
    editor->setTextCursor(cursor);
    editor->setFocus();
}

// Gives the records in document order, one per chip character, so a chip that was copied appears
// twice with the same id.
QList<ChipRecord> chipsIn(const ComposerEdit *editor)
{
    QList<ChipRecord> chips;
    for (QTextBlock block = editor->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.objectType() != ComposerEdit::kChipObjectType)
                continue;
            const auto record = decodeRecord(format.property(ComposerEdit::kChipRecordProperty).toString());
            for (int i = 0; record && i < it.fragment().length(); ++i)
                chips.append(*record);
        }
    }
    return chips;
}

bool removeChipAt(ComposerEdit *editor, int position)
{
    QTextCursor cursor(editor->document());
    cursor.setPosition(position);
    cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
    // charFormat describes the character before the cursor's position. The selection therefore has
    // to run forward, ending at position + 1, for this to test the chip itself.
    if (cursor.charFormat().objectType() != ComposerEdit::kChipObjectType)
        return false;
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    // After the deletion the following text has moved up to `position`. With a chip at 4, a space
    // at 5 and a word at 6, the space is now at 4, and removing it brings the word there.
    QTextCursor next(editor->document());
    next.setPosition(position);
    next.setPosition(position + 1, QTextCursor::KeepAnchor);
    if (next.selectedText() == QLatin1String(" "))
        next.removeSelectedText();
    cursor.endEditBlock();
    cursor.setPosition(position);
    editor->setTextCursor(cursor);
    return true;
}

// Order and duplicates are kept. The type comes second in the tag but last in the record, so the
// fields are matched by hand.
QList<AttachmentTag> chipsAsTags(const QList<ChipRecord> &chips)
{
    QList<AttachmentTag> tags;
    for (const ChipRecord &chip : chips)
        tags.append({ chip.id, chip.type, chip.label, chip.fullContent, 0 });
    return tags;
}

} // namespace corvane::agent

#include "ComposerChips.moc"
