#pragma once

// The command assistant's fixed catalog of shell commands, their descriptions in both
// languages, and the rule that puts "sudo " in front of the commands that usually need
// it for a user other than root.

#include <QHash>
#include <QString>
#include <QVector>

namespace corvane {
class LanguageStore;
}

namespace corvane::assistant {

struct CatalogCommand
{
    QString command;
    QString description; // Chinese
};

struct CommandCategory
{
    QString id;
    QString name; // the Chinese title; also what identifies the expanded category
    QString iconId;
    QVector<CatalogCommand> commands;
};

// In display order.
const QVector<CommandCategory> &commandCatalog();
// English descriptions by command text; a command without one shows its Chinese one.
const QHash<QString, QString> &englishDescriptions();

// The translation key of a category's title ("commandCategoryCommon" for an unknown id).
QString categoryTitleKey(const QString &id);
// The description in the UI language: English when the UI is English and the command
// has an English description, else Chinese.
QString commandDescription(const CatalogCommand &command, const LanguageStore &language);

// Whether the sudo rule adds the prefix for `username`: never for "root"; never for a
// command that starts with "sudo"; never when its first word is cd, pwd, ls, echo, cat,
// exit, clear or history.
bool needsSudo(const QString &command, const QString &username);
// The command as the row copies and types it.
QString applySudoRule(const QString &command, const QString &username);

} // namespace corvane::assistant
