/*
 * Builds the assistant's side panel: a header with a sudo hint above a scrolling list of
 * collapsible command categories. The constructor creates one section per catalog category, and
 * later updates only change those widgets, never rebuild them. Language and connection changes go
 * to rebuildTexts, while a theme change goes to restyle, which ends by calling rebuildTexts.
 * Clicking a category passes through toggleCategory to updateExpansion. Activating a row emits
 * insertRequested with the command after the sudo rule; the panel itself sends nothing to a
 * terminal.
 */
#include "CommandAssistantPanel.h"

#include "AssistantIcons.h"
#include "CommandRow.h"

#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/StyleSheet.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/assistant/CommandCatalog.h"
#include "client/sessions/sidebar/SidebarIcons.h"
#include "client/sessions/terminal/TerminalConnections.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvane::assistant {

// A category header: its icon, its title, how many commands it holds, and an arrow that
// points down while the category is expanded.
class CategoryButton : public QAbstractButton
{
public:
    CategoryButton(QString iconId, QWidget *parent)
        : QAbstractButton(parent)
        , m_iconId(std::move(iconId))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint the button when the pointer enters or leaves, which paintEvent needs
        // because it reads underMouse().
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // The title is also stored as the base class's text, which categoryTitles reads back;
    // paintEvent draws from m_title. The accessible name joins title and count, since a painted
    // count is invisible to a screen reader.
    void setTexts(const QString &title, const QString &count)
    {
        m_title = title;
        m_count = count;
        setText(title);
        setAccessibleName(title + QStringLiteral(", ") + count);
        updateGeometry();
        update();
    }
    void setExpanded(bool expanded)
    {
        m_expanded = expanded;
        setAccessibleDescription(expanded ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
        update();
    }
    // Hides QWidget::setPalette: the colours come from the theme's Palette, not from a QPalette,
    // and are used only by paintEvent.
    void setPalette(const Palette &palette)
    {
        m_palette = palette;
        update();
    }
    QString count() const { return m_count; }

    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        // Room for two text lines plus 18 pixels, and at least 48: a font height of 16 gives 50,
        // while 14 gives 46 and is raised to 48.
        return { 240, std::max(48, fm.height() * 2 + 18) };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the 1-pixel outline on whole pixels and keeps it from being
        // clipped at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath frame;
        frame.addRoundedRect(box, 8, 8);
        const bool hot = underMouse() || hasFocus();
        p.fillPath(frame, QColor(hot || m_expanded ? m_palette.bgTertiary : m_palette.bgSecondary));
        p.setPen(QPen(QColor(m_expanded || hasFocus() ? m_palette.accent : m_palette.border), 1));
        p.drawPath(frame);

        // The icon on a soft accent tile.
        const int tile = 30;
        // The tile is centred vertically. Taking 7 off each side below leaves a 16 by 16 area for
        // the icon, so one unit of its grid is one pixel.
        const QRectF tileRect(10, (height() - tile) / 2.0, tile, tile);
        QPainterPath tilePath;
        tilePath.addRoundedRect(tileRect, 7, 7);
        QColor soft(m_palette.accent);
        soft.setAlpha(40);
        p.fillPath(tilePath, soft);
        drawCategoryIcon(p, m_iconId, tileRect.adjusted(7, 7, -7, -7), QColor(m_palette.accent));

        // Title and count.
        const int textLeft = int(tileRect.right()) + 10;
        const int arrow = 16;
        // At a width of 240, the tile ends at 40 and the text starts at 50, which leaves 240 - 50
        // - 16 - 18 = 156 for the text. It ends at 206, 6 pixels before the arrow at 212.
        const int textWidth = width() - textLeft - arrow - 18;
        QFont titleFont = font();
        titleFont.setWeight(QFont::DemiBold);
        QFont small = font();
        // QFontInfo reports the real pixel size even when the font was set in points, where
        // QFont::pixelSize() would return -1. The count is one pixel smaller than the title but
        // not below 10.
        small.setPixelSize(std::max(10, QFontInfo(font()).pixelSize() - 1));
        const QFontMetrics tf(titleFont), sf(small);
        const int block = tf.height() + sf.height() + 2;
        // Title, 2-pixel gap and count are centred as one block, so y is the top of the title and
        // then moves down to the count.
        int y = (height() - block) / 2;
        p.setFont(titleFont);
        p.setPen(QColor(m_palette.text));
        p.drawText(QRect(textLeft, y, textWidth, tf.height()), Qt::AlignLeft | Qt::AlignVCenter,
            tf.elidedText(m_title, Qt::ElideRight, textWidth));
        y += tf.height() + 2;
        p.setFont(small);
        p.setPen(QColor(m_palette.textDim));
        p.drawText(QRect(textLeft, y, textWidth, sf.height()), Qt::AlignLeft | Qt::AlignVCenter, m_count);

        // The arrow turns down when expanded.
        const QRectF arrowRect(width() - arrow - 12, (height() - arrow) / 2.0, arrow, arrow);
        p.save();
        // Moves the origin to the arrow's centre and back so that it turns in place. The glyph
        // points down unrotated, and -90 degrees turns it to the right for a collapsed category.
        p.translate(arrowRect.center());
        p.rotate(m_expanded ? 0 : -90);
        p.translate(-arrowRect.center());
        sidebar::drawGlyph(p, sidebar::Glyph::ChevronDown, arrowRect, QColor(m_palette.textDim));
        p.restore();
    }

private:
    QString m_iconId;
    QString m_title;
    QString m_count;
    bool m_expanded = false;
    // A usable default, so a paint before the first setPalette call still has colours.
    Palette m_palette = ThemeStore::palette(QStringLiteral("dark"));
};

