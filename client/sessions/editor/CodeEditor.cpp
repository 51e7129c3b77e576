/*
 * Sets up the code view and a miniature second view on the same document, and keeps their colours,
 * margin width and scroll position in step. In CodeEditor a theme or language change first reaches
 * the lexer, then the view through setLexer, and last applyLook, which covers what the lexer does
 * not. OverviewMap holds no look of its own: it follows scrolling by signal, but reads language,
 * theme and font from the editor only when restyle runs, so restyle belongs after a change to
 * them.
 */
#include "client/sessions/editor/CodeEditor.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>

#include <Qsci/qscilexer.h>

namespace corvane::editor {

CodeEditor::CodeEditor(QWidget *parent)
    : QsciScintilla(parent)
    , m_theme(editorThemeFor(QStringLiteral("dark")))
{
    setObjectName(QStringLiteral("codeEditor"));
    setFrameShape(QFrame::NoFrame);
    setUtf8(true);
    setWrapMode(WrapWord);
    setWrapVisualFlags(WrapFlagNone);
    setMarginType(0, NumberMargin);
    setMarginLineNumbers(0, true);
    setMarginWidth(1, 0);
    setMarginWidth(2, 0);
    setFolding(NoFoldStyle);
    setCaretLineVisible(true);
    setTabWidth(4);
    setIndentationGuides(false);
    setBraceMatching(SloppyBraceMatch);
    setScrollWidthTracking(true);
    // Together with width tracking, the horizontal range starts at one pixel and grows to the
    // widest line displayed, instead of starting at Scintilla's wide default.
    setScrollWidth(1);
    SendScintilla(SCI_SETENDATLASTLINE, 1);
    // Styling runs in idle time past the visible part, so a large file paints at once.
    SendScintilla(SCI_SETIDLESTYLING, SC_IDLESTYLING_ALL);
    SendScintilla(SCI_SETLAYOUTCACHE, SC_CACHE_PAGE);
    setViewportMargins(0, kTopPadding, 0, 0);
    // Room between the line numbers and the text.
    SendScintilla(SCI_SETMARGINLEFT, 0, 10);
    // The strip above the viewport belongs to this widget, so it is filled from the palette that
    // applyLook sets.
    setAutoFillBackground(true);
    connect(this, &QsciScintilla::linesChanged, this, &CodeEditor::fitLineNumbers);
    applyLook();
}

void CodeEditor::setLanguage(const QString &language)
{
    // Skips the work only if the name is unchanged and the presence of a lexer fits it. A new
    // editor asked for "plaintext" returns here: same name, no lexer, none wanted.
    if (language == m_language && (lexer() != nullptr) == (language != QLatin1String("plaintext")))
        return;
    m_language = language;
    QsciLexer *old = lexer();
    QsciLexer *next = makeLexer(language, this);
    if (next)
        applyTheme(next, m_theme, m_font);
    setLexer(next);
    // The old lexer may go only after setLexer has detached it from the view.
    delete old;
    applyLook();
}

void CodeEditor::setLook(const EditorTheme &theme, const QFont &font)
{
    m_theme = theme;
    m_font = font;
    if (QsciLexer *current = lexer()) {
        applyTheme(current, theme, font);
        // The lexer's colours reach the view when it is set again.
        setLexer(current);
    }
    applyLook();
}

void CodeEditor::applyLook()
{
    // With a lexer set, its default paper, colour and font count instead of the view's own.
    if (!lexer()) {
        setPaper(m_theme.paper);
        setColor(m_theme.text);
        setFont(m_font);
        SendScintilla(SCI_STYLESETBACK, STYLE_DEFAULT, m_theme.paper);
        SendScintilla(SCI_STYLESETFORE, STYLE_DEFAULT, m_theme.text);
    }
    setMarginsBackgroundColor(m_theme.marginPaper);
    setMarginsForegroundColor(m_theme.marginText);
    setMarginsFont(m_font);
    setCaretForegroundColor(m_theme.caret);
    setCaretLineBackgroundColor(m_theme.caretLine);
    setSelectionBackgroundColor(m_theme.selection);
    setSelectionForegroundColor(m_theme.text);
    // Undoes the foreground set just above, so selected text keeps its syntax colours on the
    // selection background.
    resetSelectionForegroundColor();
    setMatchedBraceBackgroundColor(m_theme.selection);
    setMatchedBraceForegroundColor(m_theme.text);
    // White space marks in the paper colour: invisible except on the selection's
    // background, which is where they are meant to show.
    SendScintilla(SCI_SETWHITESPACEFORE, 1, m_theme.paper);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, m_theme.paper);
    pal.setColor(QPalette::Base, m_theme.paper);
    setPalette(pal);
    // The margin is measured in the margin font, so a new font needs a new width even with the
    // same digit count; zero gets past the early return in fitLineNumbers.
    m_digits = 0;
    fitLineNumbers();
}

