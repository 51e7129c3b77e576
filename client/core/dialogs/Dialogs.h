#pragma once

// Modal questions a model may need to ask the user: a text prompt, a yes/no question and
// an alert. Models hold a Dialogs pointer and await the answer; the program passes the
// widget implementation (client/ui/WidgetDialogs.h), tests a scripted one
// (tests/support/ScriptedDialogs.h), so no store ever includes a widget.
//
// Each call is a task that ends when the user answers. While one is open the rest of
// the program keeps running (timers, replies), so callers must not assume the world
// stood still meanwhile.

#include "client/core/async/Task.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

struct PromptRequest
{
    QString title;
    QString message; // shown above the field
    QString initialText;
    QString placeholder;
    // Several lines (a private key, a certificate): the field keeps line breaks as typed
    // or pasted. A single-line field would silently join them and spoil the text.
    bool multiLine = false;
    // Hidden while typed (passwords). A multi-line field is never masked.
    bool masked = false;
    QString acceptText; // empty: the platform's "OK"
    QString rejectText; // empty: the platform's "Cancel"
};

struct ConfirmRequest
{
    QString title;
    QString message;
    QString acceptText; // empty: "Yes"
    QString rejectText; // empty: "No"
    bool destructive = false; // the accepting button is drawn as a dangerous action
};

struct AlertRequest
{
    enum class Kind { Information, Warning, Error };
    QString title;
    QString message;
    Kind kind = Kind::Information;
};

// A question with more answers than yes and no: one button per choice, in order.
struct ChoiceRequest
{
    QString title;
    QString message;
    QStringList choices;
    int defaultChoice = 0; // the button Enter presses
};

class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // The text entered, exactly as typed; nullopt when the user cancelled.
    virtual Task<std::optional<QString>> prompt(PromptRequest request) = 0;
    // True when the user accepted.
    virtual Task<bool> confirm(ConfirmRequest request) = 0;
    // Ends when the user has dismissed it.
    virtual Task<void> alert(AlertRequest request) = 0;
    // The index of the choice taken; -1 when the user dismissed the question (Escape,
    // closing it), which callers read as "do nothing".
    virtual Task<int> choose(ChoiceRequest request) = 0;
};

} // namespace corvane
