#pragma once

// Rendered Markdown in the chat. MarkdownView shows one piece of text, as tall as its
// content (the message list scrolls, not the text). MarkdownBlocks shows a whole
// message as a column of such pieces cut at block boundaries: while an answer streams,
// only its open last piece is rendered again, and a long answer never becomes one huge
// document that takes the text layout seconds to update. A finished piece is laid out
// when it comes near the screen: until then it stands in at an estimated height, so a
// long answer that streams past costs the text layout only for what is looked at.

#include "Markdown.h"

#include <QElapsedTimer>
#include <QTextBrowser>

#include <QList>

#include <functional>

class QVBoxLayout;

namespace corvane::agent {

class MarkdownView;

class MarkdownBlocks : public QWidget
{
    Q_OBJECT
public:
    // Pieces are sealed once they hold at least this much text. Small enough that the
    // open piece renders well within a frame; pieces sealed out of sight are larger
    // (fewer widgets), rendered one at a time when scrolled to.
    static constexpr qsizetype kPieceSize = 2 * 1024;
    static constexpr qsizetype kHiddenPieceSize = 4 * 1024;
    // A single block longer than this is cut anyway.
    static constexpr qsizetype kLongBlock = 32 * 1024;
    // Pieces this far above or below the visible part are laid out ahead of scrolling.
    static constexpr int kRenderMargin = 600;
    static constexpr int kRenderSliceMs = 12;
    // The text counts as streaming until it has not changed for this long.
    static constexpr int kQuietMs = 300;

    MarkdownBlocks(std::function<MarkdownView *(QWidget *parent)> makeView, QWidget *parent = nullptr);

    // Appending to the previous text renders only the open last piece (and seals the
    // pieces that became complete); anything else renders the text anew. A large burst
    // is taken in slices of time: isSettled tells when all of it is on screen.
    void setMarkdown(const QString &markdown);
    bool isSettled() const;
    QString markdown() const { return m_text; }
    // The shown text of every piece (pieces still waiting are laid out for it).
    QString toPlainText();
    int pieceCount() const { return int(m_views.size()); }
    int renderedCount() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MarkdownView *addView();
    void settle();
    // A piece's text: a piece that starts inside a code block opens it again.
    QString pieceText(QStringView text) const;
    void scheduleSettle(int delayMs);
    void scheduleRender(int delayMs);
    // Lays out the waiting pieces near the visible part, for one slice of time.
    void renderNearVisible();
    bool m_renderQueued = false;
    bool m_settleQueued = false;
    qint64 m_openRenderMs = 0; // how long the open piece took to render last time
    QElapsedTimer m_openRendered;
    QElapsedTimer m_changed; // since the text last changed

    std::function<MarkdownView *(QWidget *)> m_makeView;
    QVBoxLayout *m_layout;
    QString m_text;
    qsizetype m_sealed = 0; // m_text before this is in sealed pieces
    QString m_fence; // the code block the open piece starts inside, if any
    QList<MarkdownView *> m_views; // sealed pieces, then the open one
};

class MarkdownView : public QTextBrowser
{
    Q_OBJECT
public:
    explicit MarkdownView(QWidget *parent = nullptr);

    void setMarkdown(const QString &markdown);
    // Keeps the text and stands in at an estimated height; it is rendered by
    // ensureRendered (MarkdownBlocks calls it once the piece comes near the screen).
    void setMarkdownDeferred(const QString &markdown);
    void ensureRendered();
    bool isRendered() const { return m_rendered; }
    QString markdown() const { return m_text; }
    // Called when a waiting piece is about to be painted.
    std::function<void()> needsRender;

    void setColors(const MarkdownColors &colors);
    void setLabels(const QString &copy, const QString &copied);
    // Opens an http or https link; nothing else leaves the program.
    std::function<void(const QString &url)> openUrl;
    // Copies a code block; returns false when the clipboard refused it.
    std::function<bool(const QString &text)> copyText;

    // The height follows the width through resizeEvent (a fixed height), not through
    // height-for-width: the list would otherwise lay out every message's document again
    // at trial widths whenever any message changes.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    QVariant loadResource(int type, const QUrl &name) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void renderAll();
    int estimatedHeight(int width) const;
    void onAnchor(const QUrl &url);
    void fitHeight();

    QString m_text;
    bool m_rendered = true;
    QStringList m_codeBlocks;
    int m_naturalWidth = 0;
    MarkdownLabels m_labels;
    MarkdownColors m_colors;
    int m_copiedIndex = -1;
    int m_copiedGeneration = 0;
};

} // namespace corvane::agent
