#pragma once

// Deep links of the program's schemes ("tolvern"). The operating system starts a new
// process for each link it opens (there is no single-instance redirect), so the link
// arrives as a process argument and is kept as a start-up URL for the client.

#include <QObject>
#include <QStringList>

namespace corvane::host {

class DeepLinkService : public QObject
{
    Q_OBJECT
public:
    explicit DeepLinkService(const QStringList &schemes, QObject *parent = nullptr);

    // Collects the arguments (after the program name) that are URLs of one of the schemes.
    void initialise(const QStringList &arguments);
    QStringList startupUrls() const { return m_startupUrls; }
    QStringList schemes() const { return m_schemes; }

    // The arguments of `arguments` (program name first) that are URLs of `schemes`,
    // unchanged and in order. The process takes no other options, so nothing else is
    // looked at.
    static QStringList collectStartupUrls(const QStringList &arguments, const QStringList &schemes);

private:
    QStringList m_schemes;
    QStringList m_startupUrls;
};

} // namespace corvane::host
