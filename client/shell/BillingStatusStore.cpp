/*
 * Holds the last billing reply with its loading and error state, and turns it into what the
 * credits button shows. refresh sends a request and clear empties the store; both emit changed, so
 * a view re-reads the accessors on that signal. A generation number ties a reply to the state it
 * was requested for. creditsReading is a pure function of its arguments and handles an empty store
 * too.
 */
#include "BillingStatusStore.h"

#include "client/core/api/Endpoints.h"
#include "client/core/i18n/LanguageStore.h"

#include <QDateTime>

namespace corvane::shell {

BillingStatusStore::BillingStatusStore(api::ServiceClient *client, QObject *parent)
    : QObject(parent)
    , m_client(client)
{
}

qint64 BillingStatusStore::now() const
{
    return m_now ? m_now() : QDateTime::currentMSecsSinceEpoch();
}

Task<void> BillingStatusStore::refresh(bool force)
{
    // This test comes before force is looked at, so a forced call during a request also returns at
    // once, without waiting for that request.
    if (m_loading || !m_client)
        co_return;
    // 0 stands for never loaded. After a load at 10000 ms, a call at 14999 is skipped and one at
    // 15000 goes out.
    if (!force && m_lastLoadedAt != 0 && now() - m_lastLoadedAt < kFreshnessMs)
        co_return;
    // The store can be destroyed or cleared while the coroutine is suspended, so both the weak
    // pointer and the generation are taken beforehand.
    QPointer<BillingStatusStore> self(this);
    const quint64 generation = m_generation;
    m_loading = true;
    m_error.reset();
    emit changed();

    const api::ApiEnvelope reply = co_await m_client->call(api::endpoint::billingStatus);
    // Leaves m_loading alone: clear has already reset it, and a newer request may have set it
    // again.
    if (!self || generation != m_generation)
        co_return;
    if (reply.ok() && !reply.data.is_null()) {
        m_status = reply.data;
        m_error.reset();
    } else {
        // m_status is not touched on failure, so the last known credits stay on display.
        QString message = reply.info.isEmpty() ? QString::fromLatin1(kQueryFailed) : reply.info;
        m_error = message.isEmpty() ? QString::fromLatin1(kLoadFailed) : message;
    }
    m_loading = false;
    // Set after a failure as well, so unforced calls also hold off for the freshness period then.
    m_lastLoadedAt = now();
    emit changed();
}

void BillingStatusStore::clear()
{
    ++m_generation;
    m_status = nullptr;
    m_loading = false;
    m_error.reset();
    m_lastLoadedAt = 0;
    emit changed();
}

namespace {

double number(const Json &object, const char *name, bool *present = nullptr)
{
    // A missing field and one of another type both read as 0; present tells them apart from a real
    // 0.
    const bool has = object.is_object() && object.contains(name) && object[name].is_number();
    if (present)
        *present = has;
    return has ? object[name].get<double>() : 0;
}

QString numberText(double value)
{
    // With 15 significant digits 1234567 stays "1234567"; the default of 6 would give
    // "1.23457e+06".
    return QString::number(value, 'g', 15);
}

} // namespace

CreditsReading creditsReading(const Json &status, bool loading, const LanguageStore &language, bool wide)
{
    CreditsReading reading;
    if (!status.is_object()) {
        reading.tone = QStringLiteral("dim");
        // Loading, or a failed first refresh: the neutral reading either way.
        Q_UNUSED(loading);
        reading.text = QStringLiteral("...");
        reading.tooltip = language.t(QStringLiteral("aiCreditsLoading"));
        return reading;
    }
    const double remaining = number(status, "aiRequestsRemaining");
    bool hasDaily = false;
    // A numeric daily quota wins over the overall total, even when it is 0.
    double total = number(status, "dailyAiQuota", &hasDaily);
    if (!hasDaily)
        total = number(status, "aiQuotaTotal");
    // Without a positive total the ratio is 0, which avoids a division by zero. With 30 of 200
    // left it is 0.15, a warning; 50 of 200 gives 0.25, the accent tone.
    const double ratio = total > 0 ? qBound(0.0, remaining / total, 1.0) : 0.0;
    const bool exhausted = status.contains("quotaExhausted") && status["quotaExhausted"].is_boolean()
        && status["quotaExhausted"].get<bool>();
    // The exhausted flag outranks the number, so the tone can be danger while the text still shows
    // credits.
    if (exhausted || remaining <= 0)
        reading.tone = QStringLiteral("danger");
    else if (ratio <= 0.2)
        reading.tone = QStringLiteral("warning");
    else
        reading.tone = QStringLiteral("accent");
    reading.text = numberText(remaining);
    if (wide)
        reading.text += QLatin1Char(' ') + language.t(QStringLiteral("aiCreditsShort"));
    QString plan = stringField(status, "planName");
    if (plan.isEmpty())
        plan = stringField(status, "planCode");
    reading.tooltip = language.t(QStringLiteral("aiCreditsTooltip"),
        { { QStringLiteral("remaining"), numberText(remaining) },
            { QStringLiteral("total"), numberText(total) }, { QStringLiteral("plan"), plan } });
    return reading;
}

} // namespace corvane::shell
