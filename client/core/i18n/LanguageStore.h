#pragma once

// The UI language and the translation function. The program starts in English at every
// start (this is the international edition); a language picked in the settings is
// stored and applies at once for the rest of the run.

#include <QHash>
#include <QObject>
#include <QString>

#include <utility>
#include <vector>

namespace corvane {

class LocalStorage;

// Placeholder values in the order they are applied: {"name", "value"}.
using TextVars = std::vector<std::pair<QString, QString>>;

class LanguageStore : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kStorageKey = "tolvern_language";
    static constexpr const char *kChinese = "zh-CN";
    static constexpr const char *kEnglish = "en-US";

    explicit LanguageStore(LocalStorage *storage, QObject *parent = nullptr);

    QString language() const { return m_language; }
    // Persists the choice, then switches; anything but the two known languages is ignored.
    void setLanguage(const QString &language);

    // Text for `key` in the current language, falling back to Chinese, then to the key
    // itself; each {name} of `vars` is replaced in turn. An empty text falls back too,
    // but a key whose text is empty in both languages gives "" rather than the key.
    QString t(const QString &key, const TextVars &vars = {}) const;
    // The same as t(), for code that is not a view; reads the language at call time.
    QString translate(const QString &key, const TextVars &vars = {}) const { return t(key, vars); }

    // The raw table of one language (for checks and the settings views).
    static const QHash<QString, QString> &table(const QString &language);
    static QString applyVars(QString text, const TextVars &vars);

signals:
    void languageChanged(const QString &language);

private:
    LocalStorage *m_storage;
    QString m_language = QString::fromLatin1(kEnglish);
};

} // namespace corvane
