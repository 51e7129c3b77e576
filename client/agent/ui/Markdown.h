#pragma once

// Markdown for the chat: GitHub-flavoured (tables, task lists, strikethrough, autolinks,
// footnotes) through cmark-gfm in its safe mode (raw HTML and dangerous link targets are
// dropped), turned into the HTML subset QTextDocument shows. Code blocks get a header
// with their language and a copy link ("copy:<n>"), which the view handles itself.

#include <QString>
#include <QStringList>

namespace corvane::agent {

struct MarkdownColors
{
    QString text = QStringLiteral("#e6e8ee");
    QString dim = QStringLiteral("#8b93a7");
    QString accent = QStringLiteral("#4f8cff");
    QString codeBackground = QStringLiteral("#11151c");
    QString codeHeader = QStringLiteral("#1a2030");
    QString border = QStringLiteral("#2a3142");
};

struct RenderedMarkdown
{
    QString html;
    QStringList codeBlocks; // the text each "copy:<n>" link copies
};

struct MarkdownLabels
{
    QString copy = QStringLiteral("Copy command");
    QString copied = QStringLiteral("Copied");
    int copiedIndex = -1; // the block whose link reads "copied" for now
    int firstCodeIndex = 0; // numbering offset when a text is rendered in pieces
};

RenderedMarkdown renderMarkdown(const QString &markdown, const MarkdownLabels &labels = {});
// The document style sheet for rendered Markdown.
QString markdownStyleSheet(const MarkdownColors &colors);
// Where a streamed text can be cut so that the part before it no longer changes: after
// a blank line outside a code fence. The last such place within twice `target`, when it
// leaves at least half of `target` before it; else the first one after that (a long
// block is followed through). 0 when there is none.
// `startsInFence`: the text continues a code block that an earlier piece opened.
qsizetype markdownCut(QStringView markdown, qsizetype target, bool startsInFence = false);
// The opening line of the code block that is still open at the end of `markdown` (which
// starts inside the block `openFence` when that is not empty); empty when none is.
QString fenceOpenAt(QStringView markdown, const QString &openFence = {});
// Only http and https links leave the program.
bool isOpenableLink(const QString &url);

} // namespace corvane::agent
