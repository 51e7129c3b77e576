#pragma once

// The file editor: the explorer store's active tab in a code editor. It shows what the
// tab is (no tab, loading, failed, binary, or text with the large-file banner and the
// toolbar), edits it in edit mode, saves with the sudo retry, pages in the rest of a
// large file and sends the file or the selection to the chat as context.
//
// Edit and elevated mode belong to the view, not to a tab: switching tabs keeps them.
// A tab that holds only the first part of its file is never editable (saving it would
// replace the whole remote file with that part); its banner says why.

// moc trips over the standard library headers Task.h pulls in; it needs none of them.
#ifndef Q_MOC_RUN
#include "client/core/async/TaskScope.h"
#endif

#include <QHash>
#include <QPointer>
#include <QWidget>

class QAction;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace corvane {
class Dialogs;
class LanguageStore;
class SettingsStore;
class TerminalBindingStore;
class ThemeStore;
namespace files {
class FileExplorerStore;
struct FileTab;
} // namespace files
} // namespace corvane

namespace corvane::editor {

class CodeEditor;
class OverviewMap;

class FileWorkspace : public QWidget
{
    Q_OBJECT
    // Read by name from outside the editor module (the chat attaches the selection), so the
    // program needs no link to the editor's classes.
    Q_PROPERTY(QString selectedText READ selectedText)
public:
    enum class Page { NoTab, Loading, Error, Binary, Editor };

    FileWorkspace(files::FileExplorerStore *store, LanguageStore *language, ThemeStore *theme,
        SettingsStore *settings, Dialogs *dialogs, TerminalBindingStore *binding, QWidget *parent = nullptr);
    ~FileWorkspace() override;

    bool editMode() const { return m_editMode; }
    bool elevatedMode() const { return m_elevated; }
    bool hasSelection() const { return m_hasSelection; }
    // The selected text of the open file, empty when nothing is selected.
    QString selectedText() const;
    // Edit mode is on and the active tab may be edited (it is whole and not saving).
    bool editing() const;

    // The toolbar's buttons, as the user presses them.
    void edit();
    Task<void> cancel();
    Task<void> save();
    void loadMore();
    // "Add to ops context": the selection, or the whole file, as an attachment tag.
    void addToChat();

    // What the view shows now (for tests and screenshots).
    Page page() const;
    CodeEditor *editor() const { return m_editor; }
    OverviewMap *overviewMap() const { return m_map; }
    QLabel *bannerText() const { return m_bannerText; }
    QPushButton *loadMoreButton() const { return m_loadMore; }
    QPushButton *editButton() const { return m_edit; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    QToolButton *sendButton() const { return m_send; }
    QLabel *statusText() const { return m_status; }
    QLabel *errorText() const { return m_error; }
    QLabel *pageText() const;
    QAction *addToChatAction() const { return m_addToChat; }
    QAction *saveShortcut() const { return m_saveShortcut; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildEditorPage();
    const files::FileTab *activeTab() const;
    void refresh();
    void showTab(const files::FileTab &tab);
    void loadText(const files::FileTab &tab);
    void setWholeText(const QString &text);
    void onModified(int position, int type, const char *text, int length);
    // Hands the edits made since the last call to the store (once per turn of the loop).
    void flushEdits();
    qsizetype utf16Offset(int bytePosition) const;
    void onSelectionChanged();
    void applyReadOnly();
    void retranslate();
    void restyle();
    void placeSendButton();

    files::FileExplorerStore *m_store;
    LanguageStore *m_language;
    ThemeStore *m_theme;
    SettingsStore *m_settings;
    Dialogs *m_dialogs;
    TerminalBindingStore *m_binding;

    bool m_editMode = false;
    bool m_elevated = false;
    bool m_hasSelection = false;
    bool m_saving = false;
    bool m_applying = false; // the view itself is putting text into the editor
    bool m_editsPending = false;
    qsizetype m_deleteAt = -1; // the UTF-16 range of a deletion about to happen
    qsizetype m_deleteLength = 0;

    // The tab whose text the editor holds, and that text as the store had it.
    QString m_shownKey;
    // The tab saved last: the toolbar says "Saved" until it changes again.
    QString m_savedKey;
    QString m_shownText;
    QHash<QString, int> m_firstLines; // scroll position per tab

    QStackedWidget *m_pages = nullptr;
    QWidget *m_noTabPage = nullptr;
    QLabel *m_noTabTitle = nullptr;
    QLabel *m_noTabHint = nullptr;
    QLabel *m_loadingText = nullptr;
    QLabel *m_errorPageText = nullptr;
    QLabel *m_binaryText = nullptr;
    QWidget *m_editorPage = nullptr;
    QFrame *m_banner = nullptr;
    QLabel *m_bannerText = nullptr;
    QPushButton *m_loadMore = nullptr;
    QFrame *m_toolbar = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
    QWidget *m_editorArea = nullptr;
    CodeEditor *m_editor = nullptr;
    OverviewMap *m_map = nullptr;
    QToolButton *m_send = nullptr;
    QAction *m_addToChat = nullptr;
    QAction *m_saveShortcut = nullptr;
    // Its waits (a save, a question): they end when the view goes.
    TaskScope m_scope;
};

} // namespace corvane::editor
