#pragma once

// The connection editor's workflow, apart from its widgets: the form of one opening of
// the editor, and validate -> test -> save over the registry and the vault. A view binds
// its widgets to `form()`, starts `test()` and `save()`, and shows what the signals say;
// everything that outlives a click (the requests, the vault, the close delay) lives here.
//
// A save that leaves the profile on the service without a stored secret (the vault
// refused it and the create could not be undone) turns a new-connection draft into an
// edit of that profile, so that saving again updates it instead of creating a second one.

#include "ConnectionForm.h"

#include "client/core/async/Task.h"

#include <QObject>
#include <QString>

#include <optional>

namespace corvane {

class ConnectionStore;

class ConnectionDraft : public QObject
{
    Q_OBJECT
public:
    static constexpr int kCloseDelayMs = 850;

    struct Notice
    {
        QString text; // empty: none
        bool error = false;
    };

    explicit ConnectionDraft(ConnectionStore *store, QObject *parent = nullptr);

    // Starts afresh: on the connection with this id, or a new connection. Results of an
    // earlier opening that arrive later are dropped.
    void open(const std::optional<QString> &connectionId);

    ConnectionForm &form() { return m_form; }
    const ConnectionForm &form() const { return m_form; }
    const ConnectionForm::Errors &errors() const { return m_errors; }
    const Notice &notice() const { return m_notice; }
    bool testing() const { return m_testing; }
    bool submitting() const { return m_submitting; }
    bool busy() const { return m_testing || m_submitting; }
    ConnectionStore *store() const { return m_store; }

    // Each does nothing while a test or save runs. Validation errors stop them before
    // anything is sent (tabRequested names the tab of the first error).
    Task<void> test();
    Task<void> save();

    // Takes back the error under one field (the view filled it some other way).
    void dismissError(ConnectionForm::Field field);

    void setCloseDelay(int milliseconds) { m_closeDelayMs = milliseconds; }

signals:
    // Errors, notice, testing or submitting changed.
    void changed();
    // The draft now edits a stored profile (a create that left it without its secret).
    void editingChanged();
    void tabRequested(ConnectionForm::Tab tab);
    // The save went through; the typed secret is stored and was cleared from the form.
    void saved();
    // The close delay after a save has passed: the view closes.
    void finished();

private:
    bool validate();
    void setNotice(const QString &text, bool error);

    ConnectionStore *m_store;
    ConnectionForm m_form;
    ConnectionForm::Errors m_errors;
    Notice m_notice;
    bool m_testing = false;
    bool m_submitting = false;
    int m_closeDelayMs = kCloseDelayMs;
    int m_generation = 0;
};

} // namespace corvane
