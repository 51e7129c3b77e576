/*
 * Talks to the agent endpoints of the service, through awaited queries that turn JSON replies into
 * lists, optionals or a flag, and through a streamed run that reports by callbacks. Each query
 * checks that the client still exists, then the reply, and gives an empty value or false on
 * failure. reactChatStream posts the request and hands the reply to a RunStream, which frames the
 * bytes into lines, queues them and folds them into steps and text in short slices on the event
 * loop. Its m_settled flag closes the run once, whether by completion, error or abort.
 */
#include "AgentApi.h"

#include "client/core/api/ServiceClient.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cmath>
#include <deque>
#include <memory>

namespace corvane::agent {

namespace {

constexpr const char *kRunStreamPath = "/api/v1/agent-runs/stream";

void logFailure(const char *what, const api::ApiEnvelope &reply)
{
    qWarning().noquote() << QStringLiteral("[agentApi] %1 failed:").arg(QLatin1String(what)) << reply.info;
}

// Anything but an array, such as null or an object, gives an empty list, so the callers can loop
// without checking the shape.
QList<Json> listOf(const Json &data)
{
    QList<Json> out;
    if (data.is_array()) {
        for (const Json &item : data)
            out.append(item);
    }
    return out;
}

// An absent key stays absent, and a value that cannot be read as a time is removed, so later
// readers find either milliseconds or nothing.
void setTimestamp(Json &record, const char *key)
{
    if (!record.contains(key))
        return;
    if (const auto ms = normaliseTimestamp(record[key]))
        record[key] = *ms;
    else
        record.erase(key);
}

// The reading of one streamed run. Lives until the body ends, the run fails or the
// caller aborts; after any of these no callback is called again.
class RunStream : public QObject
{
public:
    // The folder's lambdas capture this and look into m_callbacks at each call; a callback the
    // caller left unset is skipped.
    RunStream(QNetworkReply *reply, AgentTexts texts, QString language, RunCallbacks callbacks,
        QPointer<api::ServiceClient> client, std::optional<QString> sentWith)
        : m_reply(reply)
        , m_language(std::move(language))
        , m_callbacks(std::move(callbacks))
        , m_texts(texts)
        , m_client(std::move(client))
        , m_sentWith(std::move(sentWith))
        , m_folder(RunEventFolder::Mode::Live, texts,
              { [this](const AgentStep &step) {
                   if (m_callbacks.onStep)
                       m_callbacks.onStep(step);
               },
                  [this](const QString &text) {
                      if (m_callbacks.onText)
                          m_callbacks.onText(text);
                  },
                  [this] {
                      if (m_callbacks.onModelMissing)
                          m_callbacks.onModelMissing();
                  } })
    {
        // As a child, the reply is deleted together with the stream. The connections below use
        // this as their receiver, which lets disconnectReply() drop them in one call.
        reply->setParent(this);
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] { checkStatus(); });
        connect(reply, &QNetworkReply::readyRead, this, [this] { read(); });
        connect(reply, &QNetworkReply::finished, this, [this] { end(); });
    }

    void abort()
    {
        if (m_settled)
            return;
        m_settled = true;
        disconnectReply();
    }

private:
    void disconnectReply()
    {
        if (m_reply) {
            // Disconnected before the abort, because QNetworkReply::abort() emits finished and
            // would otherwise lead back into end().
            m_reply->disconnect(this);
            m_reply->abort();
        }
        // Deferred, because this can run inside a signal of the reply or a callback of the folder,
        // while methods of the stream are still on the call stack.
        deleteLater();
    }

    // Decided as soon as the headers arrive: an error status never streams events.
    bool checkStatus()
    {
        if (m_settled)
            return false;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Without a status there was no HTTP response so far, as with a refused connection; end()
        // then reports the network error.
        if (!status.isValid())
            return true;
        const int code = status.toInt();
        if (code >= 200 && code <= 299)
            return true;
        // The client is given the token this request was sent with, which may differ from the one
        // it holds by now.
        if (code == 401 && m_client)
            m_client->handleUnauthorized(m_sentWith);
        const QString reason = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        fail(describeAgentError(m_texts, QStringLiteral("HTTP %1: %2").arg(code).arg(reason)));
        return false;
    }

