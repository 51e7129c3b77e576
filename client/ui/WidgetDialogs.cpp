#include "WidgetDialogs.h"

#include "client/core/async/Awaiters.h"
#include "client/core/i18n/LanguageStore.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

WidgetDialogs::WidgetDialogs(const LanguageStore *language, std::function<QWidget *()> parent)
    : m_language(language)
    , m_parent(std::move(parent))
{
}

QWidget *WidgetDialogs::parentWidget() const
{
    if (m_parent)
        if (QWidget *widget = m_parent())
            return widget->window();
    return QApplication::activeWindow();
}

Task<std::optional<QString>> WidgetDialogs::prompt(PromptRequest request)
{
    QPointer<QDialog> dialog = new QDialog(parentWidget());
    dialog->setWindowTitle(request.title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumWidth(request.multiLine ? 560 : 420);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    auto *message = new QLabel(request.message, dialog);
    message->setWordWrap(true);
    layout->addWidget(message);

    QLineEdit *line = nullptr;
    QPlainTextEdit *text = nullptr;
    QWidget *field = nullptr;
    if (request.multiLine) {
        // Line breaks are the content here (a PEM key); Enter inserts one and
        // Ctrl+Enter accepts.
        text = new QPlainTextEdit(dialog);
        text->setPlainText(request.initialText);
        text->setPlaceholderText(request.placeholder);
        text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        text->setTabChangesFocus(true);
        text->setMinimumHeight(160);
        field = text;
    } else {
        line = new QLineEdit(dialog);
        line->setText(request.initialText);
        line->setPlaceholderText(request.placeholder);
        if (request.masked)
            line->setEchoMode(QLineEdit::Password);
        field = line;
    }
    field->setObjectName(QString::fromLatin1(kPromptFieldName));
    field->setAccessibleName(request.title.isEmpty() ? request.message : request.title);
    field->setAccessibleDescription(request.message);
    message->setBuddy(field);
    layout->addWidget(field);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    QPushButton *cancel = buttons->button(QDialogButtonBox::Cancel);
    ok->setText(
        request.acceptText.isEmpty() ? m_language->t(QStringLiteral("dialogOk")) : request.acceptText);
    cancel->setText(
        request.rejectText.isEmpty() ? m_language->t(QStringLiteral("cancel")) : request.rejectText);
    ok->setDefault(!request.multiLine);
    if (text)
        ok->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);

    field->setFocus();
    dialog->open();
    int result = QDialog::Rejected;
    try {
        result = std::get<0>(co_await nextSignal(dialog.data(), &QDialog::finished));
    } catch (const OwnerDestroyed &) {
        co_return std::nullopt; // the window went away with the dialog: no answer
    }
    std::optional<QString> answer;
    if (dialog && result == QDialog::Accepted)
        answer = text ? text->toPlainText() : line->text();
    if (dialog) {
        // Wipe the secret from the widget before it goes.
        if (line)
            line->clear();
        if (text)
            text->clear();
        dialog->deleteLater();
    }
    co_return answer;
}

Task<bool> WidgetDialogs::confirm(ConfirmRequest request)
{
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, request.title, request.message,
        QMessageBox::Yes | QMessageBox::No, parentWidget());
    box->setWindowModality(Qt::WindowModal);
    QAbstractButton *yes = box->button(QMessageBox::Yes);
    yes->setText(
        request.acceptText.isEmpty() ? m_language->t(QStringLiteral("dialogYes")) : request.acceptText);
    box->button(QMessageBox::No)
        ->setText(
            request.rejectText.isEmpty() ? m_language->t(QStringLiteral("dialogNo")) : request.rejectText);
    if (request.destructive)
        yes->setProperty("role", QStringLiteral("danger"));
    // A destructive question defaults to the safe answer.
    box->setDefaultButton(request.destructive ? QMessageBox::No : QMessageBox::Yes);
    box->setEscapeButton(QMessageBox::No);
    box->open();
    try {
        co_await nextSignal(static_cast<QDialog *>(box.data()), &QDialog::finished);
    } catch (const OwnerDestroyed &) {
        co_return false;
    }
    const bool accepted = box && box->clickedButton() == yes;
    if (box)
        box->deleteLater();
    co_return accepted;
}

Task<void> WidgetDialogs::alert(AlertRequest request)
{
    const QMessageBox::Icon icon = request.kind == AlertRequest::Kind::Error ? QMessageBox::Critical
        : request.kind == AlertRequest::Kind::Warning                        ? QMessageBox::Warning
                                                                             : QMessageBox::Information;
    QPointer<QMessageBox> box
        = new QMessageBox(icon, request.title, request.message, QMessageBox::Ok, parentWidget());
    box->setWindowModality(Qt::WindowModal);
    box->button(QMessageBox::Ok)->setText(m_language->t(QStringLiteral("dialogOk")));
    box->open();
    try {
        co_await nextSignal(static_cast<QDialog *>(box.data()), &QDialog::finished);
    } catch (const OwnerDestroyed &) {
        co_return;
    }
    if (box)
        box->deleteLater();
}

Task<int> WidgetDialogs::choose(ChoiceRequest request)
{
    QPointer<QMessageBox> box = new QMessageBox(
        QMessageBox::Question, request.title, request.message, QMessageBox::NoButton, parentWidget());
    box->setWindowModality(Qt::WindowModal);
    QList<QAbstractButton *> buttons;
    for (const QString &choice : request.choices)
        buttons.append(box->addButton(choice, QMessageBox::ActionRole));
    if (request.defaultChoice >= 0 && request.defaultChoice < buttons.size())
        box->setDefaultButton(qobject_cast<QPushButton *>(buttons[request.defaultChoice]));
    // Escape and closing the window answer nothing: no choice is taken for the user.
    auto *dismiss = box->addButton(QMessageBox::Cancel);
    dismiss->setText(m_language->t(QStringLiteral("cancel")));
    box->setEscapeButton(dismiss);
    box->open();
    try {
        co_await nextSignal(static_cast<QDialog *>(box.data()), &QDialog::finished);
    } catch (const OwnerDestroyed &) {
        co_return -1;
    }
    const int chosen = box ? int(buttons.indexOf(box->clickedButton())) : -1;
    if (box)
        box->deleteLater();
    co_return chosen;
}

} // namespace corvane
