#pragma once

// How a chat message is put together: the text the agent receives (server context,
// the reference context of the attachments, the image list, the deployment's extra
// context) and the shorter text the chat shows for it; and the context-usage estimate
// the composer shows while the user writes.

#include "client/agent/AgentTypes.h"
#include "client/core/json/Json.h"
#include "client/sessions/terminal/TerminalBindingStore.h"

#include <QList>
#include <QString>

#include <optional>

namespace corvane::agent {

struct ServerContext
{
    QString title; // connectionTitle
    QString address; // connectionAddress
};

struct ComposeInput
{
    QString typed; // trimmed plain text of the editor
    QList<Json> images; // image attachments
    QList<AttachmentTag> tags; // attachment tags, then the composer's chips
    QString extraContext; // from the deployment preparation; begins with a blank line
    std::optional<ServerContext> server;
};

struct ComposedTexts
{
    QString sentText;
    QString displayText;
};

ComposedTexts composeMessageTexts(const ComposeInput &input, const AgentTexts &texts);

// "> 1. name (image/png, 1.5 KB)" lines.
QString imageList(const QList<Json> &images);
// The first 3 lines joined by spaces, cut after 80 characters with "...".
QString tagPreview(const QString &content);
// Every content joined by a blank line, "---" and a blank line.
QString joinTagContents(const QList<AttachmentTag> &tags);

inline constexpr int kContextLimit = 32000;
// The characters a send would carry: input, the tags' contents and their separators.
int contextUsed(const QString &inputText, const QList<AttachmentTag> &tags);
int contextPercent(int used);

} // namespace corvane::agent
