/*
 * Fills the chat panel's style sheet with the colors of one palette. The rules are a fixed text
 * with ${...} markers in place of colors; the function copies that text, swaps each marker for the
 * palette's value and returns the finished sheet. It keeps no state and touches no widget, so
 * after a theme change the caller has to build the sheet again and set it anew.
 */
#include "ChatStyle.h"

namespace corvane::agent {

QString chatStyleSheet(const Palette &p)
{
    // Rules find their widgets by object name, so a name set in a widget's constructor and the one
    // here must change together. Selectors such as [connected="true"] or [level="high"] read
    // dynamic properties; Qt does not reapply them when a property changes, so the widget must be
    // repolished after setProperty. Order counts between rules of equal weight: #actionCard first
    // shares the border of #toolCard, then its own later rule turns only the border color yellow.
    QString sheet = QStringLiteral(R"qss(
#rightSidebar { background-color: ${bgSecondary}; }
#chatStrip { background-color: ${bgSecondary}; border-bottom: 1px solid ${border}; }
#stripDot { color: ${textDim}; font-size: 10px; }
#stripDot[connected="true"] { color: ${green}; }
#stripText, #stripKicker { color: ${text}; }
#stripKicker { font-weight: 600; }
#chatEmpty, #messageList, #messageListContent { background-color: ${bgPrimary}; }
#emptyHeading { font-size: 18px; font-weight: 600; }
QPushButton#quickPrompt { text-align: left; padding: 8px 10px; background-color: ${bgSecondary}; }
#userBubble { background-color: ${accent}; border-radius: 10px; }
#userBubble QTextBrowser, #userBubble QLabel { color: ${onAccent}; }
#assistantBubble, #stepsCard { background-color: ${bgSecondary}; border: 1px solid ${border}; border-radius: 10px; }
#toolCard, #actionCard { background-color: ${bgTertiary}; border: 1px solid ${border}; border-radius: 8px; }
#actionCard { border-color: ${yellow}; }
#modelNotice { background-color: ${bgTertiary}; border: 1px solid ${yellow}; border-radius: 8px; margin: 0 12px 6px 12px; }
#toolTitle { font-weight: 600; }
#rule { background-color: ${border}; }
#errorBox { color: ${red}; background-color: ${bgTertiary}; border: 1px solid ${red}; border-radius: 6px; padding: 6px; }
#resultSummary { padding: 4px 0; }
QToolButton#earlierSteps { background-color: ${bgTertiary}; border: 1px dashed ${border}; border-radius: 6px; color: ${accent}; padding: 3px 10px; margin: 0 0 8px 0; font-size: 11px; }
QToolButton#earlierSteps:hover, QToolButton#earlierSteps:focus { border-style: solid; border-color: ${accent}; }
#runbookTag { color: ${accent}; border: 1px solid ${accent}; border-radius: 4px; padding: 0 4px; font-size: 10px; }
#agentIcon { color: ${accent}; }
#userIcon { color: ${textDim}; }
#messageTime { font-size: 11px; }
QTextBrowser#chatMarkdown { background: transparent; border: none; padding: 0; }
QPlainTextEdit#chatMono { background-color: ${bgPrimary}; border: 1px solid ${border}; border-radius: 6px; }
QToolButton#linkButton { background: transparent; border: none; color: ${accent}; padding: 0 2px; font-size: 11px; }
QToolButton#linkButton:hover { text-decoration: underline; }
#composer { background-color: ${bgSecondary}; border-top: 1px solid ${border}; }
QToolButton#chipButton { background-color: ${bgTertiary}; border-radius: 10px; padding: 2px 8px; font-size: 11px; }
QToolButton#chipButton::menu-indicator { image: none; width: 0; }
QToolButton#iconButton { background: transparent; border: none; padding: 2px 6px; font-size: 14px; }
QToolButton#iconButton:hover { color: ${accent}; }
QToolButton#iconButton:disabled { color: ${textDim}; }
QToolButton#iconButton::menu-indicator { image: none; width: 0; }
#usageChip { color: ${textDim}; background-color: ${bgTertiary}; border-radius: 10px; padding: 2px 8px; font-size: 11px; }
#usageChip[level="raised"] { color: ${yellow}; }
#usageChip[level="high"] { color: ${red}; }
#editorFrame { background-color: ${bgTertiary}; border: 1px solid ${border}; border-radius: 10px; }
QTextEdit#composerEdit { background: transparent; border: none; padding: 4px; }
QTextEdit#composerEdit[busy="true"] { color: ${textDim}; }
QPushButton#sendButton { padding: 4px 14px; border-radius: 8px; }
QPushButton#sendButton[role="danger"] { color: ${onAccent}; background-color: ${red}; border-color: ${red}; }
)qss");
    // Each marker used in the sheet needs a row here, since one without a row would stay in the
    // text as it is and reach Qt's parser. The closing brace is part of the name and keeps ${text}
    // from matching the start of ${textDim}, so the rows may stand in any order.
    const std::pair<const char *, QString> colors[] = {
        { "${bgPrimary}", p.bgPrimary },
        { "${bgSecondary}", p.bgSecondary },
        { "${bgTertiary}", p.bgTertiary },
        { "${border}", p.border },
        { "${text}", p.text },
        { "${textDim}", p.textDim },
        { "${accent}", p.accent },
        { "${onAccent}", p.onAccent },
        { "${green}", p.green },
        { "${red}", p.red },
        { "${yellow}", p.yellow },
    };
    // Every occurrence is replaced in one pass per row: with accent "#3366ff", the bubble's
    // "background-color: ${accent}" becomes "background-color: #3366ff". Values go in unchecked,
    // so they must be colors in a form style sheets can read.
    for (const auto &[name, value] : colors)
        sheet.replace(QLatin1String(name), value);
    return sheet;
}

} // namespace corvane::agent
