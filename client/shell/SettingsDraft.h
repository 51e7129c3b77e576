#pragma once

// The settings dialog's pending values: language, the three font sizes and the font.
// Changing a control changes only the draft; save() writes it to the stores.

#include <QString>

namespace corvane {
class LanguageStore;
class SettingsStore;
} // namespace corvane

namespace corvane::shell {

struct SettingsDraft
{
    QString language;
    int uiFontSize = 13;
    QString font; // for the terminal and the editor alike
    int terminalFontSize = 13;
    int editorFontSize = 13;

    bool operator==(const SettingsDraft &) const = default;

    static SettingsDraft fromStores(const LanguageStore &language, const SettingsStore &settings);
    // Differs from what the stores hold.
    bool isDirty(const LanguageStore &language, const SettingsStore &settings) const;
    // The language first (when it changed), then all five settings fields.
    void save(LanguageStore &language, SettingsStore &settings) const;
};

} // namespace corvane::shell
