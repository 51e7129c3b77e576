/*
 * Builds the shell's Qt style sheet by replacing text in one constant template.
 * buildShellStyleSheet copies the template, then fills its ${name} placeholders in three groups:
 * see-through colours, the palette's colours by name, and font sizes worked out from uiFontSize.
 * The result holds plain values with no tie to the palette, so a change of theme or font size
 * needs a new call and the new sheet applied. No state is kept between calls.
 */
#include "ShellStyle.h"

#include "client/core/prefs/StyleSheet.h"

namespace corvane::shell {

namespace {

// Rules find widgets by object name or by property such as tone, so renaming either in the widget
// code drops the style without an error. Qt does not re-evaluate a property rule by itself when
// the property changes; the widget has to be polished again. More ids outweigh fewer: the checked
// rule for chatToggle keeps its colours over the general topBar hover rule. The slider handle's
// margin of -5px centres it: 14px high on a 4px groove leaves (14 - 4) / 2 = 5 on each side.
constexpr const char *kTemplate = R"qss(
#shellRoot, #workspaceShell, #mainArea, #mainArea > QWidget { background-color: ${bgPrimary}; }

QFrame#topBar { background-color: ${bgSecondary}; border-bottom: 1px solid ${border}; }
QLabel#productLabel { font-size: ${productFontSize}px; font-weight: 600; }
#topBar QToolButton, #navRail QToolButton {
    background: transparent;
    border: 1px solid transparent;
    border-radius: 6px;
    padding: 4px;
    color: ${textDim};
}
#topBar QToolButton:hover, #navRail QToolButton:hover { background-color: ${bgTertiary}; color: ${text}; }
#topBar QToolButton:focus, #navRail QToolButton:focus { border-color: ${accent}; }
#topBar QToolButton#chatToggle, #topBar QToolButton#accountButton, #topBar QToolButton#aiCredits {
    padding: 4px 10px;
}
#topBar QToolButton#chatToggle:checked {
    background-color: ${accentSoft};
    color: ${accent};
    border-color: ${accentSoft};
}
#topBar QToolButton#aiCredits { border-color: ${border}; font-weight: 600; }
#topBar QToolButton#aiCredits[tone="dim"] { color: ${textDim}; }
#topBar QToolButton#aiCredits[tone="accent"] { color: ${accent}; }
#topBar QToolButton#aiCredits[tone="warning"] { color: ${yellow}; }
#topBar QToolButton#aiCredits[tone="danger"] { color: ${red}; }
#topBar QToolButton::menu-indicator { image: none; width: 0; }
QFrame#connectionChip {
    background-color: ${bgTertiary};
    border: 1px solid ${border};
    border-radius: 11px;
}
QLabel#chipDot[connected="true"] { color: ${green}; }
QLabel#chipDot[connected="false"] { color: ${textDim}; }

QFrame#navRail { background-color: ${bgSecondary}; border-right: 1px solid ${border}; }
QLabel#brandMark {
    background-color: ${accent};
    color: ${onAccent};
    border-radius: 8px;
    font-weight: 700;
    font-size: ${smallFontSize}px;
}
#navRail QToolButton[railTab="true"] { border-radius: 8px; }
#navRail QToolButton[railTab="true"]:checked {
    background-color: ${accentSoft};
    border-left: 3px solid ${accent};
    border-top-left-radius: 2px;
    border-bottom-left-radius: 2px;
}

QWidget#sidebarPlace, QWidget#chatPlace { background-color: ${bgSecondary}; }
QWidget[divider="true"] { background-color: ${border}; }
QWidget[divider="true"][active="true"], QWidget[divider="true"]:focus { background-color: ${accent}; }
QLabel[placeholder="true"] { color: ${textDim}; font-size: ${smallFontSize}px; }

QLabel#emptyIcon { background-color: ${bgSecondary}; border: 1px solid ${border}; border-radius: 18px; }
QLabel#emptyTitle { font-size: ${titleFontSize}px; font-weight: 600; }
QLabel#emptyHint { color: ${textDim}; }

QWidget#signInLayer { background-color: ${scrim}; }
QFrame#signInCard {
    background-color: ${bgSecondary};
    border: 1px solid ${border};
    border-radius: 14px;
}
QFrame#signInAside { background-color: ${bgPrimary}; border-radius: 10px; }
QLabel#signInTitle { font-size: ${titleFontSize}px; font-weight: 700; }
QLabel#signInSubtitle, QLabel#signInHint { color: ${textDim}; }
QLabel#securityHeading { font-weight: 600; }
QLabel#securityPoint { color: ${textDim}; }
QLabel#signInError { color: ${red}; }
QPushButton#signInButton { padding: 9px 16px; font-weight: 600; }

