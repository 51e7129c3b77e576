/*
 * Answers the editor's small text questions: which language a file name stands for, which fonts to
 * try, what to attach to the chat and which line break a text uses. The functions share no mutable
 * state and do not call each other, so they can be used in any order. FileWorkspace takes the
 * language and line break when it puts another tab into the editor, and the tag when the user
 * sends text to the chat.
 */
#include "client/sessions/editor/EditorText.h"

#include "client/core/i18n/LanguageStore.h"

#include <QHash>

namespace corvane::editor {

QString languageForName(const QString &name)
{
    // Keys must be lower case, because the ending is lower-cased before the look-up.
    static const QHash<QString, QString> byExtension = {
        { QStringLiteral("js"), QStringLiteral("javascript") },
        { QStringLiteral("jsx"), QStringLiteral("javascript") },
        { QStringLiteral("ts"), QStringLiteral("typescript") },
        { QStringLiteral("tsx"), QStringLiteral("typescript") },
        { QStringLiteral("json"), QStringLiteral("json") },
        { QStringLiteral("html"), QStringLiteral("html") },
        { QStringLiteral("css"), QStringLiteral("css") },
        { QStringLiteral("md"), QStringLiteral("markdown") },
        { QStringLiteral("py"), QStringLiteral("python") },
        { QStringLiteral("java"), QStringLiteral("java") },
        { QStringLiteral("sh"), QStringLiteral("shell") },
        { QStringLiteral("bash"), QStringLiteral("shell") },
        { QStringLiteral("yml"), QStringLiteral("yaml") },
        { QStringLiteral("yaml"), QStringLiteral("yaml") },
        { QStringLiteral("xml"), QStringLiteral("xml") },
        { QStringLiteral("sql"), QStringLiteral("sql") },
    };
    // The last dot decides: "app.test.TS" gives "ts", and ".json" counts as JSON although nothing
    // stands before the dot. "notes." gives an empty ending, which is not in the table and so ends
    // as plaintext.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QStringLiteral("plaintext");
    return byExtension.value(name.mid(dot + 1).toLower(), QStringLiteral("plaintext"));
}

QStringList editorFontFamilies(const QString &family)
{
    QStringList families;
    if (!family.trimmed().isEmpty())
        families << family.trimmed();
    for (const char *fallback : { "JetBrains Mono", "Fira Code", "Consolas", "monospace" })
        families << QString::fromLatin1(fallback);
    return families;
}

QString editorFontFamilyList(const QString &family)
{
    return QStringLiteral("'%1', 'JetBrains Mono', 'Fira Code', Consolas, monospace").arg(family);
}

NewAttachmentTag contextTag(const LanguageStore &language, const QString &name, const QString &path,
    const QString &content, const QString &selection)
{
    // Trimming is for the test alone; the selection is sent as it was marked, with its indentation
    // and line breaks.
    if (!selection.trimmed().isEmpty()) {
        return { language.t(QStringLiteral("selectedText")),
            language.t(QStringLiteral("fileContextLabel"), { { QStringLiteral("name"), path } })
                + QLatin1Char('\n')
                + language.t(
                    QStringLiteral("selectedTextContent"), { { QStringLiteral("content"), selection } }),
            QStringLiteral("custom") };
    }
    return { language.t(QStringLiteral("fileContextLabel"), { { QStringLiteral("name"), name } }),
        language.t(QStringLiteral("fileContextContent"),
            { { QStringLiteral("path"), path }, { QStringLiteral("content"), content } }),
        QStringLiteral("file") };
}

QString lineBreakOf(const QString &text)
{
    const qsizetype newline = text.indexOf(QLatin1Char('\n'));
    // The test for more than 0 keeps at() from reading before the start when the text opens with a
    // line break, and also covers -1 for a text without one.
    if (newline > 0 && text.at(newline - 1) == QLatin1Char('\r'))
        return QStringLiteral("\r\n");
    return QStringLiteral("\n");
}

} // namespace corvane::editor
