/*
 * Copies the language and font settings from the two stores into a draft, compares a draft with
 * such a fresh copy, and writes a draft back.
 */
#include "SettingsDraft.h"

#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/SettingsStore.h"

namespace corvane::shell {

SettingsDraft SettingsDraft::fromStores(const LanguageStore &language, const SettingsStore &settings)
{
    // The values fill the struct by position, so their order must match its members; swapping two
    // sizes would still compile.
    return { language.language(), settings.uiFontSize(), settings.terminalFontFamily(),
        settings.terminalFontSize(), settings.editorFontSize() };
}

bool SettingsDraft::isDirty(const LanguageStore &language, const SettingsStore &settings) const
{
    return !(*this == fromStores(language, settings));
}

void SettingsDraft::save(LanguageStore &language, SettingsStore &settings) const
{
    if (this->language != language.language())
        language.setLanguage(this->language);
    settings.updateSettings(Json { { "uiFontSize", uiFontSize }, { "terminalFontFamily", toStd(font) },
        { "terminalFontSize", terminalFontSize }, { "editorFontFamily", toStd(font) },
        { "editorFontSize", editorFontSize } });
}

} // namespace corvane::shell
