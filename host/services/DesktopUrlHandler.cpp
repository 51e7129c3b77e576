/*
 * Passes the URL to Qt and returns its success flag unchanged.
 */
#include "DesktopUrlHandler.h"

#include <QDesktopServices>

namespace corvane::host {

bool DesktopUrlHandler::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace corvane::host
