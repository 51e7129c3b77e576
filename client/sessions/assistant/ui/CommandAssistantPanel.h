#pragma once

// The command assistant beside the terminal: a header (with a badge when the prefix rule
// applies), one button per category of the catalog with at most one expanded, and the
// expanded category's commands. A command row asks its owner to type the command into
// the terminal (the sudo rule already applied); the copy button puts the same text on
// the clipboard.

#include <QPointer>
#include <QWidget>

#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace corvane {
class LanguageStore;
class ThemeStore;
namespace terminal {
class TerminalConnections;
}
} // namespace corvane

namespace corvane::assistant {

class CategoryButton;
class CommandRow;

class CommandAssistantPanel : public QWidget
{
    Q_OBJECT
public:
    CommandAssistantPanel(terminal::TerminalConnections *connections, const LanguageStore *language,
        const ThemeStore *theme, QWidget *parent = nullptr);

    QSize sizeHint() const override;

    // The expanded category's name, or empty.
    QString expandedCategory() const { return m_expanded; }
    // Expands `name` and collapses any other; the expanded one collapses.
    void toggleCategory(const QString &name);
    // The selected connection's user is someone other than root.
    bool sudoApplies() const;
    // The selected connection's SSH user name ("" without one).
    QString username() const;

    // For tests.
    bool sudoHintShown() const;
    QStringList categoryTitles() const;
    QStringList categoryCounts() const;
    CommandRow *row(const QString &command) const;
    std::vector<CommandRow *> visibleRows() const;

signals:
    // Type this into the selected connection's terminal (the prefix rule is applied).
    void insertRequested(const QString &text);

private:
    void rebuildTexts();
    void restyle();
    void updateExpansion();
    QString t(const char *key) const;

    QPointer<terminal::TerminalConnections> m_connections;
    const LanguageStore *m_language;
    const ThemeStore *m_theme;
    QString m_expanded;

    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_sudoHint;
    QScrollArea *m_scroll;
    struct Section
    {
        QString name;
        CategoryButton *button;
        QWidget *rows;
        std::vector<CommandRow *> commandRows;
    };
    std::vector<Section> m_sections;
};

} // namespace corvane::assistant
