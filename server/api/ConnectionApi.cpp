// Connection profiles and the SSH connect, test and disconnect operations.

#include "server/api/ServiceContext.h"
#include "server/http/Router.h"
#include "server/ssh/SessionRegistry.h"
#include "server/ssh/SshHandshake.h"
#include "server/store/ConnectionRepository.h"
#include "server/util/Crypto.h"

namespace corvane::server {

namespace {

// A connect or test body carries the SSH password or key: once the handshake has used
// them, every text of the parsed body is overwritten (the request's own bytes are wiped
// by the transport).
void wipeStrings(Json &value)
{
    // get_ref gives a reference into the document, so the stored text itself is overwritten;
    // get<std::string>() would wipe only a copy. Objects and arrays are walked to any depth, by
    // value and not by key.
    if (value.is_string())
        wipeSecret(value.get_ref<std::string &>());
    else if (value.is_structured())
        for (auto &item : value)
            wipeStrings(item);
}

constexpr const char *kNotFound = "Connection not found";

// A failed connect or test; an encrypted key gets codes of its own, so that the client can
// ask for the passphrase (or for it again) instead of showing a dead end.
HttpResponse connectFailure(const std::string &error)
{
    // The error is free text, so the two key cases are recognised by a marker found anywhere in
    // it; whatever carries neither falls through to the general code.
    if (error.find(kPassphraseNeeded) != std::string::npos)
        return envelope("SSH_KEY_PASSPHRASE_REQUIRED", error);
    if (error.find(kPassphraseWrong) != std::string::npos)
        return envelope("SSH_KEY_PASSPHRASE_WRONG", error);
    return envelope("SSH_CONNECT_FAILED", error);
}

// A jump host must be another existing connection.
std::string checkJump(ServiceContext &context, const ConnectionRecord &record)
{
    // An empty result means the record may be saved. With the jump switched off, a leftover
    // jumpConnectionId is not looked at.
    if (!record.jumpEnabled)
        return {};
    // On an update the lookup below would find this connection's own stored version and accept it
    // if that has no jump host yet, so the self-reference needs a test of its own.
    if (record.jumpConnectionId == record.id)
        return "A connection cannot be its own jump host";
    auto jump = context.connections.find(record.jumpConnectionId);
    if (!jump)
        return "The chosen jump host connection does not exist";
    // One hop is the limit: with B reached directly, A may go through B; with B reached through C,
    // saving A with B as its jump host is refused.
    if (jump->jumpEnabled)
        return "The chosen jump host is itself reached through a jump host; chains of jump hosts are not "
               "supported";
    return {};
}

} // namespace

// The handlers keep a reference to context, so it must outlive the router. Connect and test, which
// wait for an SSH handshake, go in the Handshake lane, apart from the Quick routes that work on
// stored profiles.
void registerConnectionRoutes(Router &router, ServiceContext &context)
{
    router.add(
        "GET", "/api/v1/ssh/connection_list",
        [&context](const HttpRequest &) {
            Json list = Json::array();
            for (const auto &record : context.connections.list())
                list.push_back(connectionToJson(record, context.sessions.status(record.id)));
            return ok(std::move(list));
        },
        Router::Lane::Quick);

    router.add(
        "GET", "/api/v1/ssh/get_connection",
        [&context](const HttpRequest &request) {
            auto record = context.connections.find(request.queryValue("connectionId"));
            if (!record)
                return illegal(kNotFound);
            return ok(connectionToJson(*record, context.sessions.status(record->id)));
        },
        Router::Lane::Quick);

    router.add(
        "POST", "/api/v1/ssh/create_connection",
        [&context](const HttpRequest &request) {
            HttpResponse refused;
            auto body = jsonBody(request, refused);
            if (!body)
                return refused;
            std::string error;
            ConnectionRecord record = connectionFromRequest(*body, error);
            // The id a client sends is dropped, so a create cannot name an existing connection;
            // the record returned by create() replaces this one, and its id is used for the
            // status.
            record.id.clear();
            if (error.empty())
                error = checkJump(context, record);
            if (!error.empty())
                return illegal(error);
            record = context.connections.create(record);
            return ok(connectionToJson(record, context.sessions.status(record.id)));
        },
        Router::Lane::Quick);

    router.add(
        "POST", "/api/v1/ssh/update_connection",
        [&context](const HttpRequest &request) {
            HttpResponse refused;
            auto body = jsonBody(request, refused);
            if (!body)
                return refused;
            std::string error;
            ConnectionRecord record = connectionFromRequest(*body, error);
            if (error.empty())
                error = checkJump(context, record);
            if (!error.empty())
                return illegal(error);
            // Unlike create, the id from the body is kept and picks the record to change; false
            // from update() is answered as an unknown connection.
            if (!context.connections.update(record))
                return illegal(kNotFound);
            return ok(connectionToJson(record, context.sessions.status(record.id)));
        },
        Router::Lane::Quick);

    router.add("POST", "/api/v1/ssh/delete_connection", [&context](const HttpRequest &request) {
        std::string id = request.queryValue("connectionId");
        if (!context.connections.find(id))
            return illegal(kNotFound);
        // The record goes first: a connect under way then finds it gone, or its session
        // is ended by the disconnect.
        context.connections.remove(id);
        context.sessions.disconnect(id, request.peer);
        return ok(true);
    });

    router.add(
        "POST", "/api/v1/ssh/connect",
        [&context](const HttpRequest &request) {
            HttpResponse refused;
            auto body = jsonBody(request, refused);
            if (!body)
                return refused;
            std::string id = request.queryValue("connectionId");
            std::string error = context.sessions.connect(id, *body, request.peer);
            // Done before the error test, so the early return of a failed handshake also leaves a
            // wiped body, and after connect(), which still needs the secrets.
            wipeStrings(*body);
            if (!error.empty())
                return connectFailure(error);
            // Read again after the handshake, because a delete may have removed the record
            // meanwhile; the reply is then a success with null data.
            auto record = context.connections.find(id);
            return ok(record ? connectionToJson(*record, context.sessions.status(id)) : Json(nullptr));
        },
        Router::Lane::Handshake);

    router.add("POST", "/api/v1/ssh/disconnect", [&context](const HttpRequest &request) {
        std::string id = request.queryValue("connectionId");
        // This asks for a stored profile, not a live session, so a known connection passes whether
        // or not it is connected.
        if (!context.connections.find(id))
            return illegal(kNotFound);
        context.sessions.disconnect(id, request.peer);
        return ok(true);
    });

    router.add(
        "POST", "/api/v1/ssh/test_connection",
        [&context](const HttpRequest &request) {
            HttpResponse refused;
            auto body = jsonBody(request, refused);
            if (!body)
                return refused;
            // Works from the body alone: no connectionId is read and no profile is looked up here,
            // so settings can be tried before they are saved.
            std::string error = context.sessions.test(*body);
            wipeStrings(*body);
            if (!error.empty())
                return connectFailure(error);
            return ok(Json { { "success", true } }, "Connection succeeded");
        },
        Router::Lane::Handshake);
}

} // namespace corvane::server
