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

void TerminalBindingStore::addInputTag(const NewAttachmentTag &tag)
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    const qint64 now = m_clock();
    QString suffix;
    for (int i = 0; i < 5; ++i)
        suffix += QLatin1Char(alphabet[m_random(36)]);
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
    return parts.join(QStringLiteral("\n\n---\n\n"));
}

} // namespace corvane
