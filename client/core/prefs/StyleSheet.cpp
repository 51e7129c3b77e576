/*
 * Turns a palette and an interface font size into one Qt style sheet by filling in a fixed
 * template. buildStyleSheet first replaces the colour placeholders, whose names come from
 * Palette::colorNames(), then the translucent selection colour made by withAlpha and the three
 * font sizes. No state is kept, so a change of palette or size needs a newly built sheet. A
 * placeholder that no replacement covers stays in the text as it is.
 */
#include "StyleSheet.h"

namespace corvane {

namespace {

// ${name} is a palette colour, ${selection} the accent at low alpha, ${uiFontSize},
// ${smallFontSize} and ${headingFontSize} are pixel sizes.
constexpr const char *kTemplate = R"qss(
QWidget {
    color: ${text};
    font-size: ${uiFontSize}px;
    selection-background-color: ${selection};
    selection-color: ${text};
}
QMainWindow, QDialog, #workspace, QStackedWidget, QScrollArea > QWidget > QWidget {
    background-color: ${bgPrimary};
}
QFrame#topBar, QFrame#statusLine, QWidget[role="panel"] {
    background-color: ${bgSecondary};
}
QFrame#topBar { border-bottom: 1px solid ${border}; }
QFrame#statusLine { border-top: 1px solid ${border}; }
QFrame#statusLine QLabel { color: ${textDim}; font-size: ${smallFontSize}px; }
QLabel#productName { font-weight: 600; }

QLabel[role="dim"] { color: ${textDim}; }
QLabel[role="heading"] { font-size: ${headingFontSize}px; font-weight: 600; }
QLabel[role="accent"] { color: ${accent}; }
QLabel[role="success"] { color: ${green}; }
QLabel[role="warning"] { color: ${yellow}; }
QLabel[role="danger"] { color: ${red}; }
QLabel { background: transparent; }

QToolTip {
    color: ${text};
    background-color: ${bgTertiary};
    border: 1px solid ${border};
    padding: 4px 6px;
}

QPushButton, QToolButton {
    color: ${text};
    background-color: ${bgTertiary};
    border: 1px solid ${border};
    border-radius: 6px;
    padding: 5px 12px;
}
QToolButton { padding: 4px 6px; }
QPushButton:hover, QToolButton:hover { border-color: ${accent}; }
QPushButton:pressed, QToolButton:pressed, QToolButton:checked { background-color: ${border}; }
QPushButton:disabled, QToolButton:disabled { color: ${textDim}; }
QPushButton[role="primary"], QPushButton:default {
    color: ${onAccent};
    background-color: ${accent};
    border-color: ${accent};
}
QPushButton[role="danger"] { color: ${red}; }

QLineEdit, QPlainTextEdit, QTextEdit, QTextBrowser, QSpinBox, QComboBox {
    color: ${text};
    background-color: ${bgTertiary};
    border: 1px solid ${border};
    border-radius: 6px;
    padding: 4px 6px;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus {
    border-color: ${accent};
}
QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled { color: ${textDim}; }
QComboBox QAbstractItemView {
    color: ${text};
    background-color: ${bgSecondary};
    border: 1px solid ${border};
    selection-background-color: ${selection};
}

QListView, QTreeView, QTableView {
    color: ${text};
    background-color: ${bgSecondary};
    border: none;
    outline: none;
    alternate-background-color: ${bgTertiary};
}
QListView::item:hover, QTreeView::item:hover { background-color: ${bgTertiary}; }
QListView::item:selected, QTreeView::item:selected, QTableView::item:selected {
    background-color: ${selection};
    color: ${text};
}
QHeaderView::section {
    color: ${textDim};
    background-color: ${bgSecondary};
    border: none;
    border-bottom: 1px solid ${border};
    padding: 4px 6px;
}

QTabBar::tab {
    color: ${textDim};
    background-color: ${bgSecondary};
    border: none;
    border-bottom: 2px solid transparent;
    padding: 6px 12px;
}
QTabBar::tab:selected { color: ${text}; border-bottom-color: ${accent}; }
QTabBar::tab:hover { color: ${text}; }
QTabWidget::pane { border: none; }

QMenu {
    color: ${text};
    background-color: ${bgSecondary};
    border: 1px solid ${border};
    padding: 4px;
}
QMenu::item { padding: 5px 18px; border-radius: 4px; }
QMenu::item:selected { background-color: ${selection}; }
QMenu::item:disabled { color: ${textDim}; }
QMenu::separator { height: 1px; background: ${border}; margin: 4px 6px; }

QCheckBox, QRadioButton { background: transparent; spacing: 6px; }
QSplitter::handle { background-color: ${border}; }
QSplitter::handle:horizontal { width: 1px; }
QSplitter::handle:vertical { height: 1px; }

QProgressBar {
    color: ${text};
    background-color: ${bgTertiary};
    border: none;
    border-radius: 3px;
    text-align: center;
}
QProgressBar::chunk { background-color: ${accent}; border-radius: 3px; }

QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }
QScrollBar::handle { background: ${border}; border-radius: 4px; min-height: 24px; min-width: 24px; }
QScrollBar::handle:hover { background: ${textDim}; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)qss";

} // namespace

// Splits the six hex digits into bytes and writes them in decimal. "#4f8cff" with alpha 80 gives
// 0x4f = 79, 0x8c = 140 and 0xff = 255, hence "rgba(79, 140, 255, 80)". Input in another form is
// returned unchanged, so the alpha is not applied to it.
QString withAlpha(const QString &hexColor, int alpha)
{
    // Seven characters are the # and six digits; short forms such as "#fff" and colour names fail
    // here.
    bool ok = hexColor.size() == 7 && hexColor.startsWith(QLatin1Char('#'));
    // toUInt clears ok when it meets a character that is not a hex digit, so "#12345g" is also
    // caught by the check below.
    const uint rgb = ok ? QStringView(hexColor).mid(1).toUInt(&ok, 16) : 0;
    if (!ok)
        return hexColor;
    // Red is the top byte, then green, then blue. An alpha outside 0..255 is brought to the
    // nearest end, so 300 becomes 255.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg((rgb >> 16) & 0xff)
        .arg((rgb >> 8) & 0xff)
        .arg(rgb & 0xff)
        .arg(qBound(0, alpha, 255));
}

QString buildStyleSheet(const Palette &palette, int uiFontSize)
{
    QString sheet = QString::fromUtf8(kTemplate);
    // The closing brace is part of the search text, so replacing ${text} leaves ${textDim} alone
    // and the order of the names does not matter. A new palette colour used in the template must
    // be listed in colorNames() to be filled in here.
    for (const QString &name : Palette::colorNames())
        sheet.replace(QStringLiteral("${%1}").arg(name), palette.color(name));
    // Not a palette name, so the loop above leaves it. 0x50 is 80 of 255, about 31% opacity, which
    // lets the background show through a selection.
    sheet.replace(QStringLiteral("${selection}"), withAlpha(palette.accent, 0x50));
    sheet.replace(QStringLiteral("${uiFontSize}"), QString::number(uiFontSize));
    // One pixel below the interface size but not under 10: 13 gives 12, while 11 and 10 both give
    // 10.
    sheet.replace(QStringLiteral("${smallFontSize}"), QString::number(qMax(10, uiFontSize - 1)));
    sheet.replace(QStringLiteral("${headingFontSize}"), QString::number(uiFontSize + 3));
    return sheet;
}

} // namespace corvane