QWidget#settingsLayer { background-color: ${scrim}; }
QFrame#settingsDialog {
    background-color: ${bgPrimary};
    border: 1px solid ${border};
    border-radius: 12px;
}
QFrame#settingsTitleBar, QFrame#settingsFooter { background-color: ${bgSecondary}; }
QFrame#settingsTitleBar { border-bottom: 1px solid ${border}; border-top-left-radius: 12px; border-top-right-radius: 12px; }
QFrame#settingsFooter { border-top: 1px solid ${border}; border-bottom-left-radius: 12px; border-bottom-right-radius: 12px; }
QLabel#settingsTitle { font-weight: 600; }
QListWidget#sectionList {
    background-color: ${bgSecondary};
    border-right: 1px solid ${border};
    padding: 8px 6px;
}
QListWidget#sectionList::item { padding: 7px 8px; border-radius: 6px; color: ${textDim}; }
QListWidget#sectionList::item:selected { background-color: ${accentSoft}; color: ${accent}; }
QListWidget#sectionList::item:hover:!selected { background-color: ${bgTertiary}; color: ${text}; }
QScrollArea#sectionScroll { border: none; background: transparent; }
QFrame[box="true"] { background-color: ${bgSecondary}; border: 1px solid ${border}; border-radius: 8px; }
QLabel[role="value"] { color: ${textDim}; min-width: 44px; }
QLabel#vaultMessage[tone="success"] { color: ${green}; }
QLabel#vaultMessage[tone="dim"] { color: ${textDim}; }
QLabel#modelMessage[tone="success"] { color: ${green}; }
QLabel#modelMessage[tone="dim"] { color: ${textDim}; }
QLabel#modelMessage[tone="danger"] { color: ${red}; }
QLabel#auditBadge { border-radius: 4px; padding: 1px 6px; font-size: ${smallFontSize}px; font-weight: 600; }
QLabel#auditBadge[tone="success"] { color: ${green}; background-color: ${greenSoft}; }
QLabel#auditBadge[tone="danger"] { color: ${red}; background-color: ${redSoft}; }
QLabel#auditBadge[tone="accent"] { color: ${accent}; background-color: ${accentSoft}; }
QLabel#auditMeta, QLabel#auditTime { color: ${textDim}; font-size: ${smallFontSize}px; }
QLabel#auditDetail { font-size: ${smallFontSize}px; }
QLabel#copyright { color: ${textDim}; font-size: ${smallFontSize}px; }
QPushButton[link="true"] { background: transparent; border: none; color: ${accent}; padding: 2px 0; text-align: right; }
QPushButton[link="true"]:hover { text-decoration: underline; }
QPushButton[link="true"]:focus { text-decoration: underline; }
QSlider::groove:horizontal { height: 4px; background: ${border}; border-radius: 2px; }
QSlider::sub-page:horizontal { background: ${accent}; border-radius: 2px; }
QSlider::handle:horizontal {
    background: ${text};
    width: 14px;
    height: 14px;
    margin: -5px 0;
    border-radius: 7px;
}
QSlider::handle:horizontal:focus { background: ${accent}; }
QWidget#sizeGrip { background: transparent; }
QPushButton[role="primary"]:disabled {
    background-color: ${bgTertiary};
    border-color: ${border};
    color: ${textDim};
}
)qss";

} // namespace

QString buildShellStyleSheet(const Palette &palette, int uiFontSize)
{
    // Each call starts from a fresh copy, so the placeholders are there to fill again next time.
    QString sheet = QString::fromUtf8(kTemplate);
    // The alpha 0x2e is 46, about 18 percent of 255, which leaves a tint for selected rows and
    // badges. The order of the replacements does not matter: the closing brace is part of the
    // search text, so ${accent} is not found inside ${accentSoft}.
    sheet.replace(QStringLiteral("${accentSoft}"), withAlpha(palette.accent, 0x2e));
    sheet.replace(QStringLiteral("${greenSoft}"), withAlpha(palette.green, 0x2e));
    sheet.replace(QStringLiteral("${redSoft}"), withAlpha(palette.red, 0x2e));
    // Black at alpha 110 of 255, about 43 percent, whatever the palette; it backs the sign-in and
    // settings layers.
    sheet.replace(QStringLiteral("${scrim}"), QStringLiteral("rgba(0, 0, 0, 110)"));
    // A colour used in the template must be listed in colorNames with the same spelling, case
    // included; otherwise its placeholder stays in the sheet as plain text. A listed name that the
    // template does not use changes nothing.
    for (const QString &name : Palette::colorNames())
        sheet.replace(QStringLiteral("${%1}").arg(name), palette.color(name));
    // This size and the next stop at 10 px: uiFontSize 13 gives 14 and 12, while 9 gives 10 for
    // both, since 9 - 1 = 8 is raised to 10.
    sheet.replace(QStringLiteral("${productFontSize}"), QString::number(qMax(10, uiFontSize + 1)));
    sheet.replace(QStringLiteral("${smallFontSize}"), QString::number(qMax(10, uiFontSize - 1)));
    // No floor here: titles are 5 px above the given size, so 13 gives 18 and 8 gives 13.
    sheet.replace(QStringLiteral("${titleFontSize}"), QString::number(uiFontSize + 5));
    return sheet;
}

} // namespace corvane::shell
