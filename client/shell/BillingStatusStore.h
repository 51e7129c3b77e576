#pragma once

// The account's billing status for the top bar's AI credits: cached, refreshed at most
// once per 5 s unless forced, one request at a time, emptied on sign-out.

#include "client/core/api/ServiceClient.h"
#include "client/core/async/Task.h"
#include "client/core/json/Json.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace corvane {
class LanguageStore;
}

namespace corvane::shell {

class BillingStatusStore : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kFreshnessMs = 5000;
    static constexpr const char *kQueryFailed = "Failed to query billing status";
    static constexpr const char *kLoadFailed = "Failed to load billing status";

    explicit BillingStatusStore(api::ServiceClient *client, QObject *parent = nullptr);

    // The `data` of the last billing status reply, or null.
    const Json &status() const { return m_status; }
    bool loading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }
    qint64 lastLoadedAt() const { return m_lastLoadedAt; }

    // Skipped while a request runs, and (unless forced) within 5 s of the last one.
    Task<void> refresh(bool force = false);
    void clear();

    void setClock(std::function<qint64()> now) { m_now = std::move(now); }

signals:
    void changed();

private:
    qint64 now() const;

    QPointer<api::ServiceClient> m_client;
    Json m_status = nullptr;
    bool m_loading = false;
    std::optional<QString> m_error;
    qint64 m_lastLoadedAt = 0;
    // Bumped by clear(): a reply to a request made before it (by the previous user)
    // must not fill the emptied store.
    quint64 m_generation = 0;
    std::function<qint64()> m_now;
};

// What the AI credits button shows for a billing status.
struct CreditsReading
{
    QString text; // "..." or the remaining number, plus the short label when wide
    QString tone; // "dim", "danger", "warning" or "accent"
    QString tooltip;
};
CreditsReading creditsReading(const Json &status, bool loading, const LanguageStore &language, bool wide);

} // namespace corvane::shell
