/*
 * Keeps the font settings in memory and in the preference storage. The constructor and
 * updateSettings both pass JSON through merged(), which takes each field from the object or the
 * base and clamps the sizes, so stored and given values meet the same rules. An update writes all
 * five fields first, then applies them and signals a real change.
 */
#include "SettingsStore.h"

#include "client/core/storage/LocalStorage.h"

#include <QDebug>

#include <cmath>

namespace corvane {

namespace {

std::optional<double> toNumber(const Json &value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        // "15" counts; blanks around it too. An empty or non-numeric text does not.
        bool ok = false;
        const double number = fromStd(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

bool holds(const Json &object, const char *key)
{
    return object.is_object() && object.contains(key) && !object.at(key).is_null();
}

} // namespace

Json AppSettings::toJson() const
{
    // Each inner pair starts with a string, so nlohmann builds an object here rather than an
    // array.
    return Json {
        { "uiFontSize", uiFontSize },
        { "terminalFontFamily", toStd(terminalFontFamily) },
        { "terminalFontSize", terminalFontSize },
        { "editorFontFamily", toStd(editorFontFamily) },
        { "editorFontSize", editorFontSize },
    };
}

int SettingsStore::clampSize(const Json &value, SizeBounds bounds)
{
    const auto number = toNumber(value);
    if (!number || !std::isfinite(*number))
        return bounds.fallback;
    // 12.5 becomes 13 and 12.4 becomes 12. The bounds are compared as doubles, so a huge value
    // such as 1e300 is cut to max before the cast to int, which could not hold it.
    const double rounded = std::floor(*number + 0.5);
    if (rounded < bounds.min)
        return bounds.min;
    if (rounded > bounds.max)
        return bounds.max;
    return int(rounded);
}

// An absent or null field keeps the base value, but a size that is present and unreadable, such as
// "big", becomes the fallback 13 even if the base holds 16.
AppSettings SettingsStore::merged(const AppSettings &base, const Json &object)
{
    AppSettings result = base;
    const auto size = [&](const char *key, int current, SizeBounds bounds) {
        // Re-clamping the current value keeps the bounds even for a hand-made base.
        return clampSize(holds(object, key) ? object.at(key) : Json(current), bounds);
    };
    const auto family = [&](const char *key, const QString &current) {
        // A family is a name; a value of another type is not one.
        return holds(object, key) && object.at(key).is_string() ? fromStd(object.at(key).get<std::string>())
                                                                : current;
    };
    result.uiFontSize = size("uiFontSize", base.uiFontSize, kUiFontSize);
    result.terminalFontFamily = family("terminalFontFamily", base.terminalFontFamily);
    result.terminalFontSize = size("terminalFontSize", base.terminalFontSize, kTerminalFontSize);
    result.editorFontFamily = family("editorFontFamily", base.editorFontFamily);
    result.editorFontSize = size("editorFontSize", base.editorFontSize, kEditorFontSize);
    return result;
}

SettingsStore::SettingsStore(LocalStorage *storage, QObject *parent)
    : QObject(parent)
    , m_storage(storage)
{
    if (!m_storage)
        return;
    const QString key = QString::fromLatin1(kStorageKey);
    const auto stored = m_storage->getItem(key);
    if (!stored)
        return;
    const auto parsed = parseJson(*stored);
    if (!parsed) {
        qWarning().noquote() << "[settings] stored settings are not JSON; using the defaults";
        m_storage->removeItem(key);
        return;
    }
    // Valid JSON that is not an object, such as "[]", supplies no fields: the defaults apply and
    // the stored text stays.
    m_settings = merged(AppSettings {}, *parsed);
}

void SettingsStore::updateSettings(const Json &partial)
{
    const AppSettings next = merged(m_settings, partial);
    // A failed write is only logged; the new settings still apply for this run.
    if (m_storage && !m_storage->setItem(QString::fromLatin1(kStorageKey), dumpJson(next.toJson())))
        qWarning().noquote() << "[settings] could not store the settings";
    const bool changed = next != m_settings;
    m_settings = next;
    if (changed)
        emit settingsChanged(m_settings);
}

} // namespace corvane
