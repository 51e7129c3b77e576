#include "Markdown.h"

#include <QRegularExpression>
#include <QUrl>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <mutex>

namespace corvane::agent {

namespace {

QString escapeHtml(const QString &text)
{
    return text.toHtmlEscaped();
}

struct Parsed
{
    cmark_node *document = nullptr;
    cmark_parser *parser = nullptr;
    ~Parsed()
    {
        if (document)
            cmark_node_free(document);
        if (parser)
            cmark_parser_free(parser);
    }
};

constexpr int kMaxNesting = 16;

int nestingDepth(cmark_node *document)
{
    int depth = 0;
    int deepest = 0;
    cmark_iter *iter = cmark_iter_new(document);
    for (cmark_event_type ev = cmark_iter_next(iter); ev != CMARK_EVENT_DONE; ev = cmark_iter_next(iter)) {
        const cmark_node_type type = cmark_node_get_type(cmark_iter_get_node(iter));
        if (type != CMARK_NODE_LIST && type != CMARK_NODE_BLOCK_QUOTE)
            continue;
        if (ev == CMARK_EVENT_ENTER)
            deepest = std::max(deepest, ++depth);
        else if (ev == CMARK_EVENT_EXIT)
            --depth;
    }
    cmark_iter_free(iter);
    return deepest;
}

} // namespace

RenderedMarkdown renderMarkdown(const QString &markdown, const MarkdownLabels &labels)
{
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });

    // Safe mode is cmark's default: no CMARK_OPT_UNSAFE, so raw HTML becomes a comment
    // and javascript:, vbscript:, file: and data: (but images) targets become empty.
    const int options = CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES | CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE;
    Parsed parsed;
    parsed.parser = cmark_parser_new(options);
    for (const char *name : { "table", "tasklist", "strikethrough", "autolink", "tagfilter" }) {
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parsed.parser, extension);
    }
    const QByteArray utf8 = markdown.toUtf8();
    cmark_parser_feed(parsed.parser, utf8.constData(), size_t(utf8.size()));
    parsed.document = cmark_parser_finish(parsed.parser);

    RenderedMarkdown out;
    // Lists and quotes nested past any sensible depth would take the text layout
    // seconds to lay out (and are not meant to be read as structure): such a text is
    // shown as it was written.
    if (nestingDepth(parsed.document) > kMaxNesting) {
        out.html = QStringLiteral("<pre>") + escapeHtml(markdown) + QStringLiteral("</pre>");
        return out;
    }
    // The code blocks in document order, the same order the HTML has them.
    cmark_iter *iter = cmark_iter_new(parsed.document);
    for (cmark_event_type ev = cmark_iter_next(iter); ev != CMARK_EVENT_DONE; ev = cmark_iter_next(iter)) {
        cmark_node *node = cmark_iter_get_node(iter);
        if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_CODE_BLOCK) {
            QString code = QString::fromUtf8(cmark_node_get_literal(node));
            if (code.endsWith(QLatin1Char('\n')))
                code.chop(1);
            out.codeBlocks.append(code);
        }
    }
    cmark_iter_free(iter);

    char *html
        = cmark_render_html(parsed.document, options, cmark_parser_get_syntax_extensions(parsed.parser));
    QString text = QString::fromUtf8(html);
    free(html);

    // Task boxes: QTextDocument draws no <input>.
    static const QRegularExpression checked(
        QStringLiteral("<input type=\"checkbox\" checked=\"\" disabled=\"\" />"));
    static const QRegularExpression unchecked(QStringLiteral("<input type=\"checkbox\" disabled=\"\" />"));
    text.replace(checked, QStringLiteral("☑"));
    text.replace(unchecked, QStringLiteral("☐"));
    // Section titles carry an accent bar.
    static const QRegularExpression bigHeading(QStringLiteral("<h([12])>"));
    text.replace(bigHeading, QStringLiteral("<h\\1><span class=\"bar\">▍</span>"));

    // Code blocks: a header with the language, the EXEC tag and the copy link, then the
    // code in a monospace block that keeps white space.
    static const QRegularExpression block(
        QStringLiteral("<pre><code(?: class=\"language-([^\"]*)\")?>([\\s\\S]*?)</code></pre>"));
    QString result;
    result.reserve(text.size() + out.codeBlocks.size() * 400);
    qsizetype last = 0;
    int index = 0;
    auto it = block.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        result += QStringView(text).mid(last, match.capturedStart() - last);
        last = match.capturedEnd();
        QString language = match.captured(1);
        if (language.isEmpty())
            language = QStringLiteral("terminal");
        QString code = match.captured(2);
        if (code.endsWith(QLatin1Char('\n')))
            code.chop(1);
        const int number = labels.firstCodeIndex + index;
        const QString link
            = number == labels.copiedIndex ? escapeHtml(labels.copied) : escapeHtml(labels.copy);
        // Paragraphs rather than a table: the text layout handles tables slowly, and an
        // answer may hold hundreds of code blocks.
        result
            += QStringLiteral("<p class=\"codehead\"><span class=\"lang\">%1</span>&nbsp;&nbsp;"
                              "<span class=\"exec\">EXEC</span>&nbsp;&nbsp;&nbsp;&nbsp;"
                              "<a class=\"copy\" href=\"copy:%2\">%3</a></p><pre class=\"codebody\">%4</pre>")
                   .arg(escapeHtml(language), QString::number(number), link, code);
        ++index;
    }
    result += QStringView(text).mid(last);
    out.html = result;
    return out;
}

