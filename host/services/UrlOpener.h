#pragma once

// Opens URLs in the system's default handler for their scheme (web pages in the user's
// browser). Only mailto, tel, http and https are opened: a file: or custom-scheme URL
// from the client could start a local program, so it is refused before the system
// handler sees it.

#include <QString>
#include <QUrl>

namespace corvane::host {

// The system's URL handler, behind an interface so that tests never start a browser.
class SystemUrlHandler
{
public:
    virtual ~SystemUrlHandler() = default;
    // False when the system could not open it.
    virtual bool openUrl(const QUrl &url) = 0;
};

class UrlOpener
{
public:
    explicit UrlOpener(SystemUrlHandler &handler)
        : m_handler(handler)
    {
    }

    static bool isAllowed(const QUrl &url);

    // Throws CommandError when the URL is not allowed or cannot be opened. `with`
    // names a program to open it with; the client never passes one and the host does
    // not grant it.
    void openUrl(const QString &url, const QString &with = {});
    // Opens the folder that holds `path` (an existing absolute local path).
    void revealItemInDir(const QString &path);

private:
    SystemUrlHandler &m_handler;
};

} // namespace corvane::host
