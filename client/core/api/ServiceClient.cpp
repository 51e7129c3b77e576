#include "ServiceClient.h"

#include "UrlEncoding.h"

#include "client/core/async/Awaiters.h"
#include "client/core/config/BuildSettings.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/net/OriginPolicy.h"
#include "client/core/storage/LocalStorage.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace corvane::api {

namespace {

// Deletes a reply once the coroutine that waited for it is done with it, unless Qt
// has already deleted it together with its manager.
struct ReplyGuard
{
    QPointer<QNetworkReply> reply;
    ~ReplyGuard()
    {
        if (reply)
            reply->deleteLater();
    }
};

// A one-time gate a coroutine can wait on; whoever opens it first resumes the waiter
// (on a later turn of the event loop, never inside the caller's signal).
struct Gate
{
    std::coroutine_handle<> waiting;
    bool open = false;
    void release()
    {
        if (open)
            return;
        open = true;
        if (auto handle = std::exchange(waiting, nullptr))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
};

struct GateAwaiter
{
    std::shared_ptr<Gate> gate;
    bool await_ready() const noexcept { return gate->open; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { gate->waiting = handle; }
    void await_resume() const noexcept { }
};

// Resolves once the reply knows its final status (any status but a redirect that the
// network layer is following), has finished, or is gone.
Task<void> statusKnown(QPointer<QNetworkReply> reply)
{
    while (reply && !reply->isFinished()) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && (status.toInt() < 300 || status.toInt() > 399))
            co_return;
        auto gate = std::make_shared<Gate>();
        const auto open = [gate] { gate->release(); };
        const QMetaObject::Connection connections[] = {
            QObject::connect(reply.data(), &QNetworkReply::metaDataChanged, reply.data(), open),
            QObject::connect(reply.data(), &QNetworkReply::finished, reply.data(), open),
            QObject::connect(reply.data(), &QObject::destroyed, QCoreApplication::instance(), open),
        };
        GateAwaiter arrival { gate };
        co_await arrival;
        for (const auto &connection : connections)
            QObject::disconnect(connection);
    }
}

// The path of a URL without its query, for log lines: a query may carry user data.
QString logTarget(const QUrl &url)
{
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

// The parser's message without nlohmann's "[json.exception.parse_error.101] " prefix
// and without its "last read: '...'" excerpt: those are bytes of the reply, and the
// message becomes an envelope's info, which is shown and may be logged.
QString parseErrorMessage(const QByteArray &body)
{
    try {
        [[maybe_unused]] const Json parsed = Json::parse(body.constBegin(), body.constEnd());
        return {};
    } catch (const Json::exception &error) {
        QString message = jsonErrorMessage(error);
        if (message.startsWith(QLatin1Char('['))) {
            const qsizetype end = message.indexOf(QLatin1String("] "));
            if (end > 0)
                message = message.mid(end + 2);
        }
        return message;
    }
}

} // namespace

OriginCheck buildOriginCheck()
{
    return [policy = OriginPolicy::fromBuildSettings()](const QUrl &url) { return policy.allows(url); };
}

ServiceClient::ServiceClient(LocalStorage *storage, AccessTokenStorage *tokens, const LanguageStore *language,
    OriginCheck originCheck, QObject *parent)
    : QObject(parent)
    , m_storage(storage)
    , m_tokens(tokens)
    , m_language(language)
    , m_network(new QNetworkAccessManager(this))
    , m_originCheck(originCheck ? std::move(originCheck) : buildOriginCheck())
{
    // A redirect must not carry a request (and its token) past the origin policy.
    m_network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    const auto stored = m_storage->getItem(QString::fromLatin1(kServerUrlKey));
    QString storedUrl = stored ? build::stripTrailingSlashes(*stored) : QString();
    if (!storedUrl.isEmpty() && !m_originCheck(QUrl(storedUrl))) {
        qWarning().noquote()
            << "[api] stored service base URL is not allowed by the origin policy; using the default";
        m_storage->removeItem(QString::fromLatin1(kServerUrlKey));
        storedUrl.clear();
    }
    m_baseUrl = storedUrl.isEmpty() ? build::serviceBaseUrl() : storedUrl;
}

ServiceClient::~ServiceClient() = default;

// --- token ---

Task<void> ServiceClient::restore()
{
    QPointer<ServiceClient> self(this);
    const QString plainKey = QString::fromLatin1(kAccessTokenKey);
    if (const auto plain = m_storage->getItem(plainKey)) {
        // An earlier version kept the token in plain storage. Move it; the plain copy
        // goes even when the credential store cannot take it, because a bearer token
        // must not stay in clear text (the user then signs in again next run).
        m_storage->removeItem(plainKey);
        if (!plain->isEmpty() && !m_token) {
            saveAccessToken(*plain);
            co_await flushTokenWrites();
            co_return;
        }
    }
    const int generation = m_tokenGeneration;
    const TokenStorageResult loaded = co_await m_tokens->load();
    if (!self)
        co_return;
    if (!loaded.ok) {
        qWarning().noquote() << "[api] could not read the access token from the credential store:"
                             << loaded.error;
        co_return;
    }
    // A token saved or cleared while the read was on its way is newer than the read.
    if (generation == m_tokenGeneration && loaded.token && !loaded.token->isEmpty())
        m_token = loaded.token;
}

void ServiceClient::saveAccessToken(const QString &token)
{
    m_signOutStarted = false;
    m_token = token;
    ++m_tokenGeneration;
    AccessTokenStorage *tokens = m_tokens;
    queueTokenWrite([tokens, token] { return tokens->save(token); }, "save");
}

void ServiceClient::clearAccessToken()
{
    m_token.reset();
    ++m_tokenGeneration;
    m_storage->removeItem(QString::fromLatin1(kAccessTokenKey));
    AccessTokenStorage *tokens = m_tokens;
    queueTokenWrite([tokens] { return tokens->erase(); }, "remove");
}

void ServiceClient::queueTokenWrite(std::function<Task<TokenStorageResult>()> write, const char *what)
{
    ++m_pendingTokenWrites;
    // Writes run one after another in the order they were asked for, so a quick
    // sign-in after a sign-out can never end with the older write winning.
    m_tokenWrites = runTokenWrite(std::move(m_tokenWrites), std::move(write), what);
}

Task<void> ServiceClient::runTokenWrite(
    Task<void> previous, std::function<Task<TokenStorageResult>()> write, const char *what)
{
    QPointer<ServiceClient> self(this);
    // Nothing may escape a write: one that throws would otherwise rethrow in every
    // write queued after it, and the count of pending writes would never reach zero.
    if (previous.isValid()) {
        try {
            co_await previous;
        } catch (...) {
        }
    }
    TokenStorageResult result;
    try {
        result = co_await write();
    } catch (...) {
        // The exception's text is not logged: nothing promises it is free of the token.
        result = TokenStorageResult { false, std::nullopt, QStringLiteral("the store failed unexpectedly") };
    }
    if (!result.ok)
        qWarning().noquote() << "[api] could not" << what
                             << "the access token in the credential store:" << result.error;
    if (!self)
        co_return;
    if (--m_pendingTokenWrites == 0)
        emit tokenWritesSettled();
}

Task<void> ServiceClient::flushTokenWrites()
{
    QPointer<ServiceClient> self(this);
    while (self && m_pendingTokenWrites > 0) {
        auto settled = nextSignal(this, &ServiceClient::tokenWritesSettled, this);
        co_await settled;
    }
}

HeaderList ServiceClient::authHeaders() const
{
    if (!m_token || m_token->isEmpty())
        return {};
    return { { QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + m_token->toUtf8() } };
}

void ServiceClient::handleUnauthorized(const std::optional<QString> &rejected)
{
    if (!rejected || rejected->isEmpty() || rejected != m_token)
        return;
    handleUnauthorized();
}

void ServiceClient::handleUnauthorized()
{
    if (m_signOutStarted)
        return;
    m_signOutStarted = true;
    clearAccessToken();
    if (!m_unauthorizedHandler)
        return;
    try {
        m_unauthorizedHandler();
    } catch (const std::exception &error) {
        qWarning().noquote() << "[api] unauthorised handler failed:" << error.what();
    } catch (...) {
        qWarning().noquote() << "[api] unauthorised handler failed";
    }
}

// --- base URL ---

bool ServiceClient::saveServerBaseUrl(const QString &url)
{
    const QString cleaned = build::stripTrailingSlashes(url);
    if (!cleaned.isEmpty() && !m_originCheck(QUrl(cleaned))) {
        qWarning().noquote() << "[api] service base URL refused by the origin policy:"
                             << logTarget(QUrl(cleaned));
        return false;
    }
    const QString builtIn = build::serviceBaseUrl();
    const QString previous = m_baseUrl;
    m_baseUrl = cleaned.isEmpty() ? builtIn : cleaned;
    // Only a URL that differs from the build's is remembered, so that a later build's
    // default applies again otherwise.
    if (!cleaned.isEmpty() && cleaned != builtIn)
        m_storage->setItem(QString::fromLatin1(kServerUrlKey), cleaned);
    else
        m_storage->removeItem(QString::fromLatin1(kServerUrlKey));
    if (m_baseUrl != previous)
        emit serverBaseUrlChanged(m_baseUrl);
    return true;
}

QUrl ServiceClient::buildUrl(const QString &path, const Json &query) const
{
    QByteArray address = (m_baseUrl + path).toUtf8();
    const QByteArray queryString = buildQueryString(query);
    if (!queryString.isEmpty())
        address += '?' + queryString;
    return QUrl::fromEncoded(address);
}

// --- requests ---

namespace {
// Built outside the coroutine: GCC 12 miscompiles braced JSON initialisers inside them.
Json codeAndInfo(const ApiEnvelope &envelope)
{
    Json out = Json::object();
    out["code"] = envelope.code.toStdString();
    out["info"] = envelope.info.toStdString();
    return out;
}
} // namespace

ApiEnvelope ServiceClient::networkFailure(const QString &message) const
{
    return ApiEnvelope::failure(QString::fromLatin1(code::kNetworkError),
        message.isEmpty() ? m_language->t(QStringLiteral("networkError")) : message);
}

Task<ApiEnvelope> ServiceClient::apiGet(const QString &path, const Json &query)
{
    return apiRequest("GET", path, std::nullopt, query);
}

Task<ApiEnvelope> ServiceClient::apiPost(
    const QString &path, const std::optional<Json> &body, const Json &query)
{
    return apiRequest("POST", path, body, query);
}

Task<ApiEnvelope> ServiceClient::apiPut(
    const QString &path, const std::optional<Json> &body, const Json &query)
{
    return apiRequest("PUT", path, body, query);
}

Task<ApiEnvelope> ServiceClient::call(
    const Endpoint &endpoint, const std::optional<Json> &body, const Json &query)
{
    return apiRequest(QByteArray(endpoint.method), endpoint.url(), body, query);
}

bool ServiceClient::mayLeave(const QUrl &url) const
{
    // The address must stay on the service base (a path such as "@other.host/x" would
    // otherwise move it elsewhere) and pass the origin policy.
    const QUrl base(m_baseUrl);
    const bool onBase = url.scheme() == base.scheme() && url.host() == base.host()
        && url.port(-1) == base.port(-1) && url.userInfo().isEmpty();
    return onBase && m_originCheck(url);
}

Task<ApiEnvelope> ServiceClient::apiRequest(
    QByteArray method, QString path, std::optional<Json> body, Json query, BodyReader reader)
{
    const QUrl url = buildUrl(path, query);
    if (!mayLeave(url)) {
        qWarning().noquote() << "[api] request refused by the origin policy:" << logTarget(url);
        co_return networkFailure(QStringLiteral("Request blocked: the address is not allowed"));
    }

    QNetworkRequest request(url);
    const std::optional<QString> sentWith = m_token;
    for (const auto &[name, value] : authHeaders())
        request.setRawHeader(name, value);
    QNetworkReply *reply = nullptr;
    if (body) {
        request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
        reply = m_network->sendCustomRequest(request, method, dumpJsonUtf8(*body));
    } else {
        // No device at all: Qt then sends neither a body nor a Content-Type.
        reply = m_network->sendCustomRequest(request, method);
    }

    // Our own precise timer, not the manager's transfer time-out: that one only
    // notices silence and never trips on a body that keeps trickling in.
    Ending ending = Ending::Normal;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, reply, [&ending, reply] {
        ending = Ending::TimedOut;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &timer, &QTimer::stop);
    timer.start(m_timeoutMs);
    co_return co_await finish(reply, ending, sentWith, std::move(reader));
}

Task<ApiEnvelope> ServiceClient::apiUpload(QString pathWithQuery, QHttpMultiPart *form,
    AbortController *abort, std::function<void(qint64 sent, qint64 total)> onBytes)
{
    const QUrl url = QUrl::fromEncoded((m_baseUrl + pathWithQuery).toUtf8());
    if (abort && abort->isAborted()) {
        delete form;
        co_return ApiEnvelope::failure(
            QString::fromLatin1(code::kCancelled), m_language->t(QStringLiteral("cancelled")));
    }
    if (!mayLeave(url)) {
        delete form;
        qWarning().noquote() << "[api] upload refused by the origin policy:" << logTarget(url);
        co_return networkFailure(QStringLiteral("Request blocked: the address is not allowed"));
    }
    QNetworkRequest request(url);
    const std::optional<QString> sentWith = m_token;
    for (const auto &[name, value] : authHeaders())
        request.setRawHeader(name, value);
    // The multipart object writes its own Content-Type with the boundary.
    QNetworkReply *reply = m_network->post(request, form);
    form->setParent(reply);
    if (onBytes)
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, std::move(onBytes));

