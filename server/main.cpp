// corvane-server: the local workspace service of Corvane Desktop.

#include "server/Service.h"
#include "server/db/Database.h"
#include "server/store/HostKeyStore.h"
#include "server/store/Schema.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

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
  --model-url URL         the agent's model provider: the base URL of an OpenAI-compatible
                          chat-completions API (https://..., or http:// for a model server
                          on this machine). Without it the agent explains how to set one up.
  --model NAME            the model to ask (needed with --model-url)
  --forget-host-key HOST:PORT
                          forget the recorded host key of HOST:PORT, so that the next
                          connect records the key the host presents then; and exit
  --upload-limit MB       largest file upload accepted (default 16384 MB)
  --help                  show this text

The provider's API key is read from the environment variable CORVANE_MODEL_API_KEY, else
from the file model-api-key in the data folder (readable by its owner only). It is never
taken from the command line.
)";

// Ends the process with status 2, which sets a wrong command line apart from the status 1 of a
// failed run. Being noreturn, it lets callers such as parseNumber end without a return value.
[[noreturn]] void usageError(const std::string &message)
{
    std::cerr << "corvane-server: " << message << "\n\n" << kUsage;
    std::exit(2);
}

std::string defaultDataDir()
{
    // A variable that is set but empty counts as unset. With neither variable usable, the folder
    // is relative to the working directory.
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
        // std::stoi stops at the first character that is not a digit, so the count of characters
        // used must equal the length: "80x" uses 2 of 3 and is refused. Text without a number, or
        // too large for an int, throws and reaches the same usage error.
        if (used == text.size() && value >= low && value <= high)
            return value;
    } catch (...) {
    }
    usageError(std::string("invalid ") + what + ": " + text);
}

// Set by --forget-host-key: the host whose recorded key is to be forgotten.
std::string g_forgetHostKey;

// Runs after all arguments are parsed, so --data-dir may stand before or after --forget-host-key.
// A host without a recorded key is still a success with status 0; a missing database gives 1.
int forgetHostKey(const ServiceOptions &options)
{
    auto colon = g_forgetHostKey.rfind(':');
    if (colon == std::string::npos || colon == 0)
        usageError("--forget-host-key takes HOST:PORT");
    std::string host = g_forgetHostKey.substr(0, colon);
    int port = parseNumber(g_forgetHostKey.substr(colon + 1), "port", 1, 65535);
    std::string path = options.dataDir + "/corvane-server.sqlite";
    // Checked before Database gets the path, so a mistyped folder is reported as such.
    if (access(path.c_str(), F_OK) != 0) {
        std::cerr << "corvane-server: no database in " << options.dataDir << std::endl;
        return 1;
    }
    corvane::server::Database db(path);
    // The schema is brought up to date before HostKeyStore works on it, since the file may come
    // from an earlier run.
    corvane::server::migrateSchema(db);
    bool forgotten = corvane::server::HostKeyStore(db).forget(host, port);
    std::cout << (forgotten ? "forgot the recorded host key of " : "no host key was recorded for ")
              << g_forgetHostKey << std::endl;
    return 0;
}

ServiceOptions parseArguments(int argc, char **argv)
{
    ServiceOptions options;
    options.dataDir = defaultDataDir();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option. It must be called once at most for each option.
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
            // Splitting at the last colon leaves an IPv6 address in brackets: "[::1]:8640" gives
            // "[::1]", and stripping them gives "::1".
            if (address.size() > 2 && address.front() == '[' && address.back() == ']')
                address = address.substr(1, address.size() - 2);
            options.listenAddress = address;
            // The range 0 to 65535 makes the cast to 16 bits lossless.
            options.port
                = static_cast<std::uint16_t>(parseNumber(listen.substr(colon + 1), "port", 0, 65535));
        } else if (arg == "--data-dir") {
            options.dataDir = value();
        } else if (arg == "--forget-host-key") {
            g_forgetHostKey = value();
        } else if (arg == "--auto-approve") {
            options.autoApprove = true;
        } else if (arg == "--idle-timeout") {
            options.idleTimeoutSeconds = parseNumber(value(), "idle timeout", 0, 7 * 86400);
        } else if (arg == "--model-url") {
            std::string url = value();
            if (std::string why = corvane::server::agent::validateProviderUrl(url); !why.empty())
                usageError("--model-url: " + why);
            // --model-url and --model may come in either order, so whichever is first creates the
            // provider and the other fills in its half.
            if (!options.agent.provider)
                options.agent.provider.emplace();
            options.agent.provider->url = url;
        } else if (arg == "--model") {
            if (!options.agent.provider)
                options.agent.provider.emplace();
            options.agent.provider->model = value();
        } else if (arg == "--upload-limit") {
            // Widened to 64 bits before the shift from MB to bytes: 16384 << 20 is 17179869184,
            // too large for an int. The upper bound of 2^30 MB gives 2^50 bytes, which still fits.
            options.uploadLimitBytes = std::uint64_t(parseNumber(value(), "upload limit", 1, 1 << 30)) << 20;
        } else {
            usageError("unknown option " + arg);
        }
    }
    // These checks wait until the loop is done, because only then is it known whether both halves
    // were given and which data folder holds the key file.
    if (options.agent.provider) {
        if (options.agent.provider->url.empty())
            usageError("--model needs --model-url");
        if (options.agent.provider->model.empty())
            usageError("--model-url needs --model");
        std::string error;
        options.agent.provider->apiKey = corvane::server::agent::loadModelApiKey(options.dataDir, error);
        if (!error.empty())
            usageError(error);
    }
    return options;
}

} // namespace

int main(int argc, char **argv)
{
    ServiceOptions options = parseArguments(argc, argv);
    // Handled before any signal or service setup: this mode changes the database and exits without
    // listening.
    if (!g_forgetHostKey.empty()) {
        try {
            return forgetHostKey(options);
        } catch (const std::exception &e) {
            std::cerr << "corvane-server: " << e.what() << std::endl;
            return 1;
        }
    }

    // Every thread inherits this mask; one thread waits for the stop signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before Service is built and any thread starts, since a thread keeps the mask it
    // inherits. A thread without the block could take SIGTERM by its default action and end the
    // process before sigwait sees it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the peer has closed then fails with an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // Each client socket, terminal and SSH connection holds descriptors; the usual soft
    // limit of 1024 is reached long before memory or the hard limit are.
    rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        // The result is not checked: if the limit cannot be raised, the service runs with the one
        // it has.
        setrlimit(RLIMIT_NOFILE, &files);
    }

    try {
        Service service(options);
        service.listen();
        std::thread waiter([&] {
            int received = 0;
            sigwait(&signals, &received);
            service.stop();
        });
        // Detached because a join would block until a signal arrives, even when run() has returned
        // for another reason.
        waiter.detach();
        // Printed once listen() has returned without throwing, and flushed by std::endl, so a
        // program reading the output through a pipe sees it at once.
        std::cout << "corvane-server listening on " << service.baseUrl() << std::endl;
        service.run();
        // A handler still waiting on an SSH handshake would hold the exit up to the connect
        // time-out; everything else ends at once. Give the shutdown a moment, then leave.
        std::thread([] {
            // Normally main returns within these two seconds and the process is gone before the
            // sleep ends. The thread is started before the try block closes, so the time also
            // covers the destructor of service.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            std::fprintf(stderr, "corvane-server: stopped with requests still running\n");
            // Skips static destructors and exit handlers, which could otherwise touch state that
            // running requests still use. The status stays 0 because the stop was asked for.
            std::_Exit(0);
        }).detach();
    } catch (const std::exception &e) {
        std::cerr << "corvane-server: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
