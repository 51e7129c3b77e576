#pragma once

// The real system URL handler (QDesktopServices); needs QtGui, so it lives in the
// host's UI library.

#include "host/services/UrlOpener.h"

namespace corvane::host {

class DesktopUrlHandler : public SystemUrlHandler
{
public:
    bool openUrl(const QUrl &url) override;
};

} // namespace corvane::host
