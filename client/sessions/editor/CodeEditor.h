#pragma once

// The code editor widget: QScintilla with the editor's fixed settings (word wrap, line
// numbers, no scrolling past the end, 16 px above the first line), an extra action
// placed first in its context menu, and the theme applied to the view and its lexer.

#include "client/sessions/editor/EditorStyle.h"

#include <Qsci/qsciscintilla.h>

class QAction;

namespace corvane::editor {

class CodeEditor : public QsciScintilla
{
    Q_OBJECT
public:
    static constexpr int kTopPadding = 16;

    explicit CodeEditor(QWidget *parent = nullptr);

    // Put first in the context menu, above the standard entries.
    void setLeadingAction(QAction *action) { m_leading = action; }
    // Lexer for a language of languageForName() (none for plain text), themed.
    void setLanguage(const QString &language);
    QString language() const { return m_language; }
    void setLook(const EditorTheme &theme, const QFont &font);
    const EditorTheme &look() const { return m_theme; }
    // The context menu as it would open now (the caller owns it).
    QMenu *buildContextMenu();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void applyLook();
    void fitLineNumbers();

    QAction *m_leading = nullptr;
    QString m_language = QStringLiteral("plaintext");
    EditorTheme m_theme;
    QFont m_font;
    int m_digits = 0;
};

// The overview map: a small second view on the editor's document that scrolls with it;
// a click moves the editor there. It takes no focus and never sets the shared document
// read-only (that would lock the editor as well).
class OverviewMap : public QsciScintilla
{
    Q_OBJECT
public:
    explicit OverviewMap(CodeEditor *editor, QWidget *parent = nullptr);

    void follow();
    void restyle();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    CodeEditor *m_editor;
};

} // namespace corvane::editor
