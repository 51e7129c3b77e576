#pragma once

// The run routine of the host process, in the order the host starts:
//   1. main() hands control to run() on the main thread;
//   2. the host's services are set up (deep links; the URL opener and the command
//      channel join here);
//   3. the static configuration is materialised on a worker thread (ConfigWorker.h);
//   4. the application object is built and its event loop started;
//   5. once the loop runs: the main window is created, the start-up hook runs, then the
//      client application is loaded into the window and the window is shown;
//   6. the loop runs until the window is closed.
// A start-up that cannot go on writes one line to the error stream and ends with
// exit code 101. The host shows no dialog of its own.

#include "host/ConfigWorker.h"
#include "host/DeepLinkService.h"
#include "host/MainWindow.h"
#include "host/StartupHook.h"

#include "client/core/host/HostChannel.h"

#include <QApplication>
#include <QObject>

#include <functional>
#include <memory>

namespace corvane::host {

class CredentialStore;

// What the client application gets from the host when it loads.
struct HostContext
{
    const StaticConfig &config;
    DeepLinkService &deepLinks;
    MainWindow &window;
    // The command channel: the only way the client calls the host.
    HostChannel &channel;
    // The OS credential store the hook selected; the client keeps its access token there.
    CredentialStore *credentialStore = nullptr;
};

// Loads the client into the window (sets its root view as the central widget) and
// returns the object that owns the client; the host destroys it before the window.
using ClientLoader = std::function<std::unique_ptr<QObject>(HostContext &)>;

struct RunOptions
{
    ClientLoader loadClient;
    StartupHook hook;
    // Replaceable for tests of the failure paths.
    std::function<StaticConfig()> buildConfig = buildStaticConfig;
    unsigned configStackSize = kConfigThreadStackSize;
};

int run(int &argc, char **argv, const RunOptions &options);

// Steps 4 to 6 on an application object that already exists.
int runApplication(QApplication &app, const StaticConfig &config, const RunOptions &options);

// Names the program to the platform (application name and version, desktop file id).
void applyIdentity(const StaticConfig &config);

} // namespace corvane::host