QString markdownStyleSheet(const MarkdownColors &c)
{
    return QStringLiteral(
        "body { color: %1; }"
        "a { color: %3; text-decoration: none; }"
        "del { text-decoration: line-through; }"
        "code { font-family: monospace; background-color: %4; }"
        "pre { font-family: monospace; white-space: pre-wrap; margin: 0; }"
        "h1, h2 { margin-top: 10px; margin-bottom: 6px; }"
        "h3, h4 { margin-top: 8px; margin-bottom: 4px; }"
        "span.bar { color: %3; }"
        "table { border-color: %6; }"
        "th { background-color: %5; padding: 4px; }"
        "td { padding: 4px; }"
        "p.codehead { background-color: %5; color: %2; font-size: small; margin-top: 6px; margin-bottom: 0; }"
        "pre.codebody { background-color: %4; margin-top: 0; margin-bottom: 6px; }"
        "span.lang { color: %2; }"
        "span.exec { color: %3; font-weight: bold; }"
        "a.copy { color: %3; }"
        "blockquote { color: %2; margin-left: 12px; }")
        .arg(c.text, c.dim, c.accent, c.codeBackground, c.codeHeader, c.border);
}

QString fenceOpenAt(QStringView markdown, const QString &openFence)
{
    QString fence = openFence;
    qsizetype lineStart = 0;
    const qsizetype size = markdown.size();
    while (lineStart < size) {
        qsizetype end = markdown.indexOf(QLatin1Char('\n'), lineStart);
        if (end < 0)
            end = size;
        const QStringView trimmed = markdown.mid(lineStart, end - lineStart).trimmed();
        if (trimmed.startsWith(QLatin1String("```")) || trimmed.startsWith(QLatin1String("~~~")))
            fence = fence.isEmpty() ? trimmed.toString() : QString();
        lineStart = end + 1;
    }
    return fence;
}

qsizetype markdownCut(QStringView markdown, qsizetype target, bool startsInFence)
{
    const qsizetype window = target * 2;
    qsizetype best = 0;
    bool inFence = startsInFence;
    qsizetype lineStart = 0;
    bool previousBlank = false;
    const qsizetype size = markdown.size();
    while (lineStart < size) {
        const qsizetype end = markdown.indexOf(QLatin1Char('\n'), lineStart);
        if (end < 0)
            break; // the last line is still being written
        const QStringView line = markdown.mid(lineStart, end - lineStart);
        const QStringView trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("```")) || trimmed.startsWith(QLatin1String("~~~")))
            inFence = !inFence;
        const bool blank = trimmed.isEmpty();
        // A blank line outside a fence, followed by a line that does not continue a
        // list or a quote by indentation, ends the blocks before it.
        if (previousBlank && !inFence && !blank && !line.startsWith(QLatin1Char(' '))
            && !line.startsWith(QLatin1Char('\t'))) {
            if (lineStart > window && best >= target / 2)
                return best;
            best = lineStart;
            if (best >= target / 2 && lineStart > window)
                return best;
        }
        previousBlank = blank && !inFence;
        lineStart = end + 1;
    }
    return best >= target / 2 ? best : 0;
}

bool isOpenableLink(const QString &url)
{
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !parsed.host().isEmpty();
}

} // namespace corvane::agent