    // Takes a bounded piece of the body per turn of the event loop: a megabyte that
    // arrives at once is split into lines over several turns, not in one.
    void read()
    {
        if (m_settled || !checkStatus())
            return;
        const QByteArray chunk = m_reply->read(kReadSize);
        // Lines are only queued here. The folder and the caller's callbacks run from drain(),
        // where their time is limited.
        m_framer.feed(chunk, [this](const QString &line) {
            m_lines.push_back(line);
            return true;
        });
        // readyRead announces new data, not bytes already buffered, so the rest needs a queued
        // call of its own. 200 KiB arriving at once takes four reads: three of 64 KiB and one of
        // 8. The flag keeps a single call pending.
        if (m_reply->bytesAvailable() > 0 && !m_readQueued) {
            m_readQueued = true;
            QTimer::singleShot(0, this, [this] {
                m_readQueued = false;
                read();
            });
        }
        drain();
    }

    bool unread() const { return m_reply && m_reply->bytesAvailable() > 0; }

    // The reply can finish while bytes or lines are still waiting, so a normal end or a network
    // error is only noted here; drain() reports it once everything before it has been handled.
    void end()
    {
        if (m_settled || !checkStatus())
            return;
        const QNetworkReply::NetworkError error = m_reply->error();
        if (error != QNetworkReply::NoError) {
            const QString message = m_reply->errorString();
            m_failure = describeAgentError(
                m_texts, message.isEmpty() ? m_texts.t(QStringLiteral("networkError")) : message);
            m_ending = Ending::Failed;
            // Lines received before the connection broke are still handled, so their steps and
            // text reach the caller ahead of the error.
            drain();
            return;
        }
        const int code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Both codes pass the 2xx check but stand for a response without a body, so there is no
        // answer to wait for.
        if (code == 204 || code == 205) {
            fail(m_texts.t(QStringLiteral("noResponseBody")));
            return;
        }
        m_ending = Ending::Done;
        // Picks up what is left of the body; with nothing left, the read gives an empty piece and
        // goes on to drain().
        read();
    }

    // Handles the lines received so far, for at most one slice of time per turn of the
    // event loop: a burst of thousands of events never freezes the window.
    void drain()
    {
        if (m_settled)
            return;
        QElapsedTimer slice;
        slice.start();
        while (!m_lines.empty()) {
            // Tested between lines, so one slow line may overrun the 8 ms but is never split. The
            // rest stays in m_lines for the next turn, and the flag keeps one call queued however
            // often read() comes here.
            if (slice.elapsed() >= kSliceMs) {
                if (!m_drainQueued) {
                    m_drainQueued = true;
                    QTimer::singleShot(0, this, [this] {
                        m_drainQueued = false;
                        drain();
                    });
                }
                return;
            }
            // Taken off the queue before it is handled, so a drain entered from within a callback
            // cannot handle the same line twice.
            const QString line = std::move(m_lines.front());
            m_lines.pop_front();
            m_folder.handleLine(line);
            if (m_settled)
                return; // the caller aborted inside a callback
        }
        if (unread())
            return; // the next read continues
        // With Ending::None the body is still open: an empty queue reports nothing and waits for
        // more data.
        if (m_ending == Ending::Failed) {
            fail(m_failure);
        } else if (m_ending == Ending::Done) {
            // Bytes after the last line feed are not an event: the service ends each one
            // with a line feed, so they can only be a line cut off.
            const QString answer = m_folder.finish(m_language);
            // The caller may also abort from a callback made while the folder finishes.
            if (m_settled)
                return;
            m_settled = true;
            // Copied out and called last, when the run is settled and the reply let go. The caller
            // can then start a new run or call abort from inside it; abort finds m_settled set and
            // returns.
            auto onDone = m_callbacks.onDone;
            disconnectReply();
            if (onDone)
                onDone(answer);
        }
    }

    // Follows the same order as the normal end: settle, let go of the reply, then tell the caller.
    // A second failure is dropped, so onError comes at most once.
    void fail(const QString &message)
    {
        if (m_settled)
            return;
        m_settled = true;
        auto onError = m_callbacks.onError;
        disconnectReply();
        if (onError)
            onError(message);
    }

    QPointer<QNetworkReply> m_reply;
    QString m_language;
    RunCallbacks m_callbacks;
    AgentTexts m_texts;
    QPointer<api::ServiceClient> m_client;
    std::optional<QString> m_sentWith;
    LineFramer m_framer;
    // Declared after m_callbacks, so the callbacks its lambdas use are built before it and
    // destroyed after it.
    RunEventFolder m_folder;
    enum class Ending { None, Done, Failed };
    static constexpr int kSliceMs = 8;
    static constexpr qint64 kReadSize = 64 * 1024;
    bool m_readQueued = false;
    std::deque<QString> m_lines; // complete lines not handled yet
    Ending m_ending = Ending::None;
    // The error text kept back while the last lines are drained; read only with Ending::Failed.
    QString m_failure;
    bool m_drainQueued = false;
    bool m_settled = false;
};

} // namespace

