#pragma once

// Which terminal each chat session works on, and the context waiting to travel with the
// next chat message: attachment tags added from the terminal, the file panes, the editor
// or the composer. Nothing here is persisted.

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace corvane {

struct AttachmentTag
{
    QString id; // "tag_" + milliseconds + "_" + 5 characters of [0-9a-z]
    QString type; // "file", "project", "terminal-selection" or "custom"
    QString label;
    QString fullContent;
    qint64 addedAt = 0;
    bool operator==(const AttachmentTag &) const = default;
};

struct NewAttachmentTag
{
    QString label;
    QString fullContent;
    QString type;
};

struct TerminalServerInfo
{
    QString host;
    int port = 22;
    QString username;
    bool operator==(const TerminalServerInfo &) const = default;
};

// A chat session paired with a terminal session on the service and its connection.
struct TerminalBinding
{
    QString chatSessionId;
    QString terminalSessionId;
    QString connectionId;
    QString connectionName;
    TerminalServerInfo serverInfo;
    qint64 boundAt = 0;
    bool operator==(const TerminalBinding &) const = default;
};

struct BindingConnectionInfo
{
    QString connectionId;
    QString connectionName;
    QString host;
    int port = 22;
    QString username;
};

class TerminalBindingStore : public QObject
{
    Q_OBJECT
public:
    explicit TerminalBindingStore(QObject *parent = nullptr);

    const QHash<QString, TerminalBinding> &bindings() const { return m_bindings; }
    const std::optional<TerminalBinding> &activeBinding() const { return m_activeBinding; }
    bool isBinding() const { return m_isBinding; }
    const QList<AttachmentTag> &inputTags() const { return m_inputTags; }

    // Stores the chat session's binding (replacing an older one) and makes it active.
    bool bindTerminal(const QString &chatSessionId, const QString &terminalSessionId,
        const BindingConnectionInfo &connection);
    // Clears the active binding too when it was this session's.
    void unbindTerminal(const QString &chatSessionId);
    std::optional<TerminalBinding> queryBinding(const QString &chatSessionId) const;
    std::optional<TerminalBinding> getBindingByChatSession(const QString &chatSessionId) const
    {
        return queryBinding(chatSessionId);
    }
    void setActiveBinding(const std::optional<TerminalBinding> &binding);
    // Sign-out: every binding and tag goes.
    void reset();

    void addInputTag(const NewAttachmentTag &tag);
    void removeInputTag(const QString &id);
    void clearInputTags();
    // Every tag's content in order, separated by a blank line, "---" and a blank line.
    QString getInputTagsContent() const;

    // Seams for tests.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    void setRandom(std::function<quint32(quint32 bound)> random) { m_random = std::move(random); }

signals:
    void inputTagsChanged();
    void bindingsChanged();
    void activeBindingChanged();

private:
    QHash<QString, TerminalBinding> m_bindings;
    std::optional<TerminalBinding> m_activeBinding;
    bool m_isBinding = false;
    QList<AttachmentTag> m_inputTags;
    std::function<qint64()> m_clock;
    std::function<quint32(quint32)> m_random;
};

} // namespace corvane
