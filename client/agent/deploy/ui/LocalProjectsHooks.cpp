/*
 * Connects a list of local projects to a chat panel in both directions. Callbacks in a DeployPanel
 * let the list drive the panel and open dialogs, and the panel's hooks send menu picks and the
 * preparation before a send back to the list. Both sets hold guarded pointers, because either
 * object may be gone by the time a callback runs.
 */
#include "LocalProjectsHooks.h"

#include "client/agent/deploy/Deployment.h"
#include "client/agent/deploy/ServiceDeployHost.h"
#include "client/core/i18n/LanguageStore.h"

#include <QFileDialog>

namespace corvane::agent::deploy {

namespace {

// A coroutine of its own rather than a capturing lambda: the lambda object goes away
// while the deployment is still suspended.
Task<agent::DeploymentPreparation> prepare(QPointer<LocalProjects> projects, QString typed)
{
    // The list may be destroyed before this body runs; the answer is then a default preparation.
    if (!projects)
        co_return agent::DeploymentPreparation {};
    const deploy::DeploymentPreparation p = co_await projects->prepareDeployment(typed);
    // Two types share the name DeploymentPreparation, one in each namespace, so the fields are
    // carried over one by one.
    co_return agent::DeploymentPreparation { p.ok, p.error, p.extraContext, p.terminalSessionId };
}

} // namespace

LocalProjects *installLocalProjects(
    RightSidebar *chat, RightSidebar::Hooks &hooks, const LocalProjectsServices &services)
{
    QPointer<RightSidebar> panel(chat);
    DeployPanel sides;
    sides.setStatusText = [panel](const QString &text) {
        if (panel)
            panel->setStatusText(text);
    };
    sides.setDeploying = [panel](bool on) {
        if (panel)
            panel->setDeploying(on);
    };
    sides.effectiveTerminalSession = [panel]() -> std::optional<QString> {
        return panel ? panel->effectiveTerminalSession() : std::nullopt;
    };
    // Captured as a raw pointer, so the store must outlive these callbacks; null gives the dialog
    // an empty title.
    const LanguageStore *language = services.language;
    sides.chooseFolder = [panel, language]() -> Task<QString> {
        co_return QFileDialog::getExistingDirectory(panel,
            language ? language->t(QStringLiteral("addLocalProject")) : QString(), QString(),
            QFileDialog::ShowDirsOnly);
    };
    sides.confirm = [dialogs = services.dialogs](ConfirmRequest request) -> Task<bool> {
        if (!dialogs)
            co_return false;
        co_return co_await dialogs->confirm(std::move(request));
    };
    sides.send = [panel](QString fallbackText) -> Task<void> {
        if (!panel)
            co_return;
        co_await panel->sendWithFallback(fallbackText);
    };
    auto *projects = new LocalProjects(nullptr, services.binding, services.language, std::move(sides), chat);
    projects->adoptHost(
        std::make_unique<ServiceDeployHost>(services.connections, services.files, services.client));

    QPointer<LocalProjects> guard(projects);
    // Copied before the assignments below replace them, since the new hooks pass other kinds on to
    // these.
    auto otherAdd = hooks.addContext;
    auto otherAvailable = hooks.contextAvailable;
    hooks.addContext = [guard, otherAdd](const QString &kind) {
        if (kind == QLatin1String("project")) {
            if (guard)
                guard->addLocalProject().detach();
        } else if (kind == QLatin1String("deploy")) {
            if (guard)
                guard->requestDeployment().detach();
        } else if (otherAdd) {
            otherAdd(kind);
        }
    };
    // Both kinds are refused during a scan or while the panel is busy, and "deploy" also needs an
    // attached project.
    hooks.contextAvailable = [guard, panel, otherAdd, otherAvailable](const QString &kind) {
        if (kind == QLatin1String("project"))
            return guard && !guard->scanning() && panel && !panel->isBusy();
        if (kind == QLatin1String("deploy"))
            return guard && !guard->scanning() && !guard->attachedProjects().isEmpty() && panel
                && !panel->isBusy();
        if (otherAvailable)
            return otherAvailable(kind);
        // Without an older availability hook, another kind is offered just when an older add hook
        // can take it.
        return static_cast<bool>(otherAdd);
    };
    hooks.prepareDeployment = [guard](const QString &typed) { return prepare(guard, typed); };
    return projects;
}

} // namespace corvane::agent::deploy
