// Process entry: hands control to the host's run routine and tells it how to load the
// client application into the window.

#include "client/app/ClientApplication.h"
#include "host/HostApplication.h"

int main(int argc, char **argv)
{
    corvane::host::RunOptions options;
    options.loadClient = [](corvane::host::HostContext &host) {
        auto client = std::make_unique<corvane::ClientApplication>(corvane::ClientEnvironment {
            host.config.productName,
            host.config.version,
            host.config.originPolicy,
            host.deepLinks.startupUrls(),
            {},
        });
        host.window.setCentralWidget(client->createRootView(&host.window));
        return client;
    };
    return corvane::host::run(argc, argv, options);
}
