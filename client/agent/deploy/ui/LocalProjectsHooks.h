#pragma once

// Puts local projects into the chat panel: "Add local project" in its add-context menu
// (a folder picker, then the scan), and "Deploy attached project" there, which asks the
// user and then deploys before the send. Hooks already set for the other kinds of
// context are kept.

#include "client/agent/ui/RightSidebar.h"

namespace corvane {
class ConnectionStore;
class Dialogs;
class TerminalBindingStore;
namespace api {
class ServiceClient;
}
namespace files {
class FileService;
}
} // namespace corvane

namespace corvane::agent::deploy {

class LocalProjects;

struct LocalProjectsServices
{
    ConnectionStore *connections = nullptr;
    files::FileService *files = nullptr;
    api::ServiceClient *client = nullptr;
    TerminalBindingStore *binding = nullptr;
    const LanguageStore *language = nullptr;
    Dialogs *dialogs = nullptr; // asks before a deployment; without it nothing is deployed
};

// Creates the panel's project list (owned by `chat`) and fills `hooks`; call before
// `chat->setHooks(hooks)`.
LocalProjects *installLocalProjects(
    RightSidebar *chat, RightSidebar::Hooks &hooks, const LocalProjectsServices &services);

} // namespace corvane::agent::deploy