// The connections, language and theme pointers may each be null; the panel then falls back to no
// user name, untranslated text or the dark palette. All sections must exist before the restyle
// call at the end, because it walks them and fills in their texts.
CommandAssistantPanel::CommandAssistantPanel(terminal::TerminalConnections *connections,
    const LanguageStore *language, const ThemeStore *theme, QWidget *parent)
    : QWidget(parent)
    , m_connections(connections)
    , m_language(language)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("assistantPanel"));
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the panel's background and border rules would not show.
    setAttribute(Qt::WA_StyledBackground);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("assistantHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    auto *headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(14, 10, 14, 10);
    headerColumn->setSpacing(2);
    m_title = new QLabel(header);
    m_title->setObjectName(QStringLiteral("assistantTitle"));
    m_subtitle = new QLabel(header);
    m_subtitle->setProperty("role", QStringLiteral("dim"));
    m_sudoHint = new QLabel(header);
    m_sudoHint->setObjectName(QStringLiteral("assistantSudoHint"));
    headerColumn->addWidget(m_title);
    headerColumn->addWidget(m_subtitle);
    headerColumn->addSpacing(4);
    headerColumn->addWidget(m_sudoHint, 0, Qt::AlignLeft);
    root->addWidget(header);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("assistantBody"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(m_scroll);
    body->setObjectName(QStringLiteral("assistantBodyContent"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    for (const CommandCategory &category : commandCatalog()) {
        // The section is identified by the catalog's Chinese name, which stays the same when the
        // UI language changes, so the expanded category survives a switch. The button and the row
        // container belong to body through Qt's parent ownership; the section only points to them.
        Section section { category.name, new CategoryButton(category.iconId, body), new QWidget(body), {} };
        auto *rows = new QVBoxLayout(section.rows);
        rows->setContentsMargins(6, 0, 0, 4);
        rows->setSpacing(4);
        int position = 0;
        for (const CatalogCommand &command : category.commands) {
            auto *row = new CommandRow(++position, command.command, section.rows);
            rows->addWidget(row);
            // The command text is captured by value, but the user name is looked up on activation.
            // The prefix therefore follows the connection that is current at that moment, not the
            // one present when the row was built.
            connect(row, &CommandRow::activated, this,
                [this, text = command.command] { emit insertRequested(applySudoRule(text, username())); });
            connect(row, &CommandRow::copyRequested, this, [this, text = command.command] {
                if (QClipboard *clipboard = QGuiApplication::clipboard())
                    clipboard->setText(applySudoRule(text, username()));
            });
            section.commandRows.push_back(row);
        }
        connect(section.button, &QAbstractButton::clicked, this,
            [this, name = category.name] { toggleCategory(name); });
        column->addWidget(section.button);
        column->addWidget(section.rows);
        // Stored only after its rows are added, since push_back copies the section and rows added
        // later would be missing from the copy.
        m_sections.push_back(section);
    }
    // Takes up the spare height, so collapsed categories stay together at the top.
    column->addStretch(1);
    m_scroll->setWidget(body);
    root->addWidget(m_scroll, 1);

    // Either signal can mean a different user name, which decides the sudo hint and the badge on
    // each row.
    if (m_connections) {
        connect(m_connections, &terminal::TerminalConnections::currentConnectionChanged, this,
            &CommandAssistantPanel::rebuildTexts);
        connect(m_connections, &terminal::TerminalConnections::connectionChanged, this,
            &CommandAssistantPanel::rebuildTexts);
    }
    if (m_language)
        connect(m_language, &LanguageStore::languageChanged, this, &CommandAssistantPanel::rebuildTexts);
    if (m_theme)
        connect(m_theme, &ThemeStore::themeChanged, this, &CommandAssistantPanel::restyle);
    // restyle also fills in the texts through rebuildTexts, and updateExpansion then gives each
    // section its first open or closed state.
    restyle();
    updateExpansion();
}

// Without a language store the key itself is returned, so the labels still show something.
QString CommandAssistantPanel::t(const char *key) const
{
    return m_language ? m_language->t(QString::fromLatin1(key)) : QString::fromLatin1(key);
}

QSize CommandAssistantPanel::sizeHint() const
{
    return { 340, 600 };
}

// Empty when there is no current connection. That counts as a user other than root, so the hint is
// shown and commands get the prefix.
QString CommandAssistantPanel::username() const
{
    if (m_connections) {
        if (const auto id = m_connections->currentConnectionId())
            return m_connections->connectionUser(*id);
    }
    return {};
}

bool CommandAssistantPanel::sudoApplies() const
{
    return username() != QLatin1String("root");
}

void CommandAssistantPanel::toggleCategory(const QString &name)
{
    // At most one category is open. Clicking another replaces the name and so closes the first;
    // clicking the open one clears the name, which then matches no section.
    m_expanded = m_expanded == name ? QString() : name;
    updateExpansion();
}

// Applies m_expanded to every section, so the arrow and the visibility of the rows cannot
// disagree. Call it after each change to m_expanded.
void CommandAssistantPanel::updateExpansion()
{
    for (const Section &s : m_sections) {
        const bool open = s.name == m_expanded;
        s.button->setExpanded(open);
        s.rows->setVisible(open);
    }
}

// Refreshes everything that depends on the language or the user, and can be run any number of
// times. The user name is read once so that all rows are judged against the same user.
void CommandAssistantPanel::rebuildTexts()
{
    m_title->setText(t("commandAssistant"));
    m_subtitle->setText(t("commandAssistantSubtitle"));
    const QString user = username();
    m_sudoHint->setText(t("commandAssistantSudoHint"));
    m_sudoHint->setVisible(sudoApplies());
    std::size_t index = 0;
    for (const CommandCategory &category : commandCatalog()) {
        // Sections and rows are matched to the catalog by position, which holds because the
        // constructor created them from the same list in the same order.
        Section &s = m_sections[index++];
        // The "files" category holds 5 commands, so its translated text receives "5" as count.
        // Without a language store the button shows the Chinese name and the bare number.
        s.button->setTexts(m_language ? m_language->t(categoryTitleKey(category.id)) : category.name,
            m_language ? m_language->t(QStringLiteral("commandAssistantCommandCount"),
                { { QStringLiteral("count"), QString::number(category.commands.size()) } })
                       : QString::number(category.commands.size()));
        for (int i = 0; i < category.commands.size(); ++i) {
            CommandRow *row = s.commandRows[std::size_t(i)];
            row->setSudo(needsSudo(category.commands[i].command, user));
            row->setDescription(m_language ? commandDescription(category.commands[i], *m_language)
                                           : category.commands[i].description);
            row->setCopyTexts(t("commandAssistantCopy"));
        }
    }
}

void CommandAssistantPanel::restyle()
{
    const Palette &c = m_theme ? m_theme->colors() : ThemeStore::palette(QStringLiteral("dark"));
    // The multi-argument arg() fills all nine placeholders in one pass, in the order given: %1 is
    // bgPrimary and %9 is text. Inserting an argument in the middle shifts every number after it.
    setStyleSheet(QStringLiteral(R"(
#assistantPanel { background-color: %1; border-left: 1px solid %3; }
#assistantHeader { background-color: %2; border-bottom: 1px solid %3; }
#assistantTitle { font-weight: 600; }
#assistantBody, #assistantBodyContent { background-color: %1; }
#assistantSudoHint { color: %5; background-color: %6; border: 1px solid %7; border-radius: 9px; padding: 1px 8px; }
#commandRow { background-color: transparent; border: 1px solid transparent; border-radius: 6px; }
#commandRow:hover { background-color: %2; border-color: %3; }
#commandRow:focus { border-color: %4; }
#commandPosition { color: %8; background-color: %2; border: 1px solid %3; border-radius: 10px; }
#sudoBadge { color: %5; background-color: %6; border-radius: 4px; padding: 0 5px; }
#commandText { color: %9; }
)")
                      .arg(c.bgPrimary, c.bgSecondary, c.border, c.accent, c.yellow,
                          withAlpha(c.yellow, 0x26), withAlpha(c.yellow, 0x66), c.textDim, c.text));
    // The category buttons paint themselves and the rows take explicit colours, so both need the
    // new palette in addition to the style sheet.
    for (Section &s : m_sections) {
        s.button->setPalette(c);
        for (CommandRow *row : s.commandRows)
            row->setColors(QColor(c.textDim), QColor(c.green));
    }
    rebuildTexts();
}

// isHidden reports the label's own flag, so the answer is right even while the panel is not on
// screen, when isVisible would be false.
bool CommandAssistantPanel::sudoHintShown() const
{
    return !m_sudoHint->isHidden();
}

QStringList CommandAssistantPanel::categoryTitles() const
{
    QStringList titles;
    for (const Section &s : m_sections)
        titles << s.button->text();
    return titles;
}

QStringList CommandAssistantPanel::categoryCounts() const
{
    QStringList counts;
    for (const Section &s : m_sections)
        counts << s.button->count();
    return counts;
}

// Searches collapsed categories too and returns the first row whose whole command text is equal,
// or null when there is none. The row stays owned by the panel.
CommandRow *CommandAssistantPanel::row(const QString &command) const
{
    for (const Section &s : m_sections)
        for (CommandRow *r : s.commandRows)
            if (r->command() == command)
                return r;
    return nullptr;
}

// Returns the rows of the open category in display order, or an empty list when all are collapsed.
// Rows scrolled out of view are included, because only the container's hidden flag is checked.
std::vector<CommandRow *> CommandAssistantPanel::visibleRows() const
{
    std::vector<CommandRow *> rows;
    for (const Section &s : m_sections)
        if (!s.rows->isHidden())
            rows.insert(rows.end(), s.commandRows.begin(), s.commandRows.end());
    return rows;
}

} // namespace corvane::assistant
