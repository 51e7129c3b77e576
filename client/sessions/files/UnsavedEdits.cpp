#include "client/sessions/files/UnsavedEdits.h"

#include "client/core/auth/AuthStore.h"
#include "client/core/dialogs/Dialogs.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/sessions/files/FileExplorerStore.h"

namespace corvane::files {

namespace {
// The files named in a question, one per line, at most ten.
QString fileList(const QList<FileTab> &tabs)
{
    QStringList lines;
    for (const FileTab &tab : tabs) {
        if (lines.size() == 10) {
            lines << QStringLiteral("…");
            break;
        }
        lines << tab.path;
    }
    return lines.join(QLatin1Char('\n'));
}

// Outside the coroutines: GCC 12 destroys the temporaries of a conditional expression
// twice inside them.
QString errorOf(const FileTab *tab)
{
    return tab && tab->error ? *tab->error : QString();
}

TextVars listVars(const QList<FileTab> &tabs)
{
    TextVars vars;
    vars.emplace_back(QStringLiteral("count"), QString::number(tabs.size()));
    vars.emplace_back(QStringLiteral("files"), fileList(tabs));
    return vars;
}
} // namespace

UnsavedEdits::UnsavedEdits(FileExplorerStore *store, AuthStore *auth, Dialogs *dialogs,
    const LanguageStore *language, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_auth(auth)
    , m_dialogs(dialogs)
    , m_language(language)
{
    // The profile may come before or after the signed-in state: either completes a sign-in.
    connect(auth, &AuthStore::userChanged, this, &UnsavedEdits::onUserChanged);
    connect(auth, &AuthStore::isAuthenticatedChanged, this, &UnsavedEdits::onUserChanged);
    onUserChanged();
}

UnsavedEdits::~UnsavedEdits()
{
    m_scope.close();
}

QList<FileTab> UnsavedEdits::modifiedTabs() const
{
    QList<FileTab> out;
    for (const FileTab &tab : m_store->openTabs())
        if (tab.modified)
            out.append(tab);
    return out;
}

void UnsavedEdits::keepForLater()
{
    const QList<FileTab> edited = modifiedTabs();
    if (edited.isEmpty() || m_user.isEmpty())
        return;
    if (m_keptUser != m_user)
        m_kept.clear();
    m_keptUser = m_user;
    // Newer edits of a file replace what an earlier sign-out kept of it.
    for (const FileTab &tab : edited) {
        m_kept.removeIf([&](const FileTab &kept) { return kept.key == tab.key; });
        m_kept.append(tab);
    }
}

void UnsavedEdits::onUserChanged()
{
    const QString email = m_auth->userEmail();
    if (email.isEmpty())
        return; // signed out: the last user stays known for keepForLater()
    m_user = email;
    if (m_kept.isEmpty() || !m_auth->isAuthenticated())
        return;
    if (m_keptUser != email) {
        // Another account signed in: what the previous one edited is not theirs to see.
        m_kept.clear();
        m_keptUser.clear();
        return;
    }
    offerKept().detach();
}

Task<void> UnsavedEdits::offerKept()
{
    const ScopeRef scope = m_scope.ref();
    // Taken out before asking: a second profile update meanwhile offers nothing twice.
    const QList<FileTab> kept = std::exchange(m_kept, {});
    m_keptUser.clear();
    ChoiceRequest request;
    request.title = m_language->t(QStringLiteral("keptEditsTitle"));
    request.message = m_language->t(QStringLiteral("keptEditsMessage"), listVars(kept));
    request.choices = { m_language->t(QStringLiteral("keptEditsRestore")),
        m_language->t(QStringLiteral("keptEditsDiscard")) };
    const int answer = co_await scope.wait(m_dialogs->choose(request));
    // Dismissing the question loses nothing: the edits come back, still unsaved.
    const bool restore = answer != 1;
    if (restore && m_auth->isAuthenticated())
        m_store->reopenTabs(kept);
    emit offerAnswered(restore);
}

Task<bool> UnsavedEdits::signOut()
{
    const ScopeRef scope = m_scope.ref();
    const QList<FileTab> edited = modifiedTabs();
    if (!edited.isEmpty()) {
        ChoiceRequest request;
        request.title = m_language->t(QStringLiteral("signOutUnsavedTitle"));
        request.message = m_language->t(QStringLiteral("signOutUnsavedMessage"), listVars(edited));
        request.choices = { m_language->t(QStringLiteral("signOutSaveAndSignOut")),
            m_language->t(QStringLiteral("signOutDiscardAndSignOut")) };
        const int answer = co_await scope.wait(m_dialogs->choose(request));
        if (answer == 0) {
            for (const FileTab &tab : edited) {
                const bool saved = co_await scope.wait(m_store->saveFile(tab.key));
                if (saved)
                    continue;
                TextVars vars;
                vars.emplace_back(QStringLiteral("file"), tab.path);
                vars.emplace_back(QStringLiteral("info"), errorOf(m_store->tab(tab.key)));
                AlertRequest alert;
                alert.title = m_language->t(QStringLiteral("signOutUnsavedTitle"));
                alert.message = m_language->t(QStringLiteral("signOutSaveFailed"), vars);
                alert.kind = AlertRequest::Kind::Error;
                co_await scope.wait(m_dialogs->alert(alert));
                co_return false;
            }
        } else if (answer == 1) {
            for (const FileTab &tab : edited)
                m_store->closeTab(tab.key);
        } else {
            co_return false;
        }
    }
    // Nothing left to keep: a voluntary sign-out has settled every edit above.
    m_kept.clear();
    m_keptUser.clear();
    m_auth->logout();
    co_return true;
}

} // namespace corvane::files
