// corvane-scripted-provider: a stand-in model provider for running the agent locally
// without a real model. See docs/server.md ("A scripted provider for development").

#include "tests/server/support/ScriptedProvider.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>

using corvane::test::Json;
using corvane::test::ScriptedProvider;

int main(int argc, char **argv)
{
    int port = 0;
    Json rules = Json::array();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--rules" && i + 1 < argc) {
            std::ifstream file(argv[++i]);
            // Parsing runs with exceptions off, so a file that is missing, empty or malformed
            // comes back as a discarded value and ends in exit status 2.
            rules = Json::parse(file, nullptr, false);
            if (rules.is_discarded()) {
                std::cerr << "corvane-scripted-provider: the rules file is not JSON\n";
                return 2;
            }
        } else {
            // An option given last without its value also lands here, because both branches above
            // require a following argument.
            std::cerr << "Usage: corvane-scripted-provider [--port PORT] [--rules FILE]\n";
            return arg == "--help" ? 0 : 2;
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Threads inherit the signal mask, so blocking comes before the provider starts. SIGINT or
    // SIGTERM then stays pending until sigwait() takes it, and stop() gets to run instead of the
    // default action ending the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ScriptedProvider provider(ScriptedProvider::rulesFrom(rules));
    if (provider.start(port) == 0) {
        std::cerr << "corvane-scripted-provider: cannot listen on port " << port << "\n";
        return 1;
    }
    std::cout << "corvane-scripted-provider listening on " << provider.url() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    provider.stop();
    return 0;
}
