#pragma once

// The dialog of the panes' context menu: a name for a new file, folder or a rename, or
// the confirmation of a delete. Submitting runs the operation (FileOperations::submit);
// the dialog stays open on failure and cannot be closed while it works.

#include "client/sessions/files/panes/FileOperations.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane {
class ThemeStore;
}

namespace corvane::files {

class FileOperationDialog : public QDialog
{
    Q_OBJECT
public:
    FileOperationDialog(
        FileOperations *operations, ThemeStore *theme, FileDialogState state, QWidget *parent = nullptr);

    const FileDialogState &state() const { return m_state; }
    QLineEdit *nameField() const { return m_name; } // null for delete
    QLabel *message() const { return m_message; }
    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }
    bool busy() const { return m_busy; }

    // Runs the operation, as the confirm button does.
    void submit();
    // Closes the dialog, unless it is working.
    void reject() override;

signals:
    // The operation succeeded (the dialog closes right after).
    void succeeded();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void setBusy(bool busy);

    FileOperations *m_operations;
    FileDialogState m_state;
    QLabel *m_message = nullptr;
    QLineEdit *m_name = nullptr;
    QPushButton *m_cancel;
    QPushButton *m_confirm;
    bool m_busy = false;
};

} // namespace corvane::files