// Sizes the margin for at least three digits plus two spare ones: 120 lines give the width of five
// nines, 1000 lines that of six. The width is touched only when the digit count changes.
void CodeEditor::fitLineNumbers()
{
    const int digits = std::max(3, int(QString::number(lines()).size()));
    if (digits == m_digits)
        return;
    m_digits = digits;
    setMarginWidth(0, QString(digits + 2, QLatin1Char('9')));
}

QMenu *CodeEditor::buildContextMenu()
{
    QMenu *menu = createStandardContextMenu();
    if (m_leading) {
        // value(0) is null for an empty menu, and inserting before null appends. The menu does not
        // take ownership of m_leading, so deleting the menu leaves the action alive.
        QAction *first = menu->actions().value(0);
        menu->insertAction(first, m_leading);
        menu->insertSeparator(first);
    }
    return menu;
}

void CodeEditor::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = buildContextMenu();
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// The editor is kept as a plain pointer and used by each method, so it must outlive the map.
// Margins, wrapping and zoom are set per view and leave the editor's own unchanged.
OverviewMap::OverviewMap(CodeEditor *editor, QWidget *parent)
    : QsciScintilla(parent)
    , m_editor(editor)
{
    setObjectName(QStringLiteral("overviewMap"));
    setFrameShape(QFrame::NoFrame);
    setDocument(editor->document());
    setFocusPolicy(Qt::NoFocus);
    setMarginWidth(0, 0);
    setMarginWidth(1, 0);
    setMarginWidth(2, 0);
    setWrapMode(WrapNone);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SendScintilla(SCI_SETZOOM, -7);
    SendScintilla(SCI_SETIDLESTYLING, SC_IDLESTYLING_ALL);
    SendScintilla(SCI_SETCARETSTYLE, CARETSTYLE_INVISIBLE);
    setCursor(Qt::PointingHandCursor);
    // Mouse events go to the viewport, not to this widget, hence the filter.
    viewport()->installEventFilter(this);
    connect(editor->verticalScrollBar(), &QScrollBar::valueChanged, this, &OverviewMap::follow);
    restyle();
}

void OverviewMap::restyle()
{
    const EditorTheme &theme = m_editor->look();
    QsciLexer *old = lexer();
    // A lexer serves one view, so the map makes its own for the same language and themes it with
    // the default font of the editor's lexer.
    QsciLexer *next = makeLexer(m_editor->language(), this);
    QFont font = m_editor->font();
    if (QsciLexer *source = m_editor->lexer())
        font = source->defaultFont();
    if (next)
        applyTheme(next, theme, font);
    setLexer(next);
    delete old;
    if (!next) {
        setPaper(theme.paper);
        setColor(theme.text);
    }
    setCaretLineVisible(true);
    setCaretLineBackgroundColor(theme.caretLine);
    follow();
}

void OverviewMap::follow()
{
    // Keep the editor's first visible line at the same share of the map's height.
    const int total = std::max(1, m_editor->lines());
    const int shown = int(SendScintilla(SCI_LINESONSCREEN));
    const int first = m_editor->firstVisibleLine();
    const int target = total <= shown ? 0 : int(qint64(first) * (total - shown) / total);
    setFirstVisibleLine(target);
}

bool OverviewMap::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == viewport()) {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (event->type() == QEvent::MouseMove && !(mouse->buttons() & Qt::LeftButton))
                return false;
            const int line = lineAt(mouse->position().toPoint());
            const int shown = int(m_editor->SendScintilla(SCI_LINESONSCREEN));
            if (line >= 0)
                m_editor->setFirstVisibleLine(std::max(0, line - shown / 2));
            return true;
        }
        if (event->type() == QEvent::MouseButtonDblClick || event->type() == QEvent::MouseButtonRelease)
            return true;
    }
    return QsciScintilla::eventFilter(watched, event);
}

} // namespace corvane::editor
