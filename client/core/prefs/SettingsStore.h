#pragma once

// Font families and sizes. Stored under "tolvern_app_settings" as a JSON object of
// exactly the five fields; sizes are always held within their bounds.

#include "client/core/json/Json.h"

#include <QObject>
#include <QString>

namespace corvane {

class LocalStorage;

struct AppSettings
{
    int uiFontSize = 13;
    QString terminalFontFamily = QStringLiteral("JetBrains Mono");
    int terminalFontSize = 13;
    QString editorFontFamily = QStringLiteral("JetBrains Mono");
    int editorFontSize = 13;

    bool operator==(const AppSettings &) const = default;
    // The stored form: the five fields, in this order.
    Json toJson() const;
};

struct SizeBounds
{
    int min;
    int max;
    int fallback;
};

class SettingsStore : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kStorageKey = "tolvern_app_settings";
    static constexpr SizeBounds kUiFontSize { 11, 18, 13 };
    static constexpr SizeBounds kTerminalFontSize { 10, 24, 13 };
    static constexpr SizeBounds kEditorFontSize { 10, 24, 13 };

    // Restores the stored settings laid over the defaults, sizes clamped. A stored text
    // that is not JSON is removed and the defaults are used.
    explicit SettingsStore(LocalStorage *storage, QObject *parent = nullptr);

    const AppSettings &settings() const { return m_settings; }
    int uiFontSize() const { return m_settings.uiFontSize; }
    QString terminalFontFamily() const { return m_settings.terminalFontFamily; }
    int terminalFontSize() const { return m_settings.terminalFontSize; }
    QString editorFontFamily() const { return m_settings.editorFontFamily; }
    int editorFontSize() const { return m_settings.editorFontSize; }

    // `partial` is a JSON object holding any of the five fields; a field that is absent
    // or null keeps its current value. Sizes are clamped; then all five fields are
    // stored and applied. Sizes may be numbers or numeric texts ("15").
    void updateSettings(const Json &partial);

    // A size as stored or given: a number or a numeric text, rounded to the nearest
    // integer (halves up) and brought into bounds; anything else gives the fallback.
    static int clampSize(const Json &value, SizeBounds bounds);
    // `base` with the fields of `object` laid over it; sizes clamped.
    static AppSettings merged(const AppSettings &base, const Json &object);

signals:
    void settingsChanged(const corvane::AppSettings &settings);

private:
    LocalStorage *m_storage;
    AppSettings m_settings;
};

} // namespace corvane
