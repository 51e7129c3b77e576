#pragma once

// Inline chips in the composer: a piece of context (a file, a folder, a selection)
// inside the text, drawn as a rounded tag with its kind, label and a remove mark. The
// chip is one object character of the document; its record rides on the character's
// format as URI-encoded JSON, so undo, copy inside the editor and deletion keep it whole.

#include "client/sessions/terminal/TerminalBindingStore.h"

#include <QList>
#include <QString>

namespace corvane {
struct Palette;
}

namespace corvane::agent {

class ComposerEdit;

struct ChipRecord
{
    QString id; // "file_", "folder_" or "sel_" + milliseconds
    QString label;
    QString fullContent;
    QString type; // "file", "project", "terminal-selection" or "custom"
};

// "FILE", "PROJ", "TERM" or "CTX".
QString chipKindTag(const QString &type);

// Draws chips in `editor` and removes one when its "✕" is pressed.
void installChips(ComposerEdit *editor, const Palette *palette);
// At the remembered caret (replacing a selection there), else at the end; a space
// follows and the caret lands after it.
void insertChip(ComposerEdit *editor, const ChipRecord &chip);
QList<ChipRecord> chipsIn(const ComposerEdit *editor);
// Removes the chip at document position `position`, and one space right after it.
bool removeChipAt(ComposerEdit *editor, int position);

// The chips as attachment tags, so their content travels like a tag's.
QList<AttachmentTag> chipsAsTags(const QList<ChipRecord> &chips);

} // namespace corvane::agent
