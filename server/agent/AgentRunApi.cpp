// The agent-run endpoints: start a run (a streamed NDJSON body) and cancel it.

#include "server/agent/AgentRuns.h"
#include "server/http/Router.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace corvane::server::agent {

void registerAgentRunRoutes(Router &router, AgentRuns &runs)
{
    router.add("POST", "/api/v1/agent-runs/stream", [&runs](const HttpRequest &request) {
        HttpResponse refused;
        auto body = jsonBody(request, refused);
        if (!body)
            return refused;
        return runs.start(*body, request.peer);
    });

    router.add("POST", "/api/v1/agent-runs/stream/cancel", [&runs](const HttpRequest &request) {
        HttpResponse refused;
        auto body = jsonBody(request, refused);
        if (!body)
            return refused;
        return ok(runs.cancel(stringField(*body, "sessionId")));
    });
}

std::string loadModelApiKey(const std::string &dataDir, std::string &error)
{
    if (const char *fromEnv = std::getenv("CORVANE_MODEL_API_KEY"); fromEnv && *fromEnv)
        return fromEnv;
    std::string path = dataDir + "/model-api-key";
    struct stat info
    {
    };
    if (stat(path.c_str(), &info) != 0)
        return {};
    if ((info.st_mode & 077) != 0) {
        error = path + " is readable by other users; make it private (chmod 600) before the service uses it";
        return {};
    }
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    std::string key = content.str();
    key.erase(key.find_last_not_of(" \t\r\n") + 1);
    key.erase(0, key.find_first_not_of(" \t\r\n"));
    return key;
}

} // namespace corvane::server::agent
