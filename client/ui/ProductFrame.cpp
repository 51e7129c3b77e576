#include "ProductFrame.h"

#include "client/core/i18n/LanguageStore.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace corvane {

ProductFrame::ProductFrame(
    LanguageStore *language, const QString &productName, const QString &version, QWidget *parent)
    : QFrame(parent)
    , m_language(language)
    , m_version(version)
{
    setObjectName(QStringLiteral("productFrame"));

    auto *topBar = new QFrame(this);
    topBar->setObjectName(QStringLiteral("topBar"));
    topBar->setFixedHeight(44);
    auto *mark = new QLabel(topBar);
    mark->setObjectName(QStringLiteral("productMark"));
    const QIcon icon = QGuiApplication::windowIcon();
    mark->setPixmap(icon.pixmap(QSize(20, 20)));
    mark->setVisible(!icon.isNull());
    auto *name = new QLabel(productName, topBar);
    name->setObjectName(QStringLiteral("productName"));
    auto *top = new QHBoxLayout(topBar);
    top->setContentsMargins(14, 0, 14, 0);
    top->setSpacing(8);
    top->addWidget(mark);
    top->addWidget(name);
    top->addStretch(1);

    m_workspace = new QWidget(this);
    m_workspace->setObjectName(QStringLiteral("workspace"));
    m_workspace->setAttribute(Qt::WA_StyledBackground);

    auto *statusLine = new QFrame(this);
    statusLine->setObjectName(QStringLiteral("statusLine"));
    statusLine->setFixedHeight(26);
    m_connection = new QLabel(statusLine);
    m_connection->setObjectName(QStringLiteral("connectionStatus"));
    m_versionLabel = new QLabel(statusLine);
    m_versionLabel->setObjectName(QStringLiteral("versionLabel"));
    auto *status = new QHBoxLayout(statusLine);
    status->setContentsMargins(14, 0, 14, 0);
    status->addWidget(m_connection);
    status->addStretch(1);
    status->addWidget(m_versionLabel);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(topBar);
    layout->addWidget(m_workspace, 1);
    layout->addWidget(statusLine);

    connect(m_language, &LanguageStore::languageChanged, this, &ProductFrame::retranslate);
    retranslate();
}

void ProductFrame::retranslate()
{
    m_connection->setText(QStringLiteral("\u25cf  ") + m_language->t(QStringLiteral("disconnected")));
    m_versionLabel->setText(m_language->t(QStringLiteral("version")) + QLatin1Char(' ') + m_version);
}

} // namespace corvane
