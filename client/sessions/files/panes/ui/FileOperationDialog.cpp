/*
 * Builds a modal dialog around one file operation and keeps it open until that operation succeeds
 * or the user cancels. The kind in the state decides between a name field and a delete message, so
 * one of the two pointers stays null. submit() sets the busy flag, waits for FileOperations and
 * clears the flag again; reject() and closeEvent() both consult it, which holds the dialog in
 * place meanwhile.
 */
#include "FileOperationDialog.h"

#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane::files {

FileOperationDialog::FileOperationDialog(
    FileOperations *operations, ThemeStore *theme, FileDialogState state, QWidget *parent)
    : QDialog(parent)
    , m_operations(operations)
    , m_state(std::move(state))
    , m_cancel(new QPushButton(this))
    , m_confirm(new QPushButton(this))
{
    LanguageStore *language = operations->language();
    auto t = [language](const char *key) { return language->t(QLatin1String(key)); };
    setObjectName(QStringLiteral("fileOperationDialog"));
    setWindowTitle(operations->title(m_state.kind));
    setModal(true);
    setMinimumWidth(380);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(12);
    auto *heading = new QLabel(windowTitle(), this);
    heading->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
    column->addWidget(heading);
    if (m_state.kind == FileDialogKind::Delete) {
        m_message = new QLabel(m_state.node ? operations->deleteMessage(*m_state.node) : QString(), this);
        m_message->setWordWrap(true);
        // The message is made from the entry, whose name could hold markup; plain text shows it
        // literally.
        m_message->setTextFormat(Qt::PlainText);
        column->addWidget(m_message);
    } else {
        m_name = new QLineEdit(this);
        m_name->setPlaceholderText(t("enterName"));
        m_name->setAccessibleName(t("enterName"));
        if (m_state.kind == FileDialogKind::Rename && m_state.node)
            m_name->setText(m_state.node->name);
        heading->setBuddy(m_name);
        column->addWidget(m_name);
        connect(m_name, &QLineEdit::returnPressed, this, &FileOperationDialog::submit);
        // Focused a moment after opening, once the window is up and accepts it.
        QTimer::singleShot(50, m_name, [field = m_name] {
            // The field is also the timer's context object, so the call is dropped if the field is
            // destroyed within the 50 ms.
            field->setFocus();
            field->selectAll();
        });
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);
    m_cancel->setText(t("cancel"));
    m_cancel->setAutoDefault(false);
    // In the name dialogs Return already reaches submit() through the field; a default button
    // would react to the same key press. The delete dialog has no field, so there the button takes
    // Return. Auto-default is switched off on both buttons because Qt turns it on inside a dialog.
    m_confirm->setDefault(m_state.kind == FileDialogKind::Delete);
    m_confirm->setAutoDefault(false);
    m_confirm->setText(t(m_state.kind == FileDialogKind::Delete ? "confirmDelete" : "confirmAction"));
    m_confirm->setAccessibleName(m_confirm->text());
    m_cancel->setAccessibleName(m_cancel->text());
    const Palette &c = theme->colors();
    const QString confirmColor = m_state.kind == FileDialogKind::Delete ? c.red : c.accent;
    m_confirm->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px;"
                       " padding: 6px 16px; font-weight: 600; }"
                       "QPushButton:disabled { opacity: 0.6; }")
            .arg(confirmColor, c.onAccent));
    connect(m_cancel, &QPushButton::clicked, this, &FileOperationDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &FileOperationDialog::submit);
}

void FileOperationDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_cancel->setEnabled(!busy);
    m_confirm->setEnabled(!busy);
    if (m_name)
        m_name->setReadOnly(busy);
    auto t = [this](const char *key) { return m_operations->language()->t(QLatin1String(key)); };
    m_confirm->setText(busy ? t("processing")
                            : t(m_state.kind == FileDialogKind::Delete ? "confirmDelete" : "confirmAction"));
}

void FileOperationDialog::submit()
{
    // The disabled button does not cover Return in the name field, which is merely read-only, nor
    // a direct call; this check does.
    if (m_busy)
        return;
    // The lambda captures nothing and takes what it needs as parameters, because a coroutine keeps
    // copies of its parameters while captures would die with the lambda object when this method
    // returns.
    auto run = [](QPointer<FileOperationDialog> self, FileOperations *operations, FileDialogState state,
                   QString name) -> Task<void> {
        self->setBusy(true);
        const bool done = co_await operations->submit(state, name);
        // The dialog may have been destroyed during the wait, for instance with its parent.
        if (!self)
            co_return;
        // Cleared before accept(), so that closeEvent() no longer turns a close away.
        self->setBusy(false);
        if (done) {
            emit self->succeeded();
            self->accept();
        } else if (self->m_name) {
            self->m_name->setFocus();
        }
    };
    run(this, m_operations, m_state, m_name ? m_name->text() : QString()).detach();
}

void FileOperationDialog::reject()
{
    if (!m_busy)
        QDialog::reject();
}

void FileOperationDialog::closeEvent(QCloseEvent *event)
{
    // The window's own close button arrives here and not at reject(), so the busy check is needed
    // in both.
    if (m_busy)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

} // namespace corvane::files