    Ending ending = Ending::Normal;
    if (abort) {
        QObject::connect(abort, &AbortController::aborted, reply, [&ending, reply] {
            if (reply->isFinished())
                return;
            ending = Ending::Cancelled;
            reply->abort();
        });
    }
    co_return co_await finish(reply, ending, sentWith);
}

Task<ApiEnvelope> ServiceClient::finish(
    QNetworkReply *reply, const Ending &ending, std::optional<QString> sentWith, BodyReader reader)
{
    ReplyGuard guard { reply };
    QPointer<ServiceClient> self(this);
    // The status is decided as soon as the headers are in: the body of an error status
    // is never read, so a body that trickles must neither hold the answer back nor turn
    // it into a time-out (which would also miss the sign-out of a 401).
    co_await statusKnown(guard.reply);
    if (!self)
        throw OwnerDestroyed();
    if (guard.reply && !guard.reply->isFinished() && ending == Ending::Normal) {
        const int status = guard.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status > 299) {
            ApiEnvelope failure = statusFailure(guard.reply, status, sentWith);
            if (guard.reply)
                guard.reply->abort();
            co_return failure;
        }
    }

    QNetworkReply *done = co_await finished(reply, this);
    if (!done)
        co_return networkFailure({});

    if (ending == Ending::TimedOut) {
        qWarning().noquote() << "[api] request timed out:" << logTarget(done->url());
        co_return ApiEnvelope::failure(
            QString::fromLatin1(code::kTimeout), m_language->t(QStringLiteral("requestTimeout")));
    }
    if (ending == Ending::Cancelled)
        co_return ApiEnvelope::failure(
            QString::fromLatin1(code::kCancelled), m_language->t(QStringLiteral("cancelled")));

    const QVariant status = done->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        co_return statusFailure(done, status.toInt(), sentWith);
    if (done->error() != QNetworkReply::NoError) {
        // Refused, unreachable, or a body cut off after a 2xx status line.
        qWarning().noquote() << "[api] request failed:" << logTarget(done->url()) << done->errorString();
        co_return networkFailure(done->errorString());
    }

    const QByteArray body = done->readAll();
    if (reader) {
        ApiEnvelope read;
        if (reader(body, read) && !isTokenRejected(codeAndInfo(read)))
            co_return read;
    }
    auto parsed = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (parsed.is_discarded())
        co_return networkFailure(parseErrorMessage(body));

    if (isTokenRejected(parsed)) {
        handleUnauthorized(sentWith);
        const ApiEnvelope reported = ApiEnvelope::fromReply(parsed);
        co_return ApiEnvelope::failure(
            reported.code.isEmpty() ? QString::fromLatin1(code::kUnauthorized) : reported.code,
            reported.info.isEmpty() ? m_language->t(QStringLiteral("loginExpired")) : reported.info);
    }
    co_return ApiEnvelope::fromReply(parsed);
}

