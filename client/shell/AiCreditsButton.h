#pragma once

// The top bar's AI credits: the remaining number in the colour of how much is left,
// the plan in the tooltip; a click opens the web billing page. It asks for the billing
// status once, when first shown.

#include <QToolButton>

namespace corvane {
class LanguageStore;
}

namespace corvane::shell {

class BillingStatusStore;

class AiCreditsButton : public QToolButton
{
    Q_OBJECT
public:
    AiCreditsButton(BillingStatusStore *billing, const LanguageStore *language, QWidget *parent = nullptr);

    // The window width decides the short label (from 1280 px) and whether it shows at
    // all (from 640 px).
    void setWindowWidth(int width);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refreshView();

    BillingStatusStore *m_billing;
    const LanguageStore *m_language;
    int m_windowWidth = 1180;
    bool m_requested = false;
};

} // namespace corvane::shell
