/*
 * Builds two texts from one input: the full one for the agent and a shorter one for the chat. The
 * sent text grows in a fixed order, from the typed text through quoted tags, extra context and the
 * image list, with the server line put in front last. The display text takes only the typed text
 * or its marker wording, plus tag previews. The usage estimate works from lengths alone and
 * composes nothing.
 */
#include "MessageComposition.h"

#include "ActionCards.h"

#include "client/agent/StepPresentation.h"

#include <QRegularExpression>

#include <cmath>

namespace corvane::agent {

namespace {

const QString kFullColon = QStringLiteral("：");

// The display of a marker message; none when the text is no marker (or an input one).
std::optional<QString> markerDisplay(const QString &sent, const AgentTexts &texts)
{
    const qsizetype confirm = sent.indexOf(QLatin1String(kConfirmMarker));
    if (confirm >= 0) {
        // Matching starts at the marker, so an earlier code block is ignored, and the lazy group
        // stops at the first closing fence. A missing or blank block falls through to the other
        // markers.
        static const QRegularExpression block(QStringLiteral("```bash\\n([\\s\\S]*?)\\n```"));
        const QRegularExpressionMatch match = block.match(sent, confirm);
        if (match.hasMatch() && !match.captured(1).trimmed().isEmpty())
            return texts.t(QStringLiteral("confirmedActionContinue")) + QStringLiteral("\n\n```bash\n")
                + match.captured(1).trimmed() + QStringLiteral("\n```");
    }
    if (sent.contains(QLatin1String(kManualDoneMarker)))
        return texts.t(QStringLiteral("manualActionCompleted"));
    if (sent.contains(QLatin1String(kCancelMarker)))
        return texts.t(QStringLiteral("actionCanceled"));
    return std::nullopt;
}

} // namespace

QString joinTagContents(const QList<AttachmentTag> &tags)
{
    QStringList parts;
    for (const AttachmentTag &tag : tags)
        parts << tag.fullContent;
    return parts.join(QStringLiteral("\n\n---\n\n"));
}

QString imageList(const QList<Json> &images)
{
    QStringList lines;
    for (int i = 0; i < images.size(); ++i) {
        const Json &image = images[i];
        // The three strings are filled in by one arg call, so a file name containing "%3" is not
        // mistaken for a placeholder. A missing size counts as 0.
        lines << QStringLiteral("> %1. %2 (%3, %4)")
                     .arg(i + 1)
                     .arg(stringField(image, "name"), stringField(image, "mimeType"),
                         attachmentSize(qint64(numberField(image, "size").value_or(0))));
    }
    return lines.join(QLatin1Char('\n'));
}

QString tagPreview(const QString &content)
{
    const QStringList lines = content.split(QLatin1Char('\n'));
    const QString preview = lines.mid(0, 3).join(QLatin1Char(' '));
    // Exactly 80 characters stay untouched; 81 become 80 plus the dots, 83 in all.
    return preview.size() > 80 ? preview.left(80) + QStringLiteral("...") : preview;
}

ComposedTexts composeMessageTexts(const ComposeInput &input, const AgentTexts &texts)
{
    ComposedTexts out;
    out.sentText = input.typed;
    if (out.sentText.isEmpty() && !input.images.isEmpty())
        out.sentText = texts.t(QStringLiteral("pastedImageDefaultPrompt"));
    out.displayText = markerDisplay(out.sentText, texts).value_or(out.sentText);

    if (!input.tags.isEmpty()) {
        QStringList quoted;
        // Every line gets the quote mark, blank ones and the separator included, so all contents
        // form one quote block. "a" and "b" become the lines a, blank, ---, blank, b, each after
        // "> ".
        for (const QString &line : joinTagContents(input.tags).split(QLatin1Char('\n')))
            quoted << QStringLiteral("> ") + line;
        // With tags, both texts are rebuilt from the typed text, so the default image prompt and
        // the marker wording appear only in messages without tags.
        const QString lead = input.typed.isEmpty() ? QString() : input.typed + QStringLiteral("\n\n");
        out.sentText = lead + QStringLiteral("**") + texts.t(QStringLiteral("referenceContextTitle"))
            + kFullColon + QStringLiteral("**\n") + quoted.join(QLatin1Char('\n'));
        QStringList parts;
        for (const AttachmentTag &tag : input.tags)
            parts << QStringLiteral("> **") + tag.label + QStringLiteral("**\n> ")
                    + tagPreview(tag.fullContent);
        out.displayText = lead + parts.join(QStringLiteral("\n>\n"));
    }
    if (!input.extraContext.isEmpty())
        out.sentText += input.extraContext;
    if (!input.images.isEmpty())
        out.sentText += QStringLiteral("\n\n**") + texts.t(QStringLiteral("imageAttachmentsTitle"))
            + kFullColon + QStringLiteral("**\n") + imageList(input.images);
    // Runs last because it prepends: the server line has to stand before everything gathered so
    // far.
    if (input.server)
        out.sentText = texts.t(QStringLiteral("currentServerPrefix")) + kFullColon + input.server->title
            + QStringLiteral(" (") + input.server->address + QStringLiteral(")\n\n") + out.sentText;
    return out;
}

int contextUsed(const QString &inputText, const QList<AttachmentTag> &tags)
{
    qsizetype used = inputText.size();
    for (const AttachmentTag &tag : tags)
        used += tag.fullContent.size();
    // 7 is the length of the separator in joinTagContents: two line breaks, three dashes, two line
    // breaks. An input of 50 with three tags of 100 gives 50 + 300 + 14 = 364.
    if (tags.size() > 1)
        used += 7 * (tags.size() - 1);
    return int(used);
}

int contextPercent(int used)
{
    // Rounded to the nearest percent and capped: 8000 gives 25, 200 gives 1 (from 0.625), 40000
    // gives 100 instead of 125.
    return std::min(100, int(std::lround(double(used) / kContextLimit * 100.0)));
}

} // namespace corvane::agent
