// The agent-run endpoints: start a run (a streamed NDJSON body) and cancel it; the model
// the runs use, set at run time by the signed-in client, and a one-off check of one.

#include "server/agent/AgentRuns.h"
#include "server/http/Router.h"
#include "server/util/Crypto.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace corvane::server::agent {

namespace {

constexpr std::size_t kMaxKeyBytes = 4096;
constexpr std::size_t kMaxModelBytes = 256;
constexpr std::size_t kMaxUrlBytes = 2048;

Json configJson(const ModelConfigView &view)
{
    return { { "baseUrl", view.url }, { "model", view.model }, { "apiKeySet", view.apiKeySet },
        { "source", view.source } };
}

// The three fields of a model configuration, checked: texts (absent is empty), within
// their bounds, and no control character anywhere (the key goes into a header line).
struct ModelFields
{
    std::string url;
    std::string model;
    std::string apiKey;
};

std::optional<ModelFields> modelFields(const Json &body, std::string &why)
{
    if (!body.is_object()) {
        why = "the body must be a JSON object";
        return std::nullopt;
    }
    ModelFields fields;
    struct Field
    {
        const char *name;
        std::string *into;
        std::size_t limit;
    };
    for (const Field &f :
        { Field { "baseUrl", &fields.url, kMaxUrlBytes }, Field { "model", &fields.model, kMaxModelBytes },
            Field { "apiKey", &fields.apiKey, kMaxKeyBytes } }) {
        auto it = body.find(f.name);
        if (it == body.end() || it->is_null())
            continue;
        if (!it->is_string()) {
            why = std::string(f.name) + " must be a text";
            return std::nullopt;
        }
        const std::string &value = it->get_ref<const std::string &>();
        if (value.size() > f.limit) {
            why = std::string(f.name) + " is too long";
            return std::nullopt;
        }
        for (unsigned char c : value) {
            if (c < 0x20 || c == 0x7f) {
                why = std::string(f.name) + " contains a control character";
                return std::nullopt;
            }
        }
        *f.into = value;
    }
    auto strip = [](std::string &text) {
        text.erase(text.find_last_not_of(' ') + 1);
        text.erase(0, text.find_first_not_of(' '));
    };
    strip(fields.url);
    strip(fields.model);
    strip(fields.apiKey);
    return fields;
}

// What a provider answers may quote what it was sent: the key never goes back out.
std::string withoutKey(std::string text, const std::string &key)
{
    if (key.empty())
        return text;
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 3))
        text.replace(at, key.size(), "***");
    return text;
}

void wipeBody(Json &body)
{
    if (body.is_object()) {
        if (auto it = body.find("apiKey"); it != body.end() && it->is_string())
            wipeSecret(it->get_ref<std::string &>());
    }
}

// The body's model fields; the key's text in the parsed body is wiped either way.
std::optional<ModelFields> modelFieldsOf(const HttpRequest &request, HttpResponse &refused)
{
    auto body = jsonBody(request, refused);
    if (!body)
        return std::nullopt;
    std::string why;
    auto fields = modelFields(*body, why);
    wipeBody(*body);
    if (!fields)
        refused = illegal(why);
    return fields;
}

} // namespace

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

    router.add("GET", "/api/v1/agent/model-config",
        [&runs](const HttpRequest &) { return ok(configJson(runs.modelConfig())); });

    // {baseUrl, model, apiKey}: new runs use this provider. Both baseUrl and model empty
    // drop the run-time choice, and the command line's configuration applies again.
    router.add("POST", "/api/v1/agent/model-config", [&runs](const HttpRequest &request) {
        HttpResponse refused;
        auto fields = modelFieldsOf(request, refused);
        if (!fields)
            return refused;
        if (fields->url.empty() && fields->model.empty()) {
            runs.clearConfiguration();
            wipeSecret(fields->apiKey);
            return ok(configJson(runs.modelConfig()), "The model configuration was cleared");
        }
        std::string why = runs.configure(fields->url, fields->model, fields->apiKey);
        wipeSecret(fields->apiKey);
        if (!why.empty())
            return illegal(why);
        return ok(configJson(runs.modelConfig()), "The model configuration was saved");
    });

    // {baseUrl, model, apiKey}: one short request to that provider, answered within the
    // client's request bound; the configuration of the runs is not touched.
    router.add("POST", "/api/v1/agent/model-config/test", [&runs](const HttpRequest &request) {
        HttpResponse refused;
        auto fields = modelFieldsOf(request, refused);
        if (!fields)
            return refused;
        if (std::string bad = validateProviderUrl(fields->url); !bad.empty())
            return illegal(bad);
        if (fields->model.empty())
            return illegal("the model name is missing");
        ProviderConfig config = runs.providerConfig(fields->url, fields->model, fields->apiKey);
        config.connectTimeout = std::chrono::milliseconds(4000);
        config.firstByteTimeout = std::chrono::milliseconds(9000);
        config.stallTimeout = std::chrono::milliseconds(4000);
        std::string key = fields->apiKey;
        wipeSecret(fields->apiKey);
        std::unique_ptr<ModelProvider> provider = makeOpenAiProvider(std::move(config));
        Json messages
            = Json::array({ { { "role", "user" }, { "content", "Reply with the single word OK." } } });
        std::string reply;
        Cancellation cancel;
        ChatTurn turn;
        ProviderFailure failure;
        const bool fine = provider
            && provider->complete(
                messages, Json::array(), [&reply](const std::string &piece) { reply += piece; }, cancel, turn,
                failure);
        std::string message = withoutKey(failure.message, key);
        std::string answer = withoutKey(reply.empty() ? turn.content : reply, key);
        wipeSecret(key);
        if (!fine)
            return envelope("MODEL_TEST_FAILED", message.empty() ? "The model did not answer" : message,
                { { "errorCode", failure.errorCode } });
        if (answer.size() > 200)
            answer.resize(200);
        return ok(Json { { "reply", answer }, { "model", fields->model } }, "The model answered");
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
