#pragma once

// Context waiting to travel with the next chat message: attachment tags added from the
// terminal, the file panes, the editor or the composer. The chat-to-terminal bindings
// join this store later; nothing here is persisted.

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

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

class TerminalBindingStore : public QObject
{
    Q_OBJECT
public:
    explicit TerminalBindingStore(QObject *parent = nullptr);

    const QList<AttachmentTag> &inputTags() const { return m_inputTags; }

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

private:
    QList<AttachmentTag> m_inputTags;
    std::function<qint64()> m_clock;
    std::function<quint32(quint32)> m_random;
};

} // namespace corvane
