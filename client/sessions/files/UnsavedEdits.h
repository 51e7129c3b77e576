#pragma once

// The edits of open files that are not saved yet, across a sign-out. A sign-out the user
// asks for first asks what to do with them: save them and sign out (a file that cannot be
// saved keeps the user signed in and says why), discard them and sign out, or stay signed
// in. A sign-out nobody asked for (the service rejected the token) cannot ask: the edited
// tabs are kept in memory, never on disk, and offered again when the same user signs back
// in; another user never sees them.

#include "client/core/async/TaskScope.h"
#include "client/sessions/files/FileTypes.h"

#include <QList>
#include <QObject>
#include <QString>

namespace corvane {
class AuthStore;
class Dialogs;
class LanguageStore;
} // namespace corvane

namespace corvane::files {

class FileExplorerStore;

class UnsavedEdits : public QObject
{
    Q_OBJECT
public:
    UnsavedEdits(FileExplorerStore *store, AuthStore *auth, Dialogs *dialogs, const LanguageStore *language,
        QObject *parent = nullptr);
    ~UnsavedEdits() override;

    // The open tabs with unsaved changes.
    QList<FileTab> modifiedTabs() const;

    // The account menu's "Sign out". True when the user was signed out.
    Task<bool> signOut();
    // Part of the sign-out reset, before the tabs close: keeps the edited tabs of the user
    // who was signed in.
    void keepForLater();
    int keptCount() const { return int(m_kept.size()); }

signals:
    // The kept edits were offered after a sign-in and the user answered.
    void offerAnswered(bool restored);

private:
    void onUserChanged();
    Task<void> offerKept();

    FileExplorerStore *m_store;
    AuthStore *m_auth;
    Dialogs *m_dialogs;
    const LanguageStore *m_language;
    // The user signed in last; kept through the sign-out, which clears the profile first.
    QString m_user;
    QString m_keptUser;
    QList<FileTab> m_kept;
    TaskScope m_scope;
};

} // namespace corvane::files
