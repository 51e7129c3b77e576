/*
 * Answers directory listings from a map in memory and wires the stores, the file operations and
 * the transfer queue on top, so that a listing travels from the explorer through the file service
 * to that map. The map is read when a request arrives, so a directory inserted in the middle of a
 * test counts from the next listing. Panes made from context() share one explorer, one queue and
 * one set of dialogs. A test calls browse() before it works with paths of "c1", and routes the
 * write requests it needs itself.
 */
#pragma once

// The file panes over an explorer store, the connection registry and scripted dialogs,
// all wired to the fake service, which plays a small remote file system for listings.

#include "tests/core/connections/ConnectionFixture.h"

#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/files/FileExplorerStore.h"
#include "client/sessions/files/TransferJobs.h"
#include "client/sessions/files/panes/FileOperations.h"
#include "client/sessions/files/panes/ui/FilePaneBase.h"
#include "client/sessions/terminal/TerminalBindingStore.h"
#include "client/ui/ThemeApplier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

namespace corvane::test {

// These paths serve both to route answers and to look up recorded requests, so the two uses cannot
// drift apart.
inline const QString kTree = QStringLiteral("/api/v1/ssh/file/tree");
inline const QString kContent = QStringLiteral("/api/v1/ssh/file/content");
inline const QString kMkdir = QStringLiteral("/api/v1/ssh/file/create-directory");
inline const QString kCreateFile = QStringLiteral("/api/v1/ssh/file/create-file");
inline const QString kRename = QStringLiteral("/api/v1/ssh/file/rename");
inline const QString kDelete = QStringLiteral("/api/v1/ssh/file/delete");
inline const QString kUpload = QStringLiteral("/api/v1/ssh/file/upload");
inline const QString kDownload = QStringLiteral("/api/v1/ssh/file/download");

// Listings by directory: "name/" is a folder, anything else a file of 10 bytes.
struct FakeFiles
{
    // Keys are absolute paths without a trailing slash. A folder named in a listing needs its own
    // key to be listed in turn: "/home/u/docs" contains "empty/", yet opening that fails until a
    // test inserts it.
    QMap<QString, QStringList> directories;
    QString home = QStringLiteral("/home/u");

    // item("/home/u", "docs/") gives the path "/home/u/docs" with a null size. For "/" the prefix
    // is dropped, so "a.txt" becomes "/a.txt" and not "//a.txt".
    static Json item(const QString &directory, const QString &entry)
    {
        const bool folder = entry.endsWith('/');
        const QString name = folder ? entry.chopped(1) : entry;
        const QString path = (directory == "/" ? QString() : directory) + "/" + name;
        Json node = Json::object();
        node["name"] = toStd(name);
        node["path"] = toStd(path);
        node["directory"] = folder;
        node["size"] = folder ? Json(nullptr) : Json(10);
        return node;
    }
    Json listing(const QString &path) const
    {
        Json items = Json::array();
        for (const QString &entry : directories.value(path))
            items.push_back(item(path, entry));
        Json data = Json::object();
        data["rootPath"] = "/";
        data["homePath"] = toStd(home);
        data["currentPath"] = toStd(path);
        data["items"] = items;
        return data;
    }
    // The handler captures this, so the object must stay where it is for as long as the service
    // answers listings.
    void install(FakeService &fake)
    {
        fake.route("GET", kTree, [this](const RecordedRequest &request) {
            QString path = request.queryValue("path");
            if (path.isEmpty())
                path = home;
            if (!directories.contains(path))
                return FakeResponse::envelope(
                    nullptr, "FILE_OPERATION_FAILED", "No such file or directory: " + path);
            return FakeResponse::envelope(listing(path));
        });
    }
};

class FilePanesFixture : public ConnectionFixture
{
protected:
    FilePanesFixture()
        : theme(&storage)
        , settings(&storage)
        , applier(&theme, &settings)
        , fileService(client.get())
        , explorer(&fileService, &storage)
        , operations(&explorer, &dialogs, &language, &binding)
        , jobs(&explorer, [this](const QString &message) {
            // The queue reports through a plain callback that cannot wait, so the alert is
            // detached and runs on its own.
            AlertRequest request;
            request.message = message;
            dialogs.alert(request).detach();
        })
    {
        client->saveAccessToken("tok");
        files.directories.insert("/home/u", { "docs/", "a.txt" });
        files.directories.insert("/home/u/docs", { "empty/", "b.txt" });
        files.install(fake);
    }

    // One connected host ("c1") that the explorer browses at its home directory.
    void browse()
    {
        service.add({ { "status", 1 } });
        fetch();
        explorer.switchConnection("c1");
        // A failed ASSERT leaves only this helper, not the calling test. Success costs one listing
        // request, which tests that count GETs of kTree include.
        ASSERT_TRUE(waitUntil([&] { return explorer.currentPath("c1") == "/home/u"; }));
    }
    files::FilePaneContext context()
    {
        return { store.get(), &explorer, &operations, &language, &theme, &dialogs, &jobs };
    }
    // Creates missing parent folders, so "proj/src/a.c" works directly. The file is closed on
    // return, so its bytes are written before an upload reads them.
    QString writeLocal(const QString &relative, const QByteArray &bytes)
    {
        const QString path = dir.filePath("local/" + relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
    // Lists one query value per POST in order of arrival. Uploads can run side by side, so tests
    // sort the result where the order is not fixed.
    QStringList requested(const QString &path, const char *key = "path") const
    {
        QStringList out;
        for (const auto &request : fake.requests("POST", path))
            out << request.queryValue(key);
        return out;
    }

    // Members are built in this order and destroyed in reverse, so the queue and the operations go
    // before the explorer they point to.
    ThemeStore theme;
    SettingsStore settings;
    ThemeApplier applier;
    FakeFiles files;
    files::FileService fileService;
    files::FileExplorerStore explorer;
    TerminalBindingStore binding;
    files::FileOperations operations;
    // The shared queue of uploads and downloads.
    files::TransferJobs jobs;
};

} // namespace corvane::test
