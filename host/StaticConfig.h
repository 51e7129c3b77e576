#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

namespace corvane::host {

struct WindowSettings
{
    QString label = QStringLiteral("main");
    QString title = QStringLiteral("Corvane Desktop");
    QSize initialSize { 1180, 760 };
    QSize minimumSize { 900, 600 };
};

struct StaticConfig
{
    QString productName;
    QString version;
    QString identifier;
    WindowSettings window;
};

StaticConfig buildStaticConfig();

} // namespace corvane::host