ApiEnvelope ServiceClient::statusFailure(
    QNetworkReply *reply, int status, const std::optional<QString> &sentWith)
{
    if (status == 401) {
        handleUnauthorized(sentWith);
        return ApiEnvelope::failure(
            QString::fromLatin1(code::kUnauthorized), m_language->t(QStringLiteral("loginExpired")));
    }
    return ApiEnvelope::failure(
        QString::number(status), reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
}

// --- keep-alive requests ---

KeepaliveRequest ServiceClient::buildKeepalivePost(const QString &path, const Json &query) const
{
    return KeepaliveRequest { buildUrl(path, query), "POST", authHeaders(), true };
}

namespace {

struct KeepaliveBatch
{
    int remaining = 0;
    int completed = 0;
    QList<QPointer<QNetworkReply>> replies;
    std::function<void()> onAllDone;

    void abortRest()
    {
        for (const auto &reply : std::as_const(replies))
            if (reply && !reply->isFinished())
                reply->abort();
    }
};

std::shared_ptr<KeepaliveBatch> startKeepalives(
    QNetworkAccessManager *network, const OriginCheck &mayLeave, const QList<KeepaliveRequest> &requests)
{
    auto batch = std::make_shared<KeepaliveBatch>();
    for (const KeepaliveRequest &description : requests) {
        if (!mayLeave(description.url)) {
            qWarning().noquote() << "[api] keep-alive request refused by the origin policy:"
                                 << logTarget(description.url);
            continue;
        }
        QNetworkRequest request(description.url);
        for (const auto &[name, value] : description.headers)
            request.setRawHeader(name, value);
        QNetworkReply *reply = network->sendCustomRequest(request, description.method);
        ++batch->remaining;
        batch->replies.append(reply);
        // The batch is held weakly: after the bound the caller is gone, and replies
        // that end later only delete themselves.
        std::weak_ptr<KeepaliveBatch> weak = batch;
        QObject::connect(reply, &QNetworkReply::finished, reply, [weak, reply] {
            reply->deleteLater();
            auto alive = weak.lock();
            if (!alive)
                return;
            if (reply->error() == QNetworkReply::NoError)
                ++alive->completed;
            if (--alive->remaining == 0 && alive->onAllDone)
                alive->onAllDone();
        });
    }
    return batch;
}

} // namespace

Task<int> ServiceClient::sendKeepalives(QList<KeepaliveRequest> requests, int boundMs)
{
    auto batch = startKeepalives(
        m_network, [this](const QUrl &url) { return mayLeave(url); }, requests);
    if (batch->remaining > 0) {
        auto gate = std::make_shared<Gate>();
        batch->onAllDone = [gate] { gate->release(); };
        QTimer bound;
        bound.setSingleShot(true);
        bound.setTimerType(Qt::PreciseTimer);
        QObject::connect(&bound, &QTimer::timeout, &bound, [gate] { gate->release(); });
        bound.start(boundMs);
        // A named awaiter: GCC 12 mishandles a braced temporary that lives across the
        // suspension (its destructor runs on freed memory).
        GateAwaiter allDoneOrBound { gate };
        co_await allDoneOrBound;
        batch->onAllDone = nullptr;
    }
    const int completed = batch->completed;
    batch->abortRest();
    co_return completed;
}

int ServiceClient::sendKeepalivesBlocking(const QList<KeepaliveRequest> &requests, int boundMs)
{
    auto batch = startKeepalives(
        m_network, [this](const QUrl &url) { return mayLeave(url); }, requests);
    if (batch->remaining > 0) {
        // The main loop has stopped by now, so a short local loop is the only way to
        // let these requests leave before the process ends.
        QEventLoop loop;
        batch->onAllDone = [&loop] { loop.quit(); };
        QTimer::singleShot(boundMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        batch->onAllDone = nullptr;
    }
    const int completed = batch->completed;
    batch->abortRest();
    return completed;
}

} // namespace corvane::api
