/*
 * Stacks a sign-in card over a preview of the workspace and mirrors the state of a
 * SignInController that it does not own. The constructor builds the widgets without texts;
 * retranslate() fills them in and ends in refresh(), which sets the button and the error from the
 * controller. setController() decides whether the card shows at all, and each changed() signal
 * from the controller runs refresh() again. Showing and hiding the view turns the preview's blur
 * on and off.
 */
#include "SignInView.h"

#include "LockedPreview.h"
#include "ShellIcons.h"
#include "SignInController.h"

#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane::shell {

namespace {
// Entry i supplies the text of row i. The loops in the constructor and in retranslate() both count
// to 3, so adding a point means raising both limits.
const char *const kPoints[]
    = { "desktopAuthSecurityBrowser", "desktopAuthSecurityVault", "desktopAuthSecuritySync" };
}

SignInView::SignInView(const LanguageStore *language, const ThemeStore *theme, QWidget *parent)
    : QWidget(parent)
    , m_language(language)
{
    setObjectName(QStringLiteral("signInView"));
    m_preview = new LockedPreview(language, theme, this);

    // Created after the preview, so as a later sibling it is stacked above it. No layout holds the
    // two: resizeEvent() gives both the full area of the view.
    m_layer = new QWidget(this);
    m_layer->setObjectName(QStringLiteral("signInLayer"));
    m_layer->setAttribute(Qt::WA_StyledBackground);

    m_card = new QFrame(m_layer);
    m_card->setObjectName(QStringLiteral("signInCard"));
    m_card->setMaximumWidth(880);
    m_card->setMinimumHeight(420);

    // Left column: who we are and why the sign-in is safe.
    auto *logo = new QLabel(m_card);
    logo->setPixmap(QGuiApplication::windowIcon().pixmap(QSize(44, 44)));
    logo->setFixedSize(44, 44);
    m_title = new QLabel(m_card);
    m_title->setObjectName(QStringLiteral("signInTitle"));
    m_subtitle = new QLabel(m_card);
    m_subtitle->setObjectName(QStringLiteral("signInSubtitle"));
    m_subtitle->setWordWrap(true);
    m_securityHeading = new QLabel(m_card);
    m_securityHeading->setObjectName(QStringLiteral("securityHeading"));
    auto *left = new QVBoxLayout;
    left->setSpacing(8);
    left->addWidget(logo);
    left->addSpacing(6);
    left->addWidget(m_title);
    left->addWidget(m_subtitle);
    left->addSpacing(18);
    left->addWidget(m_securityHeading);
    const QColor accent(theme->colors().accent);
    for (int i = 0; i < 3; ++i) {
        auto *row = new QWidget(m_card);
        auto *check = new QLabel(row);
        check->setPixmap(glyphPixmap(Glyph::Check, accent, 16, devicePixelRatioF()));
        check->setAlignment(Qt::AlignTop);
        check->setContentsMargins(0, 2, 0, 0);
        auto *point = new QLabel(row);
        point->setObjectName(QStringLiteral("securityPoint"));
        point->setWordWrap(true);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(8);
        rowLayout->addWidget(check, 0, Qt::AlignTop);
        rowLayout->addWidget(point, 1);
        left->addWidget(row);
        m_points.append(point);
        m_pointRows.append(row);
    }
    left->addStretch(1);

    // Right column: the one action.
    auto *aside = new QFrame(m_card);
    aside->setObjectName(QStringLiteral("signInAside"));
    aside->setFixedWidth(360);
    m_button = new QPushButton(aside);
    m_button->setObjectName(QStringLiteral("signInButton"));
    m_button->setProperty("role", QStringLiteral("primary"));
    m_button->setDefault(true);
    m_button->setAutoDefault(true);
    m_hint = new QLabel(aside);
    m_hint->setObjectName(QStringLiteral("signInHint"));
    m_hint->setWordWrap(true);
    m_error = new QLabel(aside);
    m_error->setObjectName(QStringLiteral("signInError"));
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *right = new QVBoxLayout(aside);
    right->setContentsMargins(24, 24, 24, 24);
    right->setSpacing(12);
    right->addStretch(1);
    right->addWidget(m_button);
    right->addWidget(m_hint);
    right->addWidget(m_error);
    right->addStretch(1);

    auto *cardLayout = new QHBoxLayout(m_card);
    cardLayout->setContentsMargins(36, 36, 16, 16);
    cardLayout->setSpacing(28);
    cardLayout->addLayout(left, 1);
    auto *asideColumn = new QVBoxLayout;
    asideColumn->addWidget(aside);
    cardLayout->addLayout(asideColumn);

    auto *layerLayout = new QVBoxLayout(m_layer);
    layerLayout->setContentsMargins(32, 32, 32, 32);
    // The stretches centre the card. Across, it has 10 of 12 shares: with 836 px inside the
    // margins it gets about 696 px, unless its content needs more. With 1200 px its share would be
    // 1000, so the 880 px maximum applies and the rest is split between the two sides.
    layerLayout->addStretch(1);
    auto *centre = new QHBoxLayout;
    centre->addStretch(1);
    centre->addWidget(m_card, 10);
    centre->addStretch(1);
    layerLayout->addLayout(centre);
    layerLayout->addStretch(1);

    // The card stays hidden until setController() brings a controller, since without one the
    // button has nothing to start.
    m_card->hide();
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->startDesktopSignIn();
    });
    connect(language, &LanguageStore::languageChanged, this, &SignInView::retranslate);
    retranslate();
}

