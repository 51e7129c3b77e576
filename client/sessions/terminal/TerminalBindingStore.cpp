/*
 * Keeps one terminal binding per chat session, a separate copy of the active binding, and the list
 * of tags attached to the input. Changes are made first and signalled afterwards, so slots read
 * the new state. The active binding is not a reference into the map, so setActiveBinding() can
 * hold one the map lacks, and the two are updated and signalled independently. Time and randomness
 * come through replaceable functions.
 */
#include "TerminalBindingStore.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace corvane {

TerminalBindingStore::TerminalBindingStore(QObject *parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
    , m_random([](quint32 bound) { return QRandomGenerator::global()->bounded(bound); })
{
}

bool TerminalBindingStore::bindTerminal(
    const QString &chatSessionId, const QString &terminalSessionId, const BindingConnectionInfo &connection)
{
    m_isBinding = true;
    TerminalBinding binding { chatSessionId, terminalSessionId, connection.connectionId,
        connection.connectionName, { connection.host, connection.port, connection.username }, m_clock() };
    // Replaces an earlier binding of the same chat session. Nothing stops two chat sessions from
    // being bound to one terminal.
    m_bindings.insert(chatSessionId, binding);
    m_activeBinding = binding;
    // Cleared before the signals, so slots already see the binding as finished.
    m_isBinding = false;
    emit bindingsChanged();
    emit activeBindingChanged();
    return true;
}

void TerminalBindingStore::unbindTerminal(const QString &chatSessionId)
{
    const bool removed = m_bindings.remove(chatSessionId) > 0;
    // Checked apart from the removal, because the active binding may have no entry in the map.
    const bool wasActive = m_activeBinding && m_activeBinding->chatSessionId == chatSessionId;
    if (wasActive)
        m_activeBinding.reset();
    if (removed)
        emit bindingsChanged();
    if (wasActive)
        emit activeBindingChanged();
}

std::optional<TerminalBinding> TerminalBindingStore::queryBinding(const QString &chatSessionId) const
{
    const auto it = m_bindings.constFind(chatSessionId);
    if (it == m_bindings.constEnd())
        return std::nullopt;
    return *it;
}

void TerminalBindingStore::setActiveBinding(const std::optional<TerminalBinding> &binding)
{
    if (m_activeBinding == binding)
        return;
    m_activeBinding = binding;
    emit activeBindingChanged();
}

void TerminalBindingStore::reset()
{
    // Remembered before clearing, so that resetting a store without bindings does not emit
    // bindingsChanged.
    const bool hadBindings = !m_bindings.isEmpty();
    m_bindings.clear();
    if (hadBindings)
        emit bindingsChanged();
    setActiveBinding(std::nullopt);
    clearInputTags();
}

void TerminalBindingStore::addInputTag(const NewAttachmentTag &tag)
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    const qint64 now = m_clock();
    QString suffix;
    for (int i = 0; i < 5; ++i)
        suffix += QLatin1Char(alphabet[m_random(36)]);
    // The random suffix tells apart tags made in the same millisecond, though uniqueness is not
    // checked. With the clock at 1000 and picks 10, 0, 35, 1, 2 the id is "tag_1000_a0z12".
    m_inputTags.append(AttachmentTag {
        QStringLiteral("tag_%1_%2").arg(now).arg(suffix), tag.type, tag.label, tag.fullContent, now });
    emit inputTagsChanged();
}

void TerminalBindingStore::removeInputTag(const QString &id)
{
    const qsizetype removed = m_inputTags.removeIf([&](const AttachmentTag &tag) { return tag.id == id; });
    if (removed > 0)
        emit inputTagsChanged();
}

void TerminalBindingStore::clearInputTags()
{
    if (m_inputTags.isEmpty())
        return;
    m_inputTags.clear();
    emit inputTagsChanged();
}

QString TerminalBindingStore::getInputTagsContent() const
{
    QStringList parts;
    for (const AttachmentTag &tag : m_inputTags)
        parts << tag.fullContent;
    // Contents follow the order of adding, with the divider only between them: one tag gives its
    // bare content, none an empty string.
    return parts.join(QStringLiteral("\n\n---\n\n"));
}

} // namespace corvane
