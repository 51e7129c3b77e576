/*
 * Lays out the editor, the terminal slot and the divider by hand inside one content widget, below
 * the tab strip. The layout state and the workspace hold the facts; their change signals and a
 * resize of the content all lead to place(), which works out the geometry from scratch and changes
 * neither of them. The divider closes the loop: a drag or arrow key sets the split size in the
 * layout state, whose signal makes place() move the divider itself.
 */
#include "client/sessions/editor/FilesTabLayout.h"

#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/editor/FilesLayoutState.h"
#include "client/sessions/editor/FilesTabStrip.h"
#include "client/sessions/files/FileExplorerStore.h"
#include "client/shell/WorkspaceState.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane::editor {

FilesTabLayout::FilesTabLayout(files::FileExplorerStore *store, shell::WorkspaceState *workspace,
    LanguageStore *language, ThemeStore *theme, Dialogs *dialogs, LazyView::Factory editorFactory,
    QWidget *terminalSlot, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_workspace(workspace)
    , m_language(language)
    , m_theme(theme)
    , m_layout(new FilesLayoutState(this))
    , m_terminalSlot(terminalSlot)
{
    setObjectName(QStringLiteral("filesTab"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_strip = new FilesTabStrip(store, workspace, m_layout, language, theme, dialogs, this);
    column->addWidget(m_strip);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("filesContent"));
    // The content widget has no layout manager. Its size is set by the column, so its own resize
    // event is the moment to place its children again.
    m_content->installEventFilter(this);
    column->addWidget(m_content, 1);

    m_editor = new LazyView(std::move(editorFactory), m_content);
    if (m_terminalSlot) {
        m_terminalSlot->setParent(m_content);
        m_terminalSlot->hide();
    }
    m_divider = new SplitDivider(m_layout, m_content, m_content);
    m_divider->hide();

    connect(m_workspace, &shell::WorkspaceState::terminalChanged, this, &FilesTabLayout::place);
    connect(m_layout, &FilesLayoutState::layoutChanged, this, &FilesTabLayout::place);
    connect(m_layout, &FilesLayoutState::splitSizeChanged, this, &FilesTabLayout::place);
    connect(m_store, &files::FileExplorerStore::tabsChanged, this, &FilesTabLayout::place);
    connect(m_language, &LanguageStore::languageChanged, this, &FilesTabLayout::retranslate);
    connect(m_theme, &ThemeStore::themeChanged, this, &FilesTabLayout::restyle);
    // These calls use the editor host and the divider, so both must exist by now. place() comes
    // last to give the children their first geometry.
    retranslate();
    restyle();
    place();
}

FilesTabLayout::~FilesTabLayout() = default;

bool FilesTabLayout::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_content && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

// Starts from the case where the editor fills the area, then each layout overrides what differs.
// An empty divider rectangle at the end means there is no split.
void FilesTabLayout::place()
{
    const QRect area = m_content->rect();
    // Without an opened terminal, or once the slot is gone, a stored split is ignored and the
    // editor gets the whole area; the layout state keeps the split for later.
    const bool opened = m_workspace->terminalOpened() && m_terminalSlot;
    const auto layout = opened ? m_layout->layout() : FilesLayoutState::Layout::Tabs;
    bool showEditor = true;
    bool showTerminal = false;
    QRect editorRect = area;
    QRect terminalRect = area;
    QRect dividerRect;
    if (layout == FilesLayoutState::Layout::Tabs) {
        // The terminal in front covers the editor; a click on a file tab sends it back.
        showTerminal = opened && m_workspace->terminalInFront();
        showEditor = !showTerminal;
    } else if (layout == FilesLayoutState::Layout::SplitHorizontal) {
        // In an area 500 px high with a size of 300, the editor gets 0 to 195, the divider 196 to
        // 199 and the terminal 200 to 499. At 200 px high the size is cut to 196, which leaves the
        // editor no height but keeps the divider in reach; the stored size does not change.
        const int size = std::min(m_layout->splitSizeFor(layout), std::max(0, area.height() - kDivider));
        editorRect = QRect(0, 0, area.width(), area.height() - size - kDivider);
        // QRect::bottom() is the last row inside the rectangle, hence the + 1.
        dividerRect = QRect(0, editorRect.bottom() + 1, area.width(), kDivider);
        terminalRect = QRect(0, area.height() - size, area.width(), size);
        showTerminal = true;
    } else {
        const int size = std::min(m_layout->splitSizeFor(layout), std::max(0, area.width() - kDivider));
        editorRect = QRect(0, 0, area.width() - size - kDivider, area.height());
        dividerRect = QRect(editorRect.right() + 1, 0, kDivider, area.height());
        terminalRect = QRect(area.width() - size, 0, size, area.height());
        showTerminal = true;
    }
    m_editor->setGeometry(editorRect);
    m_editor->setVisible(showEditor);
    if (m_terminalSlot) {
        m_terminalSlot->setGeometry(terminalRect);
        m_terminalSlot->setVisible(showTerminal);
    }
    m_divider->setVisible(dividerRect.isValid());
    if (dividerRect.isValid()) {
        m_divider->setGeometry(dividerRect);
        // A divider wider than it is tall separates top from bottom, so it moves up and down.
        m_divider->setCursor(
            dividerRect.width() > dividerRect.height() ? Qt::SplitVCursor : Qt::SplitHCursor);
        m_divider->raise();
    }
}

void FilesTabLayout::retranslate()
{
    m_editor->setPlaceholderText(m_language->t(QStringLiteral("fileLoading")));
    m_divider->setAccessibleName(m_language->t(QStringLiteral("terminal")));
}

void FilesTabLayout::restyle()
{
    const Palette &c = m_theme->colors();
    m_divider->setColors(QColor(c.border), QColor(c.accent));
    m_content->setAutoFillBackground(true);
    QPalette pal = m_content->palette();
    pal.setColor(QPalette::Window, QColor(c.bgPrimary));
    m_content->setPalette(pal);
}

// --- SplitDivider ---

SplitDivider::SplitDivider(FilesLayoutState *layout, QWidget *area, QWidget *parent)
    : QWidget(parent)
    , m_layout(layout)
    , m_area(area)
{
    setObjectName(QStringLiteral("filesSplitDivider"));
    setFocusPolicy(Qt::StrongFocus);
}

bool SplitDivider::horizontal() const
{
    // Every other layout counts as vertical; in Tabs this does not show, as the divider is hidden.
    return m_layout->layout() == FilesLayoutState::Layout::SplitHorizontal;
}

void SplitDivider::dragTo(QPoint pos)
{
    // The area's height or width serves as its far edge because `pos` is relative to the area.
    // With a height of 500 and the pointer at 200 the terminal gets 300.
    if (horizontal())
        m_layout->setSplitSize(FilesLayoutState::horizontalSplitForDrag(m_area->height(), pos.y()));
    else
        m_layout->setSplitSize(FilesLayoutState::verticalSplitForDrag(m_area->width(), pos.x()));
}

void SplitDivider::setColors(const QColor &line, const QColor &active)
{
    m_line = line;
    m_active = active;
    update();
}

void SplitDivider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    update();
}

void SplitDivider::mouseMoveEvent(QMouseEvent *event)
{
    // Mapped to the area and not to the divider, which moves under the pointer during the drag and
    // would shift its own coordinates.
    if (m_dragging)
        dragTo(m_area->mapFromGlobal(event->globalPosition().toPoint()));
}

void SplitDivider::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = false;
    update();
}

void SplitDivider::keyPressEvent(QKeyEvent *event)
{
    // The terminal grows towards the editor: up (left) makes it bigger.
    const int step = 10;
    // Steps from the size for this layout, not the stored one. With 700 stored and 600 the
    // horizontal limit, Down gives 590 at once; from 700 it would give 690, held at 600, and
    // nothing would move.
    const int size = m_layout->splitSizeFor(m_layout->layout());
    if ((horizontal() && event->key() == Qt::Key_Up) || (!horizontal() && event->key() == Qt::Key_Left))
        m_layout->setSplitSize(size + step);
    else if ((horizontal() && event->key() == Qt::Key_Down)
        || (!horizontal() && event->key() == Qt::Key_Right))
        m_layout->setSplitSize(size - step);
    else
        QWidget::keyPressEvent(event);
}

void SplitDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Keyboard focus lights the divider like a drag does, to show that the arrow keys act on it.
    p.fillRect(rect(), (m_dragging || hasFocus()) ? m_active : m_line);
}

} // namespace corvane::editor
