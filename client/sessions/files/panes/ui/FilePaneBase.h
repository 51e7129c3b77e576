#pragma once

// What the two remote file panes share: the explorer connection they show, the hint
// without one, the header, the error and loading lines, the row list, the context menu
// with its dialog, downloads to a place the user picks, uploads of dropped files and
// folders, and attaching entries to the chat. Transfers are jobs of the shared queue
// (TransferJobs): the pane picks their target, starts them and shows their progress.

#include "client/core/async/TaskScope.h"
#include "client/sessions/files/TransferJobs.h"
#include "client/sessions/files/panes/FileOperations.h"
#include "client/sessions/files/panes/UploadPlan.h"

#include <QFrame>
#include <QPointer>

#include <functional>
#include <optional>

class QLabel;
class QMimeData;
class QMenu;
class QStackedWidget;
class QVBoxLayout;

namespace corvane {
class ConnectionStore;
class Dialogs;
class LanguageStore;
class ThemeStore;
} // namespace corvane

namespace corvane::files {

class FileOperationDialog;
class PaneHeader;
class RemoteFileView;
class TransferProgressPanel;

// Everything a pane needs, created once by the application.
struct FilePaneContext
{
    ConnectionStore *connections = nullptr;
    FileExplorerStore *store = nullptr;
    FileOperations *operations = nullptr;
    LanguageStore *language = nullptr;
    ThemeStore *theme = nullptr;
    Dialogs *dialogs = nullptr;
    TransferJobs *jobs = nullptr;
};

class FilePaneBase : public QFrame
{
    Q_OBJECT
public:
    enum class MenuItem { CreateFile, CreateFolder, Rename, Delete, DownloadFile, AddToContext };
    // Where a download goes: the user's choice of a local file (empty: cancelled).
    using SavePicker = std::function<QString(QWidget *parent, const QString &suggestedName)>;

    ~FilePaneBase() override;

    // The explorer connection the pane shows (none: the hint).
    std::optional<QString> connectionId() const;

    // --- seams and handles for tests ---
    void setSavePicker(SavePicker picker) { m_savePicker = std::move(picker); }
    RemoteFileView *view() const { return m_view; }
    PaneHeader *header() const { return m_header; }
    QLabel *errorLine() const { return m_error; }
    QLabel *loadingLine() const { return m_loading; }
    QWidget *hint() const { return m_hintPage; }
    QMenu *contextMenu() const { return m_menu; }
    FileOperationDialog *dialog() const;
    TransferProgress *uploadProgress() const { return m_context.jobs->progress(); }
    TransferProgressPanel *progressPanel() const { return m_progressPanel; }
    BatchUploader *uploader() { return m_context.jobs->uploader(); }
    // The items the context menu offers for an entry (none: the empty area).
    static QList<MenuItem> menuItems(const std::optional<FileNode> &node);

    // The actions behind the menu, callable without it.
    void openDialog(FileDialogKind kind, const std::optional<FileNode> &node, const QString &parentPath);
    Task<void> download(FileNode node);
    Task<void> uploadDropped(QString targetDirectory, UploadPlan plan, QString preparingText);
    Task<void> uploadMime(QString targetDirectory, const QMimeData *mime);
    void cancelTransfer();
    // Opens the context menu for the entry of `row` (-1: the empty area) at `globalPos`.
    void openContextMenu(int row, const QPoint &globalPos);
    // Where a menu of `menu`'s size opens for a click at `at`, both in the coordinates of a
    // window of size `window`.
    static QPoint placeMenu(const QPoint &at, const QSize &menu, const QSize &window);

signals:
    // A download was written (its local path), for tests and the status line.
    void downloaded(const QString &localPath);

protected:
    FilePaneBase(const FilePaneContext &context, QWidget *parent);

    // Built by the subclass's constructor, in this order, then finishSetup().
    void buildBody(QWidget *hintPage, PaneHeader *header, RemoteFileView *view, bool showUploadProgress);
    void finishSetup();

    // The entry of a row and the directory its listing belongs to.
    virtual std::optional<FileNode> nodeAtRow(int row) const = 0;
    virtual QString listingDirectoryOfRow(int row) const = 0;
    // Where a right-click on the empty area creates things.
    virtual QString emptyAreaDirectory() const;
    // Re-reads the store (connection, crumbs, rows) into the widgets.
    virtual void refresh();
    virtual void retranslate();
    virtual void restyle();

    QString t(const char *key) const;
    // The page shown without a connection: an optional tile, a title and a hint.
    static QWidget *makeHintPage(QLabel *&title, QLabel *&text, const QString &tile = {});

    FilePaneContext m_context;
    QVBoxLayout *m_column = nullptr;
    QStackedWidget *m_pages = nullptr;
    QWidget *m_hintPage = nullptr;
    QWidget *m_bodyPage = nullptr;
    PaneHeader *m_header = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_loading = nullptr;
    RemoteFileView *m_view = nullptr;
    TransferProgressPanel *m_progressPanel = nullptr;
    QMenu *m_menu = nullptr;
    QPointer<FileOperationDialog> m_dialog;
    SavePicker m_savePicker;
    // The pane's own waits (a job's outcome, a dialog): they end when the pane goes.
    TaskScope m_scope;

private:
    void onConnectionUpdated(const QString &id);
};

} // namespace corvane::files
