/*
 * Lets a test open and edit files through the real store, service and HTTP client, with canned
 * replies at the far end. A test calls makeWorkspace() before type(), which needs the editor, and
 * serveFiles() before open() when the fake is to answer. open() waits for the load and then lets
 * pending events run, so tab and editor can be checked right after it. A derived fixture may point
 * the client at a real service instead.
 */
#pragma once

// The file editor and the files tab over an explorer store wired to the fake service,
// with the real connection registry, scripted dialogs and the theme applied as in the
// program.

#include "tests/core/connections/ConnectionFixture.h"

#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/editor/CodeEditor.h"
#include "client/sessions/editor/FileWorkspace.h"
#include "client/sessions/files/FileExplorerStore.h"
#include "client/sessions/terminal/TerminalBindingStore.h"
#include "client/ui/ThemeApplier.h"

#include <QApplication>
#include <QKeyEvent>

namespace corvane::test {

inline const QString kContentPath = QStringLiteral("/api/v1/ssh/file/content");
inline const QString kChunkPath = QStringLiteral("/api/v1/ssh/file/content-chunk");
inline const QString kSavePath = QStringLiteral("/api/v1/ssh/file/save-content");

inline Json fileContent(const QString &content, bool truncated = false, qint64 size = -1, bool binary = false)
{
    // A negative size means the length in UTF-8 bytes, not in QChars: one Chinese character counts
    // as 3. An explicit size lets a truncated reply stand for a larger file.
    return { { "content", toStd(content) }, { "binary", binary }, { "truncated", truncated },
        { "size", size < 0 ? qint64(content.toUtf8().size()) : size } };
}

class EditorFixture : public ConnectionFixture
{
protected:
    EditorFixture()
        : theme(&storage)
        , settings(&storage)
        , applier(&theme, &settings)
        , files(client.get())
        , explorer(&files, &storage)
    {
        client->saveAccessToken("tok");
        // A fixed local time, so that whatever the store derives from the clock is the same on
        // each run.
        explorer.setClock([] { return QDateTime(QDate(2026, 3, 4), QTime(14, 5, 9)).toMSecsSinceEpoch(); });
    }

    // The workspace in a window of the given size.
    editor::FileWorkspace *makeWorkspace(QSize size = { 900, 600 })
    {
        // A second call destroys the previous window and, with it, the workspace that is its
        // child.
        window = std::make_unique<QWidget>();
        window->resize(size);
        workspace = new editor::FileWorkspace(
            &explorer, &language, &theme, &settings, &dialogs, &binding, window.get());
        workspace->setGeometry(QRect(QPoint(0, 0), size));
        window->show();
        return workspace;
    }

    // Serves every read from `contents` (path → content JSON).
    void serveFiles(std::map<QString, Json> contents)
    {
        served = std::move(contents);
        // The map is searched at each request, so a test can change `served` between two reads. A
        // path that is not in it gets a failure reply.
        fake.route("GET", kContentPath, [this](const RecordedRequest &r) {
            auto it = served.find(r.queryValue("path"));
            if (it == served.end())
                return FakeResponse::envelope(
                    nullptr, "FILE_OPERATION_FAILED", "No such file: " + r.queryValue("path"));
            return FakeResponse::envelope(it->second);
        });
    }

    void open(const QString &path)
    {
        const QString name = path.section(QLatin1Char('/'), -1);
        await(explorer.openFile("c1", path, name));
        QCoreApplication::processEvents();
    }
    QString key(const QString &path) const { return files::FileTab::keyOf("c1", path); }
    const files::FileTab *tab(const QString &path) const { return explorer.tab(key(path)); }

    // Types into the editor as the user would (a key event per character).
    void type(const QString &text)
    {
        workspace->editor()->setFocus();
        for (QChar ch : text) {
            const bool enter = ch == QLatin1Char('\n');
            // Ordinary characters carry only their text, with key code 0; a line break needs the
            // real Return key and "\r".
            QKeyEvent press(QEvent::KeyPress, enter ? Qt::Key_Return : 0, Qt::NoModifier,
                enter ? QStringLiteral("\r") : QString(ch));
            QApplication::sendEvent(workspace->editor(), &press);
        }
        QCoreApplication::processEvents();
    }

    ThemeStore theme;
    SettingsStore settings;
    ThemeApplier applier;
    files::FileService files;
    // Declared after `files`, whose address it is given when constructed.
    files::FileExplorerStore explorer;
    TerminalBindingStore binding;
    std::map<QString, Json> served;
    // Declared after the stores and the binding, so the window and the workspace in it are
    // destroyed while those still exist.
    std::unique_ptr<QWidget> window;
    // Owned by the window and left dangling once that is reset.
    editor::FileWorkspace *workspace = nullptr;
};

} // namespace corvane::test
