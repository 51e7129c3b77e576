#include "MarkdownView.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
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
    if (!m_text.isEmpty() && m_rendered)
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
    if (markdown == m_text && m_rendered)
        return;
    m_text = markdown;
    renderAll();
}

void MarkdownView::setMarkdownDeferred(const QString &markdown)
{
    if (markdown == m_text)
        return;
    m_text = markdown;
    m_rendered = false;
    // A waiting piece belongs to a long answer, which takes the full width anyway.
    m_naturalWidth = 4000;
    fitHeight();
}

void MarkdownView::ensureRendered()
{
    if (!m_rendered)
        renderAll();
}

void MarkdownView::paintEvent(QPaintEvent *event)
{
    if (!m_rendered) {
        // The owner lays this piece out at once. Until then a piece that was the open
        // end of a stream shows what it showed then, which is close to its final look.
        if (needsRender)
            needsRender();
        if (document()->isEmpty())
            return;
    }
    QTextBrowser::paintEvent(event);
}

int MarkdownView::estimatedHeight(int width) const
{
    const QFontMetrics metrics(font());
    const int perLine = std::max(1, int(width / std::max(1.0, metrics.averageCharWidth() * 1.05)));
    qsizetype lines = 0;
    qsizetype blanks = 0;
    qsizetype start = 0;
    const qsizetype size = m_text.size();
    while (start <= size) {
        qsizetype end = m_text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = size;
        const qsizetype length = end - start;
        if (length == 0)
            ++blanks;
        else
            lines += 1 + (length - 1) / perLine;
        start = end + 1;
    }
    // A blank line separates blocks: roughly half a line of paragraph spacing.
    return int(lines * metrics.lineSpacing() + blanks * metrics.lineSpacing() / 2
        + 2 * document()->documentMargin() + 2);
}

void MarkdownView::renderAll()
{
    m_rendered = true;
    // Laid out once, at the width it is shown at (a new piece has not been placed by
    // the layout yet).
    const int width = contentsRect().width();
    if (width > 0 && !qFuzzyCompare(document()->textWidth(), qreal(width)))
        document()->setTextWidth(width);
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
    // The widget's own width, not the viewport's: a new piece's viewport follows only
    // once its resize has been delivered.
    const int width = contentsRect().width();
    if (width <= 0)
        return;
    if (!m_rendered) {
        const int estimate = estimatedHeight(width);
        if (estimate != height())
            setFixedHeight(estimate);
        return;
    }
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
    view->needsRender = [this] { scheduleRender(0); };
    // At the final width from the start: the layout places it only later, and a text
    // laid out at a trial width would be laid out again.
    if (width() > 0)
        view->resize(width(), view->height());
    m_layout->addWidget(view);
    m_views.append(view);
    return view;
}

int MarkdownBlocks::renderedCount() const
{
    return int(std::count_if(
        m_views.cbegin(), m_views.cend(), [](const MarkdownView *view) { return view->isRendered(); }));
}

void MarkdownBlocks::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    scheduleRender(0);
}

void MarkdownBlocks::scheduleRender(int delayMs)
{
    if (m_renderQueued)
        return;
    m_renderQueued = true;
    QTimer::singleShot(delayMs, this, [this] {
        m_renderQueued = false;
        renderNearVisible();
    });
}

void MarkdownBlocks::renderNearVisible()
{
    const QRect visible = visibleRegion().boundingRect();
    if (visible.isEmpty())
        return;
    // While the text streams only what is on screen is laid out; what lies around it
    // follows once the stream pauses.
    const bool streaming = m_changed.isValid() && m_changed.elapsed() < kQuietMs;
    const int margin = streaming ? 0 : kRenderMargin;
    const QRect near = visible.adjusted(0, -margin, 0, margin);
    QElapsedTimer slice;
    slice.start();
    // Nearest to the visible part first: the bottom of the view outward, as the list
    // mostly sits at the end of an answer.
    QList<MarkdownView *> waiting;
    bool aroundWaits = false;
    for (MarkdownView *view : std::as_const(m_views)) {
        if (view->isRendered() || !view->isVisible())
            continue;
        if (view->geometry().intersects(near))
            waiting.append(view);
        else if (streaming)
            aroundWaits = true;
    }
    if (aroundWaits)
        scheduleRender(kQuietMs);
    const int centre = visible.center().y();
    std::sort(waiting.begin(), waiting.end(), [centre](const MarkdownView *a, const MarkdownView *b) {
        return std::abs(a->geometry().center().y() - centre) < std::abs(b->geometry().center().y() - centre);
    });
    for (MarkdownView *view : std::as_const(waiting)) {
        if (slice.elapsed() >= kRenderSliceMs) {
            scheduleRender(0); // the rest after the next turn of the event loop
            return;
        }
        view->ensureRendered();
    }
}

