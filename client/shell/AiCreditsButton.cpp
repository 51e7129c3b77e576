/*
 * Shows the cached billing status as a text-only tool button. A change in the billing store and a
 * change of language both lead to refreshView, which rebuilds text, tooltip and tone from
 * creditsReading. The first show event starts the fetch, and its outcome comes back through the
 * store's changed signal.
 */
#include "AiCreditsButton.h"

#include "BillingStatusStore.h"

#include "client/core/i18n/LanguageStore.h"

#include <QStyle>

namespace corvane::shell {

AiCreditsButton::AiCreditsButton(BillingStatusStore *billing, const LanguageStore *language, QWidget *parent)
    : QToolButton(parent)
    , m_billing(billing)
    , m_language(language)
{
    setObjectName(QStringLiteral("aiCredits"));
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    connect(billing, &BillingStatusStore::changed, this, &AiCreditsButton::refreshView);
    connect(language, &LanguageStore::languageChanged, this, &AiCreditsButton::refreshView);
    refreshView();
}

void AiCreditsButton::setWindowWidth(int width)
{
    m_windowWidth = width;
    setVisible(width >= 640);
    refreshView();
}

void AiCreditsButton::showEvent(QShowEvent *event)
{
    QToolButton::showEvent(event);
    // Show events recur when the button is hidden and shown again, for instance as the window
    // crosses 640 px.
    if (!m_requested) {
        m_requested = true;
        m_billing->refresh().detach();
    }
}

void AiCreditsButton::refreshView()
{
    const CreditsReading reading
        = creditsReading(m_billing->status(), m_billing->loading(), *m_language, m_windowWidth >= 1280);
    setText(reading.text);
    setToolTip(reading.tooltip);
    setAccessibleName(m_language->t(QStringLiteral("aiCredits")));
    setAccessibleDescription(reading.tooltip);
    // Style sheet rules that select on a dynamic property are not evaluated again when it changes,
    // so the style is reapplied, and just when the tone differs.
    if (property("tone").toString() != reading.tone) {
        setProperty("tone", reading.tone);
        style()->unpolish(this);
        style()->polish(this);
    }
}

} // namespace corvane::shell
