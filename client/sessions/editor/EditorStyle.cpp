/*
 * Supplies the colours, lexers and font with which an editor view is styled. makeLexer picks a
 * QScintilla lexer by language name, and applyTheme then walks its styles: each style's
 * description is turned into a role by styleRoleOf, and the role into a theme colour by colorOf.
 * No table per language is needed, so a new lexer is coloured as far as its descriptions contain
 * the known words. The two themes are built once and shared by reference.
 */
#include "client/sessions/editor/EditorStyle.h"

#include "client/sessions/editor/EditorText.h"

#include <QFontDatabase>
#include <QHash>

#include <Qsci/qscilexerbash.h>
#include <Qsci/qscilexercss.h>
#include <Qsci/qscilexerhtml.h>
#include <Qsci/qscilexerjava.h>
#include <Qsci/qscilexerjavascript.h>
#include <Qsci/qscilexerjson.h>
#include <Qsci/qscilexermarkdown.h>
#include <Qsci/qscilexerpython.h>
#include <Qsci/qscilexersql.h>
#include <Qsci/qscilexerxml.h>
#include <Qsci/qscilexeryaml.h>

namespace corvane::editor {

namespace {

// The JavaScript lexer knows no TypeScript words; it colours them all the same once
// they are in its keyword list.
class TypeScriptLexer : public QsciLexerJavaScript
{
public:
    using QsciLexerJavaScript::QsciLexerJavaScript;
    const char *language() const override { return "TypeScript"; }
    // Scintilla lexers take their words in numbered sets; set 1 is the main keyword list. The
    // other sets pass through from the JavaScript lexer unchanged.
    const char *keywords(int set) const override
    {
        if (set != 1)
            return QsciLexerJavaScript::keywords(set);
        // Static because the caller gets a bare pointer into the array, which must stay valid
        // after the return. The space before "abstract" separates it from the last JavaScript
        // word.
        static const QByteArray words = QByteArray(QsciLexerJavaScript::keywords(1))
            + " abstract any as asserts async await bigint boolean declare enum implements infer "
              "interface is keyof let module namespace never number object of override private "
              "protected public readonly satisfies string symbol type undefined unique unknown";
        return words.constData();
    }
};

EditorTheme makeLight()
{
    EditorTheme t;
    t.name = QStringLiteral("vs");
    t.dark = false;
    t.paper = QColor("#ffffff");
    t.text = QColor("#1f2328");
    t.comment = QColor("#008000");
    t.keyword = QColor("#0000ff");
    t.string = QColor("#a31515");
    t.number = QColor("#098658");
    t.operatorColor = QColor("#383a42");
    t.tag = QColor("#800000");
    t.attribute = QColor("#e50000");
    t.error = QColor("#cd3131");
    t.heading = QColor("#0451a5");
    t.marginPaper = QColor("#ffffff");
    t.marginText = QColor("#8c8c8c");
    t.selection = QColor("#add6ff");
    t.caretLine = QColor("#f3f5f8");
    t.caret = QColor("#000000");
    t.banner = QColor("#f6f8fa");
    return t;
}

// Here operators share the text colour and tags the keyword colour, so those roles look alike on
// screen; the light theme gives the four of them different colours.
EditorTheme makeDark()
{
    EditorTheme t;
    t.name = QStringLiteral("vs-dark");
    t.dark = true;
    t.paper = QColor("#1e1e1e");
    t.text = QColor("#d4d4d4");
    t.comment = QColor("#6a9955");
    t.keyword = QColor("#569cd6");
    t.string = QColor("#ce9178");
    t.number = QColor("#b5cea8");
    t.operatorColor = QColor("#d4d4d4");
    t.tag = QColor("#569cd6");
    t.attribute = QColor("#9cdcfe");
    t.error = QColor("#f44747");
    t.heading = QColor("#4fc1ff");
    t.marginPaper = QColor("#1e1e1e");
    t.marginText = QColor("#858585");
    t.selection = QColor("#264f78");
    t.caretLine = QColor("#262626");
    t.caret = QColor("#aeafad");
    t.banner = QColor("#252526");
    return t;
}

} // namespace

// Any name other than "light", the empty one included, gives the dark theme. The references stay
// valid until the program ends.
const EditorTheme &editorThemeFor(const QString &applicationTheme)
{
    static const EditorTheme light = makeLight();
    static const EditorTheme dark = makeDark();
    return applicationTheme == QLatin1String("light") ? light : dark;
}

// Tests words in the lower-cased description, and the first match wins, so the order of the tests
// carries meaning. "Unclosed string" becomes Error because that test comes before the one for
// strings, and a keyword inside a comment style stays Comment. A description with none of the
// words becomes Text.
StyleRole styleRoleOf(const QString &description)
{
    const QString d = description.toLower();
    if (d.contains(QLatin1String("comment")))
        return StyleRole::Comment;
    // The space in "bad " keeps longer words that merely begin with those letters from matching.
    if (d.contains(QLatin1String("unclosed")) || d.contains(QLatin1String("error"))
        || d.contains(QLatin1String("bad ")))
        return StyleRole::Error;
    // "here document" has to be caught here, before the plain "document" further down would make
    // it a Heading.
    if (d.contains(QLatin1String("string")) || d.contains(QLatin1String("character"))
        || d.contains(QLatin1String("regular expression")) || d.contains(QLatin1String("here document"))
        || d.contains(QLatin1String("backtick")) || d.contains(QLatin1String("quoted"))
        || d.contains(QLatin1String("code")) || d.contains(QLatin1String("text block")))
        return StyleRole::String;
    if (d.contains(QLatin1String("number")))
        return StyleRole::Number;
    // Must stay above the Attribute test, whose "key" is also part of "keyword".
    if (d.contains(QLatin1String("keyword")) || d.contains(QLatin1String("reserved"))
        || d.contains(QLatin1String("builtin")) || d.contains(QLatin1String("decorator"))
        || d.contains(QLatin1String("annotation")) || d.contains(QLatin1String("directive"))
        || d.contains(QLatin1String("@-rule")) || d.contains(QLatin1String("important")))
        return StyleRole::Keyword;
    if (d.contains(QLatin1String("header")) || d.contains(QLatin1String("emphasis"))
        || d.contains(QLatin1String("heading")) || d.contains(QLatin1String("class name"))
        || d.contains(QLatin1String("function or method name")) || d.contains(QLatin1String("selector"))
        || d.contains(QLatin1String("document")))
        return StyleRole::Heading;
    if (d.contains(QLatin1String("tag")) || d.contains(QLatin1String("element")))
        return StyleRole::Tag;
    if (d.contains(QLatin1String("attribute")) || d.contains(QLatin1String("property"))
        || d.contains(QLatin1String("variable")) || d.contains(QLatin1String("parameter"))
        || d.contains(QLatin1String("key")))
        return StyleRole::Attribute;
    if (d.contains(QLatin1String("operator")) || d.contains(QLatin1String("punctuation")))
        return StyleRole::Operator;
    return StyleRole::Text;
}

// The switch has no default, so a compiler can warn about a role that was left out; at run time
// such a role would get the text colour.
QColor colorOf(const EditorTheme &theme, StyleRole role)
{
    switch (role) {
    case StyleRole::Comment:
        return theme.comment;
    case StyleRole::Keyword:
        return theme.keyword;
    case StyleRole::String:
        return theme.string;
    case StyleRole::Number:
        return theme.number;
    case StyleRole::Operator:
        return theme.operatorColor;
    case StyleRole::Tag:
        return theme.tag;
    case StyleRole::Attribute:
        return theme.attribute;
    case StyleRole::Error:
        return theme.error;
    case StyleRole::Heading:
        return theme.heading;
    case StyleRole::Text:
        break;
    }
    return theme.text;
}

// Names are compared exactly, in lower case. Any other name returns null, which the callers treat
// as plain text without a lexer. The parent owns the result, though a caller may delete it earlier
// when it swaps lexers.
QsciLexer *makeLexer(const QString &language, QObject *parent)
{
    if (language == QLatin1String("javascript"))
        return new QsciLexerJavaScript(parent);
    if (language == QLatin1String("typescript"))
        return new TypeScriptLexer(parent);
    if (language == QLatin1String("json"))
        return new QsciLexerJSON(parent);
    if (language == QLatin1String("html"))
        return new QsciLexerHTML(parent);
    if (language == QLatin1String("css"))
        return new QsciLexerCSS(parent);
    if (language == QLatin1String("markdown"))
        return new QsciLexerMarkdown(parent);
    if (language == QLatin1String("python"))
        return new QsciLexerPython(parent);
    if (language == QLatin1String("java"))
        return new QsciLexerJava(parent);
    if (language == QLatin1String("shell"))
        return new QsciLexerBash(parent);
    if (language == QLatin1String("yaml"))
        return new QsciLexerYAML(parent);
    if (language == QLatin1String("xml"))
        return new QsciLexerXML(parent);
    if (language == QLatin1String("sql"))
        return new QsciLexerSQL(parent);
    return nullptr;
}

void applyTheme(QsciLexer *lexer, const EditorTheme &theme, const QFont &font)
{
    // The defaults cover text outside the described styles; the calls with -1 below set paper and
    // font on all styles at once.
    lexer->setDefaultPaper(theme.paper);
    lexer->setDefaultColor(theme.text);
    lexer->setDefaultFont(font);
    lexer->setPaper(theme.paper, -1);
    // One font for all styles also replaces the bold or italic faces that a lexer gives some of
    // them by default.
    lexer->setFont(font, -1);
    // Styles are numbered up to 127 (bit 7 marks inactive code in some lexers); the
    // ones without a description do not exist.
    for (int style = 0; style < 128; ++style) {
        const QString description = lexer->description(style);
        if (description.isEmpty())
            continue;
        // Only the text colour differs between styles. In a lexer with embedded languages, their
        // styles have descriptions as well and get their roles the same way.
        lexer->setColor(colorOf(theme, styleRoleOf(description)), style);
    }
}

// Starts from the system's fixed-width font and swaps in the first installed family from the
// candidate list, so with none installed the system font remains. Sizes are converted from pixels
// to points: 16 px * 0.75 = 12 pt, and 13 px gives 9.75, which is why the fractional setter is
// used.
QFont editorFont(const QString &family, int pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QStringList installed = QFontDatabase::families();
    for (const QString &candidate : editorFontFamilies(family)) {
        // Font databases may differ in letter case from the name in the setting, so case is
        // ignored.
        if (installed.contains(candidate, Qt::CaseInsensitive)) {
            font.setFamily(candidate);
            break;
        }
    }
    // Scintilla sizes its styles in points; the setting is in pixels (96 per inch).
    font.setPointSizeF(pixelSize * 0.75);
    // Steers Qt towards another fixed-width font should the family not be matched when the font is
    // resolved.
    font.setStyleHint(QFont::Monospace);
    return font;
}

} // namespace corvane::editor