void MarkdownBlocks::setMarkdown(const QString &markdown)
{
    if (markdown == m_text)
        return;
    if (!markdown.startsWith(m_text)) {
        qDeleteAll(m_views);
        m_views.clear();
        m_sealed = 0;
        m_fence.clear();
        m_openRenderMs = 0;
    }
    m_text = markdown;
    m_changed.start();
    settle();
}

bool MarkdownBlocks::isSettled() const
{
    return !m_settleQueued && !m_views.isEmpty() && m_views.last()->isRendered()
        && m_views.last()->markdown().size() == pieceText(QStringView(m_text).mid(m_sealed)).size();
}

QString MarkdownBlocks::pieceText(QStringView text) const
{
    return m_fence.isEmpty() ? text.toString() : m_fence + QLatin1Char('\n') + text.toString();
}

void MarkdownBlocks::scheduleSettle(int delayMs)
{
    if (m_settleQueued)
        return;
    m_settleQueued = true;
    QTimer::singleShot(delayMs, this, [this] {
        m_settleQueued = false;
        settle();
    });
}

void MarkdownBlocks::settle()
{
    QElapsedTimer slice;
    slice.start();
    // Seal every complete run of blocks of at least a piece's size, for one slice of
    // time: a burst of text seals the rest after the next turn of the event loop.
    for (;;) {
        const QStringView open = QStringView(m_text).mid(m_sealed);
        MarkdownView *piece = m_views.isEmpty() ? nullptr : m_views.last();
        // The open end is kept small, so that it renders quickly; the pieces a burst of
        // text seals before it may be larger (fewer widgets).
        const qsizetype target = open.size() > 4 * kHiddenPieceSize ? kHiddenPieceSize : kPieceSize;
        if (open.size() < target * 2)
            break;
        qsizetype cut = markdownCut(open, target, !m_fence.isEmpty());
        QString nextFence;
        if (cut <= 0) {
            if (open.size() <= kLongBlock)
                break; // one block still being written (a code listing): it stays open
            // A block too long to render again and again is cut at a line (or anywhere,
            // for one endless line); a code block goes on in the next piece.
            cut = open.left(kLongBlock).lastIndexOf(QLatin1Char('\n')) + 1;
            if (cut < kLongBlock / 4)
                cut = open.at(kLongBlock - 1).isHighSurrogate() ? kLongBlock - 1 : kLongBlock;
            nextFence = fenceOpenAt(open.left(cut), m_fence);
        }
        if (slice.elapsed() >= kRenderSliceMs) {
            scheduleSettle(0);
            return;
        }
        if (!piece)
            piece = addView();
        // Rendered when it is painted: by then a fast stream has often moved it out of
        // sight.
        piece->setMarkdownDeferred(pieceText(open.left(cut)));
        m_sealed += cut;
        m_fence = nextFence;
        addView();
    }
    if (m_views.isEmpty())
        addView();
    MarkdownView *last = m_views.last();
    const QString tail = pieceText(QStringView(m_text).mid(m_sealed));
    if (last->isRendered() && last->markdown() == tail)
        return;
    if (slice.elapsed() >= kRenderSliceMs / 2) {
        scheduleSettle(0); // the open end on the next turn, after sealing took this one
        return;
    }
    // A long open piece (a code listing that streams) is rendered again only after a
    // pause of a few times its own render time, so it never takes the whole loop.
    if (m_openRenderMs > kRenderSliceMs && m_openRendered.isValid()) {
        const qint64 wait = 4 * m_openRenderMs - m_openRendered.elapsed();
        if (wait > 0) {
            scheduleSettle(int(wait));
            return;
        }
    }
    QElapsedTimer render;
    render.start();
    last->setMarkdown(tail);
    m_openRenderMs = render.elapsed();
    m_openRendered.start();
}

QString MarkdownBlocks::toPlainText()
{
    QStringList parts;
    for (MarkdownView *view : std::as_const(m_views)) {
        view->ensureRendered();
        parts << view->toPlainText();
    }
    return parts.join(QLatin1Char('\n'));
}

} // namespace corvane::agent
