#pragma once

// What the file editor decides from names and texts alone, kept apart from the widgets
// so it is tested without them: the language of a file, the editor font list, and the
// attachment tags the editor sends to the chat.

#include "client/sessions/terminal/TerminalBindingStore.h"

#include <QString>
#include <QStringList>

namespace corvane {
class LanguageStore;
}

namespace corvane::editor {

// "javascript", "typescript", "json", "html", "css", "markdown", "python", "java",
// "shell", "yaml", "xml", "sql" or "plaintext", from the text after the last "." of the
// name, lower-cased.
QString languageForName(const QString &name);

// The editor's font families in order of preference: the user's family first, then the
// monospace fonts that are tried when it is missing.
QStringList editorFontFamilies(const QString &family);
// The same list as CSS writes it: "'Family', 'JetBrains Mono', 'Fira Code', Consolas, monospace".
QString editorFontFamilyList(const QString &family);

// The tag "add to ops context" sends for a tab: the selection when it holds more than
// white space, else the whole file.
NewAttachmentTag contextTag(const LanguageStore &language, const QString &name, const QString &path,
    const QString &content, const QString &selection);

// The line break a text uses: "\r\n" when its first line ends that way, else "\n".
QString lineBreakOf(const QString &text);

} // namespace corvane::editor