std::optional<qint64> normaliseTimestamp(const Json &value)
{
    if (value.is_number()) {
        const double number = value.get<double>();
        // Tested before the conversion, since turning infinity or NaN into an integer is
        // undefined. A finite number is taken as milliseconds and cut to a whole one: 1500.9 gives
        // 1500.
        if (!std::isfinite(number))
            return std::nullopt;
        return qint64(number);
    }
    if (!value.is_string())
        return std::nullopt;
    const QString text = fromStd(value.get<std::string>()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // The formats are tried in turn and the first valid one wins. A text with a zone keeps its
    // instant: "2024-05-01T10:00:00Z" gives 1714557600000, and with "+02:00" in place of "Z" it
    // gives 1714550400000.
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!parsed.isValid()) {
        // "2024-05-01 10:00:00", as many services write it: local time, like a browser.
        parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toMSecsSinceEpoch();
}

SessionSummary normaliseSessionSummary(const Json &record)
{
    // Works on a copy. A record that is not an object starts as an empty one, so id and agentId
    // are set whatever came in.
    Json out = record.is_object() ? record : Json::object();
    out["id"] = toStd(api::jsonText(out.value("id", Json())));
    const QString type = api::jsonText(out.value("agentType", Json()));
    // agentType wins when it has text, and the record's own agentId is only the fallback: type "a"
    // with id "b" ends as agentId "a".
    out["agentId"] = toStd(type.isEmpty() ? api::jsonText(out.value("agentId", Json())) : type);
    setTimestamp(out, "createdAt");
    setTimestamp(out, "updatedAt");
    return out;
}

StoredMessage normaliseStoredMessage(const Json &record)
{
    Json out = record.is_object() ? record : Json::object();
    setTimestamp(out, "createdAt");
    return out;
}

AgentApi::AgentApi(
    api::ServiceClient *client, const LanguageStore *language, QString webHost, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_language(language)
    , m_webHost(std::move(webHost))
{
}

Task<QList<AgentInfo>> AgentApi::queryAgentList()
{
    QList<AgentInfo> agents;
    if (!m_client)
        co_return agents;
    const api::ApiEnvelope reply = co_await m_client->apiGet(QStringLiteral("/api/v1/agents"));
    if (!reply.ok()) {
        logFailure("queryAgentList", reply);
        co_return agents;
    }
    for (const Json &record : listOf(reply.data)) {
        // The object test comes first, so no field is looked up in a number or a text.
        if (!record.is_object() || !boolField(record, "enabled"))
            continue;
        const QString type = api::jsonText(record.value("agentType", Json()));
        agents.append({ type, api::jsonText(record.value("displayName", Json())), type, true });
    }
    co_return agents;
}

Task<std::optional<QString>> AgentApi::createSession(QString agentType)
{
    if (!m_client)
        co_return std::nullopt;
    Json body = Json::object();
    body["agentType"] = toStd(agentType);
    const api::ApiEnvelope reply = co_await m_client->apiPost(QStringLiteral("/api/v1/agent-sessions"), body);
    if (!reply.ok()) {
        logFailure("createSession", reply);
        co_return std::nullopt;
    }
    const QString id = reply.data.is_object() ? api::jsonText(reply.data.value("id", Json())) : QString();
    // A reply without an id counts as a failure too, because the session could not be addressed
    // later.
    if (id.isEmpty())
        co_return std::nullopt;
    co_return id;
}

Task<QList<SessionSummary>> AgentApi::queryChatSessions(QString agentType, int limit)
{
    QList<SessionSummary> sessions;
    if (!m_client)
        co_return sessions;
    Json query = Json::object();
    // Query values go in as texts, numbers included: 30 becomes "30".
    query["limit"] = toStd(QString::number(limit));
    // An empty type leaves the filter out; AgentChatStore::loadChatSessions relies on this for its
    // second query.
    if (!agentType.isEmpty())
        query["agentType"] = toStd(agentType);
    const api::ApiEnvelope reply = co_await m_client->apiGet(QStringLiteral("/api/v1/agent-sessions"), query);
    if (!reply.ok()) {
        logFailure("queryChatSessions", reply);
        co_return sessions;
    }
    for (const Json &record : listOf(reply.data))
        sessions.append(normaliseSessionSummary(record));
    co_return sessions;
}

Task<std::optional<SessionSummary>> AgentApi::queryChatSession(QString sessionId)
{
    if (!m_client)
        co_return std::nullopt;
    const api::ApiEnvelope reply = co_await m_client->apiGet(api::endpoint::agentSessionPath(sessionId));
    // A successful reply that is not an object also counts as a failure, since there is no record
    // to normalise.
    if (!reply.ok() || !reply.data.is_object()) {
        logFailure("queryChatSession", reply);
        co_return std::nullopt;
    }
    co_return normaliseSessionSummary(reply.data);
}

Task<QList<StoredMessage>> AgentApi::queryChatMessages(QString sessionId, QString agentType, int limit)
{
    QList<StoredMessage> messages;
    if (!m_client)
        co_return messages;
    Json query = Json::object();
    query["agentType"] = toStd(agentType);
    query["limit"] = toStd(QString::number(limit));
    const api::ApiEnvelope reply
        = co_await m_client->apiGet(api::endpoint::agentSessionMessagesPath(sessionId), query);
    if (!reply.ok()) {
        logFailure("queryChatMessages", reply);
        co_return messages;
    }
    for (const Json &record : listOf(reply.data))
        messages.append(normaliseStoredMessage(record));
    co_return messages;
}

Task<bool> AgentApi::cancelRunStream(QString agentType, QString sessionId)
{
    if (!m_client)
        co_return false;
    Json body = Json::object();
    body["agentType"] = toStd(agentType);
    body["sessionId"] = toStd(sessionId);
    const api::ApiEnvelope reply
        = co_await m_client->apiPost(QStringLiteral("/api/v1/agent-runs/stream/cancel"), body);
    if (!reply.ok())
        co_return false;
    const Json &data = reply.data;
    // Judges the data as JavaScript would: null, false, 0 and an empty text give false, while
    // objects and arrays give true even when empty.
    const bool truthy = (data.is_boolean() && data.get<bool>())
        || (data.is_number() && data.get<double>() != 0)
        || (data.is_string() && !data.get<std::string>().empty()) || data.is_object() || data.is_array();
    co_return truthy;
}

AbortRun AgentApi::reactChatStream(const RunRequest &request, RunCallbacks callbacks)
{
    // The language of the request wins, then the one set in the language store, then English when
    // there is no store.
    const QString language = !request.preferredLanguage.isEmpty() ? request.preferredLanguage
        : m_language                                              ? m_language->language()
                     : QString::fromLatin1(LanguageStore::kEnglish);
    // onError runs before this function returns, so the caller does not hold the abort function
    // yet. The empty one handed back can still be called like any other.
    if (!m_client) {
        if (callbacks.onError)
            callbacks.onError(describeAgentError(m_language ? m_language->t(QStringLiteral("networkError"))
                                                            : QStringLiteral("Network error")));
        return [] {};
    }
    Json body = Json::object();
    body["sessionId"] = toStd(request.sessionId);
    body["agentType"] = toStd(request.agentType);
    body["message"] = toStd(request.message);
    if (request.terminalSessionId && !request.terminalSessionId->isEmpty())
        body["terminalSessionId"] = toStd(*request.terminalSessionId);
    body["preferredLanguage"] = toStd(language);

    QNetworkRequest httpRequest(m_client->buildUrl(QString::fromLatin1(kRunStreamPath)));
    for (const auto &[name, value] : m_client->authHeaders())
        httpRequest.setRawHeader(name, value);
    httpRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // A run streams for as long as the service keeps it open: no time-out at all.
    httpRequest.setTransferTimeout(0);
    QNetworkReply *reply = m_client->network()->post(httpRequest, dumpJsonUtf8(body));
    // The token is read without a return to the event loop since the headers were built, so a
    // later 401 can be tied to the token in use at that time.
    auto *stream
        = new RunStream(reply, texts(), language, std::move(callbacks), m_client, m_client->getAccessToken());
    // Destroying this object also destroys a run still streaming, without a callback; otherwise
    // the stream deletes itself when it ends.
    stream->setParent(this);
    // The stream may be gone before the caller aborts, so the returned function goes through a
    // guarded pointer. A late or repeated call finds null or a settled stream and does nothing.
    QPointer<RunStream> guard(stream);
    return [guard] {
        if (guard)
            guard->abort();
    };
}

} // namespace corvane::agent
