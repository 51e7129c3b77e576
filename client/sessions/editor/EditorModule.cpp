/*
 * Finds the editor module on disk, checks that it fits this program and asks it for the editor
 * widget. load() does its work once and leaves either an entry point or an error text in the
 * static Loaded state, which the other functions read. createFileWorkspace then calls the entry,
 * or builds a page that shows the error.
 */
#include "client/sessions/editor/EditorModule.h"

#include "client/core/i18n/LanguageStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLibrary>
#include <QVBoxLayout>

namespace corvane::editor {

namespace {

struct Loaded
{
    EditorModuleEntry entry = nullptr;
    QString error;
    // Set before the search starts, so a failed attempt is final too: adding the file later has no
    // effect until the program restarts.
    bool tried = false;
};

Loaded &loaded()
{
    static Loaded state;
    return state;
}

QString moduleFileName()
{
    return QString::fromLatin1(kEditorModuleFile) + QStringLiteral(".so");
}

// The first directory that holds the file decides. If that file does not load or has the wrong
// version, the search ends with its error and later directories are not tried.
void load()
{
    Loaded &state = loaded();
    if (state.tried)
        return;
    state.tried = true;
    QStringList tried;
    for (const QString &dir : editorModuleDirectories()) {
        const QString path = QDir(dir).filePath(moduleFileName());
        if (!QFileInfo::exists(path)) {
            tried << path;
            continue;
        }
        // Never unloaded: editors built from it may live until the program ends.
        auto *library = new QLibrary(path);
        // Makes a missing symbol fail load() here, with a message, instead of at some later call
        // into the module.
        library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (!library->load()) {
            // The text has to be copied before the library object is deleted.
            state.error = library->errorString();
            delete library;
            return;
        }
        auto version = reinterpret_cast<EditorModuleVersion>(library->resolve(kEditorModuleVersionSymbol));
        auto entry = reinterpret_cast<EditorModuleEntry>(library->resolve(kEditorModuleEntrySymbol));
        // version() is called only once both symbols are known to exist, and the entry is stored
        // only after the numbers match.
        if (!version || !entry || version() != kEditorModuleVersion) {
            state.error = QStringLiteral("%1 was built for another version of the program").arg(path);
            return;
        }
        state.entry = entry;
        return;
    }
    state.error = QStringLiteral("%1 not found (looked at %2)")
                      .arg(moduleFileName(), tried.join(QStringLiteral(", ")));
}

QWidget *unavailablePage(const EditorParts &parts, const QString &error, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("editorUnavailable"));
    auto *layout = new QVBoxLayout(page);
    auto *text = new QLabel(page);
    text->setObjectName(QStringLiteral("editorUnavailableText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Without a language store the title falls back to fixed English text.
    const QString title = parts.language ? parts.language->t(QStringLiteral("editorUnavailable"))
                                         : QStringLiteral("The file editor could not be loaded.");
    text->setText(title + QStringLiteral("\n\n") + error);
    text->setAccessibleName(title);
    layout->addWidget(text);
    return page;
}

} // namespace

QStringList editorModuleDirectories()
{
    QStringList dirs;
    const QString fromEnv = qEnvironmentVariable("CORVANE_MODULE_DIR");
    if (!fromEnv.isEmpty())
        dirs << fromEnv;
    // applicationDirPath() needs an application object; without one these two folders are left
    // out.
    if (QCoreApplication::instance()) {
        const QString appDir = QCoreApplication::applicationDirPath();
        dirs << appDir << QDir(appDir).filePath(QStringLiteral("../lib/corvane"));
    }
#ifdef CORVANE_EDITOR_MODULE_BUILD_DIR
    dirs << QStringLiteral(CORVANE_EDITOR_MODULE_BUILD_DIR);
#endif
    return dirs;
}

QWidget *createFileWorkspace(const EditorParts &parts, QWidget *parent, QString *error)
{
    load();
    const Loaded &state = loaded();
    if (state.entry) {
        if (QWidget *view = state.entry(&parts, parent))
            return view;
    }
    // The entry can load well and still return null, for example when parts has no store.
    // state.error is empty then, so a reason is supplied here.
    const QString why = state.error.isEmpty() ? QStringLiteral("the module built no editor") : state.error;
    qWarning("file editor unavailable: %s", qPrintable(why));
    if (error)
        *error = why;
    return unavailablePage(parts, why, parent);
}

bool editorModuleLoaded()
{
    // Only reads the stored state and starts no load, so it stays false until createFileWorkspace
    // has loaded a matching module.
    return loaded().entry != nullptr;
}

} // namespace corvane::editor