// Can be called again with the same controller, as ShellView does on each signed-out update: the
// old connection is cut before the new one is made, so one change never runs refresh() twice. The
// card is made visible before the button is given the focus.
void SignInView::setController(SignInController *controller)
{
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    m_controller = controller;
    if (controller)
        connect(controller, &SignInController::changed, this, &SignInView::refresh);
    m_card->setVisible(controller != nullptr);
    refresh();
    if (controller && isVisible())
        m_button->setFocus();
}

void SignInView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_preview->setGeometry(rect());
    m_layer->setGeometry(rect());
}

void SignInView::retranslate()
{
    // The keys are Latin-1 literals looked up in the current language, so calling this again after
    // a language change replaces each text set here.
    auto t = [this](const char *key) { return m_language->t(QString::fromLatin1(key)); };
    m_layer->setAccessibleName(t("loginDialogLabel"));
    m_card->setAccessibleName(t("loginDialogLabel"));
    m_title->setText(t("loginCardTitle"));
    m_subtitle->setText(t("loginSubtitle"));
    m_securityHeading->setText(t("desktopAuthSecurityTitle"));
    for (int i = 0; i < 3; ++i) {
        const QString text = t(kPoints[i]);
        m_points[i]->setText(text);
        // A point without words would show a lone check mark.
        m_pointRows[i]->setVisible(!text.isEmpty());
    }
    m_hint->setText(t("webLoginHint"));
    m_hint->setVisible(!m_hint->text().isEmpty());
    refresh();
}

void SignInView::refresh()
{
    // The label follows waiting() but the enabled state follows busy(). While the store is loading
    // without a hand-off, the button is therefore off but keeps its normal label. Without a
    // controller it is off and the error line is empty and hidden.
    const bool waiting = m_controller && m_controller->waiting();
    m_button->setText(m_language->t(QString::fromLatin1(waiting ? "processing" : "continueWithTolVernWeb")));
    m_button->setAccessibleName(m_button->text());
    m_button->setEnabled(m_controller && !m_controller->busy());
    const QString error = m_controller ? m_controller->errorText() : QString();
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
}

void SignInView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_preview->setBlurred(true);
}

void SignInView::hideEvent(QHideEvent *event)
{
    // The soft picture is kept for repaints while the card shows: a signed-in session
    // would carry it for a view it never shows.
    m_preview->setBlurred(false);
    QWidget::hideEvent(event);
}

} // namespace corvane::shell
