/*
 * Looks up interface texts by key in two translation tables and switches between them. The tables
 * are read from the Qt resources as JSON and kept for the whole run, shared by every store. A
 * lookup goes from the current language to Chinese to the key itself, and then fills in the
 * placeholders.
 */
#include "LanguageStore.h"

#include "client/core/json/Json.h"
#include "client/core/storage/LocalStorage.h"

#include <QDebug>
#include <QFile>
#include <QHash>

namespace corvane {

namespace {

QHash<QString, QString> loadTable(const QString &language)
{
    QHash<QString, QString> table;
    QFile file(QStringLiteral(":/corvane/i18n/%1.json").arg(language));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[i18n] missing translation table" << language;
        return table;
    }
    const auto parsed = parseJson(file.readAll());
    if (!parsed || !parsed->is_object()) {
        qWarning().noquote() << "[i18n] translation table is not a JSON object:" << language;
        return table;
    }
    // Members that are not strings, nested objects included, are skipped, so their keys count as
    // missing.
    for (const auto &[key, value] : parsed->items()) {
        if (value.is_string())
            table.insert(fromStd(key), fromStd(value.get<std::string>()));
    }
    return table;
}

} // namespace

LanguageStore::LanguageStore(LocalStorage *storage, QObject *parent)
    : QObject(parent)
    , m_storage(storage)
{
}

void LanguageStore::setLanguage(const QString &language)
{
    if (language != QLatin1String(kChinese) && language != QLatin1String(kEnglish))
        return;
    // Stored before the comparison below: a run starts in English, so picking English then changes
    // nothing here yet must still replace an earlier stored choice.
    if (m_storage)
        m_storage->setItem(QString::fromLatin1(kStorageKey), language);
    if (language == m_language)
        return;
    m_language = language;
    emit languageChanged(m_language);
}

const QHash<QString, QString> &LanguageStore::table(const QString &language)
{
    // Both tables are loaded on the first call; one that fails to load stays empty for the rest of
    // the run.
    static const QHash<QString, QString> chinese = loadTable(QString::fromLatin1(kChinese));
    static const QHash<QString, QString> english = loadTable(QString::fromLatin1(kEnglish));
    return language == QLatin1String(kChinese) ? chinese : english;
}

QString LanguageStore::applyVars(QString text, const TextVars &vars)
{
    // Later variables also see text inserted by earlier ones: with a = "{b}" followed by b = "x",
    // the text "{a}" ends as "x".
    for (const auto &[name, value] : vars)
        text.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
    return text;
}

QString LanguageStore::t(const QString &key, const TextVars &vars) const
{
    const auto &current = table(m_language);
    const auto &chinese = table(QString::fromLatin1(kChinese));
    QString text = current.value(key);
    if (text.isEmpty())
        text = chinese.value(key);
    // A key the table knows but whose text is deliberately empty shows nothing; only
    // a key missing from both languages is shown as itself.
    if (text.isEmpty() && !current.contains(key) && !chinese.contains(key))
        text = key;
    return applyVars(std::move(text), vars);
}

} // namespace corvane
