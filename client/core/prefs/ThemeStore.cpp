/*
 * Holds the built-in colour palettes and the name of the theme in use. The constructor starts from
 * the default and takes over a stored name if it is a known theme; setTheme stores a new choice,
 * switches and signals. Palettes are looked up by theme name, and their colours by field name,
 * from tables built once and shared for the whole run.
 */
#include "ThemeStore.h"

#include "client/core/storage/LocalStorage.h"

#include <QDebug>
#include <QHash>

namespace corvane {

namespace {

// Text reaches at least 7:1 against every background, dimmed text 4.5:1, and the
// status colours 3:1 (tests/core/prefs_test.cpp checks it).
const QHash<QString, Palette> &palettes()
{
    // The values are matched by position: the label, then eleven colours. All are strings, so two
    // swapped entries would still compile and only show as wrong colours.
    static const QHash<QString, Palette> table {
        { QStringLiteral("dark"),
            { QStringLiteral("Dark"), QStringLiteral("#111317"), QStringLiteral("#181b21"),
                QStringLiteral("#22262e"), QStringLiteral("#2f3540"), QStringLiteral("#e6e8eb"),
                QStringLiteral("#9aa2ae"), QStringLiteral("#4f8cff"), QStringLiteral("#0b1020"),
                QStringLiteral("#3fb950"), QStringLiteral("#f26d6a"), QStringLiteral("#e3b341") } },
        { QStringLiteral("light"),
            { QStringLiteral("Light"), QStringLiteral("#ffffff"), QStringLiteral("#f4f5f7"),
                QStringLiteral("#e8ebef"), QStringLiteral("#d3d8df"), QStringLiteral("#1b1f24"),
                QStringLiteral("#555d69"), QStringLiteral("#1f5fd6"), QStringLiteral("#ffffff"),
                QStringLiteral("#1a7f37"), QStringLiteral("#c5221f"), QStringLiteral("#8a5a00") } },
        { QStringLiteral("midnight"),
            { QStringLiteral("Midnight"), QStringLiteral("#0b1020"), QStringLiteral("#111831"),
                QStringLiteral("#1a2344"), QStringLiteral("#29345c"), QStringLiteral("#e3e8f7"),
                QStringLiteral("#98a3c7"), QStringLiteral("#7c9cff"), QStringLiteral("#0b1020"),
                QStringLiteral("#4ade80"), QStringLiteral("#f87171"), QStringLiteral("#fbbf24") } },
        { QStringLiteral("forest"),
            { QStringLiteral("Forest"), QStringLiteral("#0f1a14"), QStringLiteral("#15241c"),
                QStringLiteral("#1d3126"), QStringLiteral("#2c4736"), QStringLiteral("#e2eee5"),
                QStringLiteral("#97b09f"), QStringLiteral("#4fbf8a"), QStringLiteral("#0b1510"),
                QStringLiteral("#7bdc93"), QStringLiteral("#f2786d"), QStringLiteral("#e6c35c") } },
    };
    return table;
}

} // namespace

const QStringList &Palette::colorNames()
{
    static const QStringList names { QStringLiteral("bgPrimary"), QStringLiteral("bgSecondary"),
        QStringLiteral("bgTertiary"), QStringLiteral("border"), QStringLiteral("text"),
        QStringLiteral("textDim"), QStringLiteral("accent"), QStringLiteral("onAccent"),
        QStringLiteral("green"), QStringLiteral("red"), QStringLiteral("yellow") };
    return names;
}

QString Palette::color(const QString &name) const
{
    // Must match colorNames() in order and length, because a position in that list is the index
    // here: "accent" is number 6 in both. A name added only there would read past the end of this
    // array.
    const QString Palette::*fields[] = { &Palette::bgPrimary, &Palette::bgSecondary, &Palette::bgTertiary,
        &Palette::border, &Palette::text, &Palette::textDim, &Palette::accent, &Palette::onAccent,
        &Palette::green, &Palette::red, &Palette::yellow };
    const qsizetype index = colorNames().indexOf(name);
    return index < 0 ? QString() : this->*fields[index];
}

const QStringList &ThemeStore::themeNames()
{
    // QHash has no fixed order, so this list is what gives the names a stable one. A name added
    // here also needs an entry in palettes(), or palette() answers with the default colours.
    static const QStringList names { QStringLiteral("dark"), QStringLiteral("light"),
        QStringLiteral("midnight"), QStringLiteral("forest") };
    return names;
}

const Palette &ThemeStore::palette(const QString &name)
{
    const auto &table = palettes();
    const auto it = table.constFind(name);
    // The default theme must stay in the table, since its lookup is dereferenced without a check.
    // The returned reference points into the static table, not to a copy.
    return it != table.constEnd() ? it.value() : table.constFind(QString::fromLatin1(kDefaultTheme)).value();
}

ThemeStore::ThemeStore(LocalStorage *storage, QObject *parent)
    : QObject(parent)
    , m_storage(storage)
    , m_theme(QString::fromLatin1(kDefaultTheme))
{
    if (!m_storage)
        return;
    const auto stored = m_storage->getItem(QString::fromLatin1(kStorageKey));
    // An unknown stored name is ignored but left in storage, and the default stays in use.
    if (stored && isTheme(*stored))
        m_theme = *stored;
}

bool ThemeStore::setTheme(const QString &name)
{
    if (!isTheme(name))
        return false;
    // A failed write does not stop the switch: the theme still changes for this run and the result
    // is true.
    if (m_storage && !m_storage->setItem(QString::fromLatin1(kStorageKey), name))
        qWarning().noquote() << "[theme] could not store the theme choice";
    if (name != m_theme) {
        // Set before the signal, so a slot that asks the store sees the new theme.
        m_theme = name;
        emit themeChanged(m_theme);
    }
    return true;
}

} // namespace corvane
