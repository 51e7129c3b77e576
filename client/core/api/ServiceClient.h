#pragma once

// The road from the client to the workspace service's HTTPS endpoints. It holds the
// service base URL and the access token, builds every request (address, query,
// headers, JSON body), bounds each request by a time-out, turns every outcome into an
// ApiEnvelope (failures included; nothing here throws at the caller) and starts the
// sign-out, once per token, when the service rejects the token.
//
// One instance lives as long as the client application; stores get it by injection.

#include "AbortController.h"
#include "AccessTokenStorage.h"
#include "ApiEnvelope.h"
#include "Endpoints.h"

#include "client/core/async/Task.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

#include <functional>
#include <optional>

class QHttpMultiPart;
class QNetworkAccessManager;
class QNetworkReply;

namespace corvane {
class LanguageStore;
class LocalStorage;
} // namespace corvane

namespace corvane::api {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Decides whether a request may leave for `url`. Every request of this client passes
// it; a refused one ends as NETWORK_ERROR without touching the network.
using OriginCheck = std::function<bool(const QUrl &url)>;

// The build's OriginPolicy (its service and web-site bases, or their development
// overrides) as a check.
OriginCheck buildOriginCheck();

// A request to send and forget, such as the disconnects sent while the window closes.
struct KeepaliveRequest
{
    QUrl url;
    QByteArray method = "POST";
    HeaderList headers;
    bool keepalive = true;
};

class ServiceClient : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kServerUrlKey = "tolvern_server_url";
    static constexpr const char *kAccessTokenKey = "tolvern_access_token";
    static constexpr int kRequestTimeoutMs = 15000;
    static constexpr int kKeepaliveBoundMs = 1500;

    // `originCheck` defaults to buildOriginCheck(). A stored base URL it refuses is
    // dropped at start.
    ServiceClient(LocalStorage *storage, AccessTokenStorage *tokens, const LanguageStore *language,
        OriginCheck originCheck = {}, QObject *parent = nullptr);
    ~ServiceClient() override;

    // Loads the token from protected storage into memory; a token an earlier version
    // left in the plain storage is moved first. Run once at start, before the sign-in
    // state is restored.
    Task<void> restore();

    // --- requests (each resolves to an envelope; none throws) ---
    // Coroutines take their arguments by value: they outlive the caller's temporaries.
    // Reads a successful reply's body into `into` without a JSON document (a large reply
    // of a known shape); false when the body is not that shape, and it is then parsed as
    // usual. `data` of the envelope stays null: the reader keeps what it read.
    using BodyReader = std::function<bool(const QByteArray &body, ApiEnvelope &into)>;
    Task<ApiEnvelope> apiRequest(QByteArray method, QString path, std::optional<Json> body = std::nullopt,
        Json query = nullptr, BodyReader reader = {});
    Task<ApiEnvelope> apiGet(const QString &path, const Json &query = nullptr);
    Task<ApiEnvelope> apiPost(
        const QString &path, const std::optional<Json> &body = std::nullopt, const Json &query = nullptr);
    Task<ApiEnvelope> apiPut(
        const QString &path, const std::optional<Json> &body = std::nullopt, const Json &query = nullptr);
    // The endpoint's own method and path.
    Task<ApiEnvelope> call(const Endpoint &endpoint, const std::optional<Json> &body = std::nullopt,
        const Json &query = nullptr);
    // `pathWithQuery` is already encoded by the caller. Takes ownership of `form`. No
    // time-out; `abort` (optional) cancels it with "CANCELLED".
    // `onBytes` hears the bytes of the request body sent so far, of its length.
    Task<ApiEnvelope> apiUpload(QString pathWithQuery, QHttpMultiPart *form, AbortController *abort = nullptr,
        std::function<void(qint64 sent, qint64 total)> onBytes = {});

    // --- keep-alive requests ---
    KeepaliveRequest buildKeepalivePost(const QString &path, const Json &query = nullptr) const;
    // Sends them all at once and waits until every one has finished or `boundMs` has
    // passed overall; the rest are aborted. Resolves to how many completed.
    Task<int> sendKeepalives(QList<KeepaliveRequest> requests, int boundMs = kKeepaliveBoundMs);
    // The same for the moment the main event loop has already stopped (after
    // aboutToQuit): runs a local event loop, bounded the same way. Anywhere else use
    // sendKeepalives().
    int sendKeepalivesBlocking(const QList<KeepaliveRequest> &requests, int boundMs = kKeepaliveBoundMs);

    // --- address, token and sign-out ---
    HeaderList authHeaders() const;
    QString getServerBaseUrl() const { return m_baseUrl; }
    // False (and nothing changes) when the origin check refuses the URL: a base the
    // client may not talk to would only make every later request fail.
    bool saveServerBaseUrl(const QString &url);
    // The base URL followed by `path` and the query string built from `query`.
    QUrl buildUrl(const QString &path, const Json &query = nullptr) const;

    std::optional<QString> getAccessToken() const { return m_token; }
    void saveAccessToken(const QString &token);
    void clearAccessToken();
    // Resolves once every write of the token to protected storage so far has ended.
    Task<void> flushTokenWrites();

    void handleUnauthorized();
    // The same for a rejection of `rejected`, the token a request was sent with: only
    // when it is still the token held now. A late rejection of a token that has been
    // replaced since (or of a request sent without one) must not end the new session.
    void handleUnauthorized(const std::optional<QString> &rejected);
    void setUnauthorizedHandler(std::function<void()> handler) { m_unauthorizedHandler = std::move(handler); }
    static bool isTokenRejected(const Json &reply) { return api::isTokenRejected(reply); }

    // --- seams for the application and tests ---
    void setOriginCheck(OriginCheck check) { m_originCheck = std::move(check); }
    void setRequestTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    int requestTimeout() const { return m_timeoutMs; }
    QNetworkAccessManager *network() const { return m_network; }
    const LanguageStore *language() const { return m_language; }

signals:
    void serverBaseUrlChanged(const QString &url);
    void tokenWritesSettled();

private:
    enum class Ending { Normal, TimedOut, Cancelled };
    // `sentWith`: the token the request carried, if any.
    Task<ApiEnvelope> finish(
        QNetworkReply *reply, const Ending &ending, std::optional<QString> sentWith, BodyReader reader = {});
    ApiEnvelope networkFailure(const QString &message) const;
    // The envelope of an HTTP status outside 200-299 (a 401 also signs out).
    ApiEnvelope statusFailure(QNetworkReply *reply, int status, const std::optional<QString> &sentWith);
    bool mayLeave(const QUrl &url) const;
    void queueTokenWrite(std::function<Task<TokenStorageResult>()> write, const char *what);
    Task<void> runTokenWrite(
        Task<void> previous, std::function<Task<TokenStorageResult>()> write, const char *what);

    LocalStorage *m_storage;
    AccessTokenStorage *m_tokens;
    const LanguageStore *m_language;
    QNetworkAccessManager *m_network;
    QString m_baseUrl;
    std::optional<QString> m_token;
    bool m_signOutStarted = false;
    std::function<void()> m_unauthorizedHandler;
    OriginCheck m_originCheck;
    int m_timeoutMs = kRequestTimeoutMs;
    Task<void> m_tokenWrites;
    int m_pendingTokenWrites = 0;
    int m_tokenGeneration = 0;
};

} // namespace corvane::api
