#pragma once

// The Dialogs of the running program: window-modal Qt dialogs over the main window.
// They are opened with open(), not exec(): the coroutine that asked waits for the
// answer while the event loop keeps running (no nested loop).

#include "client/core/dialogs/Dialogs.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace corvane {

class LanguageStore;

class WidgetDialogs : public Dialogs
{
public:
    // `parent` names the window the dialogs belong to; it may change over the run (the
    // root view is built after the stores), so it is asked each time.
    explicit WidgetDialogs(const LanguageStore *language, std::function<QWidget *()> parent = {});

    Task<std::optional<QString>> prompt(PromptRequest request) override;
    Task<bool> confirm(ConfirmRequest request) override;
    Task<void> alert(AlertRequest request) override;
    Task<int> choose(ChoiceRequest request) override;

    // Object name of the prompt's field, for tests and assistive technology scripts.
    static constexpr const char *kPromptFieldName = "promptField";

private:
    QWidget *parentWidget() const;

    const LanguageStore *m_language;
    std::function<QWidget *()> m_parent;
};

} // namespace corvane
