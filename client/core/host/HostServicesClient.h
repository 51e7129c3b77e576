#pragma once

// The client's wrappers of the host services: opening a web page outside the client,
// and the deep links the host received.

#include "client/core/host/HostChannel.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvane {

// Opens a URL in the system browser without the host's opener (the fallback when the
// host refuses or fails). False when the URL could not be opened.
using BrowserFallback = std::function<bool(const QString &url)>;

// Opens a web page outside the client: through the host's URL opener, and when the host
// rejects it, through `fallback` (which only ever opens http and https). Failures are
// logged, never thrown.
Task<void> openExternalUrl(HostChannel &host, QString url, BrowserFallback fallback);

// Wraps a system opener so that it is only called for http and https URLs: the fallback
// must not open what the host's opener refused (a file: URL, for one).
BrowserFallback webOnlyFallback(std::function<bool(const QString &url)> open);

// The deep-link URLs the process was started with, or nullopt when there were none.
// Throws HostCommandError when the host refuses.
Task<std::optional<QStringList>> startupDeepLinks(HostChannel &host);

// Calls `handler` with the URLs of every deep link that arrives later.
HostChannel::Unsubscribe onDeepLinks(HostChannel &host, std::function<void(const QStringList &)> handler);

} // namespace corvane
