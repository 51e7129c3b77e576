#pragma once

// Rendered Markdown in the chat. MarkdownView shows one piece of text, as tall as its
// content (the message list scrolls, not the text). MarkdownBlocks shows a whole
// message as a column of such pieces cut at block boundaries: while an answer streams,
// only its open last piece is rendered again, and a long answer never becomes one huge
// document that takes the text layout seconds to update.

#include "Markdown.h"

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
    // Pieces are sealed once they hold at least this much text.
    static constexpr qsizetype kPieceSize = 4 * 1024;

    MarkdownBlocks(std::function<MarkdownView *(QWidget *parent)> makeView, QWidget *parent = nullptr);

    // Appending to the previous text renders only the open last piece (and seals the
    // pieces that became complete); anything else renders the text anew.
    void setMarkdown(const QString &markdown);
    QString markdown() const { return m_text; }
    QString toPlainText() const;
    int pieceCount() const { return int(m_views.size()); }

private:
    MarkdownView *addView();

    std::function<MarkdownView *(QWidget *)> m_makeView;
    QVBoxLayout *m_layout;
    QString m_text;
    qsizetype m_sealed = 0; // m_text before this is in sealed pieces
    QList<MarkdownView *> m_views; // sealed pieces, then the open one
};

class MarkdownView : public QTextBrowser
{
    Q_OBJECT
public:
    explicit MarkdownView(QWidget *parent = nullptr);

    void setMarkdown(const QString &markdown);
    QString markdown() const { return m_text; }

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

private:
    void renderAll();
    void onAnchor(const QUrl &url);
    void fitHeight();

    QString m_text;
    QStringList m_codeBlocks;
    int m_naturalWidth = 0;
    MarkdownLabels m_labels;
    MarkdownColors m_colors;
    int m_copiedIndex = -1;
    int m_copiedGeneration = 0;
};

} // namespace corvane::agent
