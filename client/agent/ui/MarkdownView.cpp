#include "MarkdownView.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvane::agent {

MarkdownView::MarkdownView(QWidget *parent)
    : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(2);
    document()->setDefaultStyleSheet(markdownStyleSheet(m_colors));
    connect(this, &QTextBrowser::anchorClicked, this, &MarkdownView::onAnchor);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
        [this] { fitHeight(); });
    // A wheel over the text scrolls the list around it.
    setFocusPolicy(Qt::ClickFocus);
}

void MarkdownView::setColors(const MarkdownColors &colors)
{
    m_colors = colors;
    document()->setDefaultStyleSheet(markdownStyleSheet(m_colors));
    if (!m_text.isEmpty())
        renderAll();
}

void MarkdownView::setLabels(const QString &copy, const QString &copied)
{
    m_labels.copy = copy;
    m_labels.copied = copied;
}

QVariant MarkdownView::loadResource(int, const QUrl &)
{
    // Nothing is fetched for a message: no remote images, and no local files either.
    return {};
}

void MarkdownView::setMarkdown(const QString &markdown)
{
    if (markdown == m_text)
        return;
    m_text = markdown;
    renderAll();
}

void MarkdownView::renderAll()
{
    MarkdownLabels labels = m_labels;
    labels.copiedIndex = m_copiedIndex;
    const RenderedMarkdown rendered = renderMarkdown(m_text, labels);
    setHtml(rendered.html);
    m_codeBlocks = rendered.codeBlocks;
    // The width the text would take unwrapped: a short message makes a narrow bubble.
    m_naturalWidth = 0;
    const QFontMetrics metrics(font());
    for (const QString &line : toPlainText().split(QLatin1Char('\n')))
        m_naturalWidth = std::max(m_naturalWidth, metrics.horizontalAdvance(line));
    m_naturalWidth += 2 * int(document()->documentMargin()) + 8;
    fitHeight();
}

void MarkdownView::onAnchor(const QUrl &url)
{
    if (url.scheme() == QLatin1String("copy")) {
        bool ok = false;
        const int index = url.path().toInt(&ok);
        if (!ok || index < 0 || index >= m_codeBlocks.size())
            return;
        if (!copyText || !copyText(m_codeBlocks[index]))
            return; // a failed copy shows no confirmation
        m_copiedIndex = index;
        const int generation = ++m_copiedGeneration;
        renderAll();
        QPointer<MarkdownView> self(this);
        QTimer::singleShot(1500, this, [self, generation] {
            if (!self || self->m_copiedGeneration != generation)
                return;
            self->m_copiedIndex = -1;
            self->renderAll();
        });
        return;
    }
    if (url.scheme().isEmpty() && url.hasFragment()) {
        scrollToAnchor(url.fragment()); // footnote links inside the text
        return;
    }
    const QString target = url.toString();
    if (isOpenableLink(target) && openUrl)
        openUrl(target);
}

QSize MarkdownView::sizeHint() const
{
    return { std::clamp(m_naturalWidth, 40, 4000), height() };
}

QSize MarkdownView::minimumSizeHint() const
{
    return { 40, height() };
}

void MarkdownView::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        fitHeight();
}

void MarkdownView::fitHeight()
{
    const int width = viewport()->width() > 0 ? viewport()->width() : this->width();
    if (width <= 0)
        return;
    // Setting the width lays out the whole document again, even when it is the same:
    // only a real change may do that (this runs on every size change of the layout).
    if (!qFuzzyCompare(document()->textWidth(), qreal(width)))
        document()->setTextWidth(width);
    const int wanted = int(std::ceil(document()->size().height())) + 2;
    if (wanted != height())
        setFixedHeight(wanted);
}

} // namespace corvane::agent

namespace corvane::agent {

MarkdownBlocks::MarkdownBlocks(std::function<MarkdownView *(QWidget *)> makeView, QWidget *parent)
    : QWidget(parent)
    , m_makeView(std::move(makeView))
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

MarkdownView *MarkdownBlocks::addView()
{
    MarkdownView *view = m_makeView ? m_makeView(this) : new MarkdownView(this);
    view->setSizePolicy(sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    m_layout->addWidget(view);
    m_views.append(view);
    return view;
}

void MarkdownBlocks::setMarkdown(const QString &markdown)
{
    if (markdown == m_text)
        return;
    if (!markdown.startsWith(m_text)) {
        qDeleteAll(m_views);
        m_views.clear();
        m_sealed = 0;
    }
    m_text = markdown;
    // Seal every complete run of blocks of at least a piece's size.
    for (;;) {
        const QStringView open = QStringView(m_text).mid(m_sealed);
        if (open.size() < kPieceSize * 2)
            break;
        const qsizetype cut = stableMarkdownPrefix(open.left(kPieceSize * 2).toString());
        if (cut < kPieceSize / 2)
            break; // one huge block (a long code listing): it stays open
        MarkdownView *piece = m_views.isEmpty() ? addView() : m_views.last();
        piece->setMarkdown(open.left(cut).toString());
        m_sealed += cut;
        addView();
    }
    if (m_views.isEmpty())
        addView();
    m_views.last()->setMarkdown(m_text.mid(m_sealed));
}

QString MarkdownBlocks::toPlainText() const
{
    QStringList parts;
    for (const MarkdownView *view : m_views)
        parts << view->toPlainText();
    return parts.join(QLatin1Char('\n'));
}

} // namespace corvane::agent
