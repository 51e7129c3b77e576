#pragma once

// How the code editor looks: the lexer for a language, and the editor's own light and
// dark themes mapped onto every style of a lexer by what the style describes (comment,
// keyword, string, ...), so each lexer gets the same colours without a table per lexer.

#include <QColor>
#include <QFont>
#include <QString>

class QsciLexer;
class QObject;

namespace corvane::editor {

struct EditorTheme
{
    QString name; // "vs" or "vs-dark"
    bool dark = false;
    QColor paper, text, comment, keyword, string, number, operatorColor, tag, attribute, error, heading;
    QColor marginPaper, marginText, selection, caretLine, caret, banner;
};

enum class StyleRole { Text, Comment, Keyword, String, Number, Operator, Tag, Attribute, Error, Heading };

// The light theme for the application's "light" theme, the dark one for every other.
const EditorTheme &editorThemeFor(const QString &applicationTheme);
// A lexer style's role from its description ("Double-quoted string" is a string).
StyleRole styleRoleOf(const QString &description);
QColor colorOf(const EditorTheme &theme, StyleRole role);

// A new lexer for a language of languageForName(); null for "plaintext". TypeScript is
// the JavaScript lexer with the TypeScript keywords added.
QsciLexer *makeLexer(const QString &language, QObject *parent);
// Colours and font on every style the lexer describes.
void applyTheme(QsciLexer *lexer, const EditorTheme &theme, const QFont &font);

// The first of editorFontFamilies(family) that is installed (else the system's fixed
// font), at `pixelSize` pixels.
QFont editorFont(const QString &family, int pixelSize);

} // namespace corvane::editor
