// corvane-server: the local workspace service of Corvane Desktop.

#include "server/Service.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>

using corvane::server::Service;
using corvane::server::ServiceOptions;

namespace {

const char *kUsage = R"(Usage: corvane-server [options]

The local workspace service of Corvane Desktop: connection profiles, SSH sessions,
terminals and the host monitor over HTTP and WebSocket.

Options:
  --listen ADDRESS:PORT   where to listen (default 127.0.0.1:8640; port 0 picks a free
                          port). Use a loopback address: the service has no TLS.
  --data-dir DIR          where the database lives (default $XDG_DATA_HOME/corvane-server,
                          else ~/.local/share/corvane-server)
  --auto-approve          approve desktop sign-in requests at once, without the browser
                          page (for headless runs and tests)
  --idle-timeout SECONDS  close terminal sessions idle this long (default 1800; 0 never)
  --upload-limit MB       largest file upload accepted (default 16384 MB)
  --help                  show this text
)";

[[noreturn]] void usageError(const std::string &message)
{
    std::cerr << "corvane-server: " << message << "\n\n" << kUsage;
    std::exit(2);
}

std::string defaultDataDir()
{
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::string(xdg) + "/corvane-server";
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share/corvane-server";
    return "corvane-server-data";
}

int parseNumber(const std::string &text, const char *what, int low, int high)
{
    try {
        std::size_t used = 0;
        int value = std::stoi(text, &used);
        if (used == text.size() && value >= low && value <= high)
            return value;
    } catch (...) {
    }
    usageError(std::string("invalid ") + what + ": " + text);
}

ServiceOptions parseArguments(int argc, char **argv)
{
    ServiceOptions options;
    options.dataDir = defaultDataDir();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (arg == "--listen") {
            std::string listen = value();
            auto colon = listen.rfind(':');
            if (colon == std::string::npos || colon == 0)
                usageError("--listen takes ADDRESS:PORT");
            std::string address = listen.substr(0, colon);
            if (address.size() > 2 && address.front() == '[' && address.back() == ']')
                address = address.substr(1, address.size() - 2);
            options.listenAddress = address;
            options.port
                = static_cast<std::uint16_t>(parseNumber(listen.substr(colon + 1), "port", 0, 65535));
        } else if (arg == "--data-dir") {
            options.dataDir = value();
        } else if (arg == "--auto-approve") {
            options.autoApprove = true;
        } else if (arg == "--idle-timeout") {
            options.idleTimeoutSeconds = parseNumber(value(), "idle timeout", 0, 7 * 86400);
        } else if (arg == "--upload-limit") {
            options.uploadLimitBytes = std::uint64_t(parseNumber(value(), "upload limit", 1, 1 << 30)) << 20;
        } else {
            usageError("unknown option " + arg);
        }
    }
    return options;
}

} // namespace

int main(int argc, char **argv)
{
    ServiceOptions options = parseArguments(argc, argv);

    // Every thread inherits this mask; one thread waits for the stop signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        Service service(options);
        service.listen();
        std::thread waiter([&] {
            int received = 0;
            sigwait(&signals, &received);
            service.stop();
        });
        waiter.detach();
        std::cout << "corvane-server listening on " << service.baseUrl() << std::endl;
        service.run();
    } catch (const std::exception &e) {
        std::cerr << "corvane-server: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
