/*
 * Presents the controller's local folders as tabs over a single tree, and turns clicks, keys, menu
 * choices and drops into calls on the controller. State comes back by signal: a change of the
 * folders or of the active one leads to refreshFolders(), which rebuilds the tabs and then has
 * refreshTree() refill the tree. The rows are painted by a delegate whose upload button is just a
 * drawn rectangle, so the event filter repeats the same geometry to tell whether a click hit it.
 * The widget itself remembers the expanded paths, which survive a refill, and the measured width
 * of the open button, which a change of language or theme resets.
 */
#include "TransferWorkspace.h"

#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/files/FileTypes.h"
#include "client/sessions/files/panes/ui/FileIcons.h"
#include "client/sessions/files/panes/ui/TransferProgressPanel.h"
#include "client/sessions/transfer/LocalTreeModel.h"

#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane::transfer {

namespace {
// Fixed for files and folders alike, which the tree's uniform row heights rely on.
constexpr int kRowHeight = 30;

// Shared by painting and hit testing, so the drawn button and the clickable area cannot drift
// apart. With a row whose right() is 299, top 60 and height 30, a width of 100 gives x 191 to 290
// and y 64 to 85.
QRect uploadButtonRect(const QRect &row, int width)
{
    return QRect(row.right() - width - 8, row.top() + 4, width, row.height() - 8);
}

// A local row: icon, name, the size of a file, and on hover the upload button.
class LocalRowDelegate : public QStyledItemDelegate
{
public:
    LocalRowDelegate(const ThemeStore *theme, const LanguageStore *language, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_theme(theme)
        , m_language(language)
    {
    }
    // Stores the row without repainting; the caller has to update the viewport.
    void setHovered(const QModelIndex &index) { m_hovered = index; }
    // Dims the hover button and nothing more: a click on it still uploads while a transfer runs.
    void setBusy(bool busy) { m_busy = busy; }
    // Text width plus 10 pixels on either side, so a 90 pixel label gives 110. It is measured anew
    // on each call, so a language change needs no reset here. Painting and hit testing must pass
    // the same font, or the two rectangles differ.
    int buttonWidth(const QFont &font) const
    {
        return QFontMetrics(font).horizontalAdvance(m_language->t(QStringLiteral("uploadToLeftDirectory")))
            + 20;
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return QSize(option.rect.width(), kRowHeight);
    }
    // Draws the row without the base class. It works inwards from the right: the button or the
    // size takes its space first, and the name is elided into what is left.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const Palette &c = m_theme->colors();
        const QRect row = option.rect;
        const bool directory = index.data(LocalTreeModel::DirectoryRole).toBool();
        const bool hovered = index == m_hovered;
        const bool selected = option.state & QStyle::State_Selected;
        // The view uses one painter for many rows, so pen, brush, font and render hint are put
        // back by the restore() at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Selection wins over hover: a selected row keeps its translucent accent even under the
        // pointer.
        if (hovered || selected) {
            QColor fill(selected ? c.accent : c.bgTertiary);
            if (selected)
                fill.setAlphaF(0.16);
            p->setPen(Qt::NoPen);
            p->setBrush(fill);
            p->drawRoundedRect(QRectF(row).adjusted(0, 1, -4, -1), 5, 5);
        }
        // Centred in the row: at a height of 30 the 16 pixel icon starts 7 pixels below the top.
        const QRectF icon(row.left() + 4, row.top() + (row.height() - 16) / 2.0, 16, 16);
        files::drawFileGlyph(*p, directory ? files::FileGlyph::Folder : files::FileGlyph::File, icon,
            QColor(directory ? c.yellow : c.textDim));
        // Right limit of the name; the button or the size below moves it to the left.
        int right = row.right() - 10;
        // The button takes the place of the size, so a hovered file does not show its size.
        if (hovered) {
            const QRect button = uploadButtonRect(row, buttonWidth(option.font));
            QColor fill(c.accent);
            fill.setAlphaF(m_busy ? 0.06 : 0.16);
            p->setPen(Qt::NoPen);
            p->setBrush(fill);
            p->drawRoundedRect(QRectF(button), 5, 5);
            p->setPen(QColor(m_busy ? c.textDim : c.accent));
            p->setFont(option.font);
            p->drawText(button, Qt::AlignCenter, m_language->t(QStringLiteral("uploadToLeftDirectory")));
            right = button.left() - 8;
        } else if (!directory) {
            const QString size = files::formatFileSize(index.data(LocalTreeModel::SizeRole).toLongLong());
            p->setPen(QColor(c.textDim));
            const int width = option.fontMetrics.horizontalAdvance(size);
            p->drawText(QRect(right - width, row.top(), width, row.height()),
                Qt::AlignVCenter | Qt::AlignRight, size);
            right -= width + 12;
        }
        p->setPen(QColor(c.text));
        p->setFont(option.font);
        // In a narrow or deeply indented row the limit can lie left of the text's start. With the
        // icon ending at 36 and the limit at 30 the width would be -14; the clamp makes it 0.
        const QRect text(
            int(icon.right()) + 8, row.top(), std::max(0, right - int(icon.right()) - 8), row.height());
        // Eliding in the middle keeps the end of the name, and with it the extension, in view.
        p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
            option.fontMetrics.elidedText(index.data().toString(), Qt::ElideMiddle, text.width()));
        p->restore();
    }

private:
    const ThemeStore *m_theme;
    const LanguageStore *m_language;
    // Persistent, because the model's content is replaced while a row may be hovered: Qt
    // invalidates this index when its row goes, where a plain one would be left dangling.
    QPersistentModelIndex m_hovered;
    bool m_busy = false;
};
} // namespace

// Builds the widgets, wires the signals, then fills everything once. The empty page, its labels
// and the tree start without a parent; the layout and the stack adopt them below. The controller,
// language and theme are used right away and kept as plain pointers, so they must not be null and
// must outlive the workspace's use of them.
TransferWorkspace::TransferWorkspace(
    TransferController *controller, LanguageStore *language, ThemeStore *theme, QWidget *parent)
    : QFrame(parent)
    , m_controller(controller)
    , m_language(language)
    , m_theme(theme)
    , m_title(new QLabel(this))
    , m_open(new QPushButton(this))
    , m_tabs(new QTabBar(this))
    , m_stack(new QStackedWidget(this))
    , m_empty(new QWidget)
    , m_emptyTitle(new QLabel)
    , m_emptyHint(new QLabel)
    , m_tree(new QTreeView)
    , m_model(new LocalTreeModel(this))
    , m_progressPanel(new files::TransferProgressPanel(controller->progress(), language, theme, this))
    , m_overlay(new QLabel(this))
{
    setObjectName(QStringLiteral("transferWorkspace"));
    setAcceptDrops(true);
    // The parameter hides the constructor's parent: the dialog belongs to the widget openFolder()
    // passes, which is the workspace.
    m_picker = [](QWidget *parent) { return QFileDialog::getExistingDirectory(parent); };

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("transferHeader"));
    auto *headerRow = new QHBoxLayout(header);
    // Kept for fitHeader(), which needs the row's margins and spacing to work out the free width.
    m_headerRow = headerRow;
    headerRow->setContentsMargins(16, 10, 16, 10);
    headerRow->addWidget(m_title, 1);
    headerRow->addWidget(m_open);
    column->addWidget(header);
    m_title->setObjectName(QStringLiteral("transferTitle"));
    // The label gives way to the button when the main area is narrow (the smallest
    // window with the sidebar and the chat open leaves it little room): it is elided
    // by fitHeader() and must not hold the header at its full width.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_open->setCursor(Qt::PointingHandCursor);

    m_tabs->setTabsClosable(true);
    m_tabs->setExpanding(false);
    m_tabs->setDocumentMode(true);
    m_tabs->setElideMode(Qt::ElideMiddle);
    m_tabs->setObjectName(QStringLiteral("folderTabs"));
    column->addWidget(m_tabs);

    auto *emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->addStretch();
    // No member holds this label; restyle() finds it by its object name to set the pixmap.
    auto *emptyIcon = new QLabel;
    // The same tile as the servers' empty state (the shell's style draws it).
    emptyIcon->setObjectName(QStringLiteral("emptyIcon"));
    emptyIcon->setFixedSize(72, 72);
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    emptyColumn->addWidget(m_emptyTitle);
    emptyColumn->addWidget(m_emptyHint);
    emptyColumn->addStretch();
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    m_emptyTitle->setWordWrap(true);
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setWordWrap(true);
    m_stack->addWidget(m_empty);

    // A view does not own its delegate, so the tree is made its parent. The event filter casts the
    // tree's delegate to this type without a check, so another delegate type must not be set here.
    auto *delegate = new LocalRowDelegate(theme, language, m_tree);
    m_tree->setItemDelegate(delegate);
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    m_tree->setUniformRowHeights(true);
    m_tree->setIndentation(16);
    m_tree->setDragEnabled(true);
    m_tree->setDragDropMode(QAbstractItemView::DragOnly);
    // The tree is a drag source only. Drops over it are left to the workspace, whose handlers
    // cover the whole area.
    m_tree->setAcceptDrops(false);
    // Without tracking, moves arrive only while a button is held and the hover button would not
    // follow the pointer.
    m_tree->setMouseTracking(true);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setObjectName(QStringLiteral("localTree"));
    // Two filters, because the mouse events go to the viewport and the key presses to the tree
    // itself.
    m_tree->viewport()->installEventFilter(this);
    m_tree->installEventFilter(this);
    m_stack->addWidget(m_tree);
    column->addWidget(m_stack, 1);
    column->addWidget(m_progressPanel);

    m_overlay->setObjectName(QStringLiteral("dropOverlay"));
    m_overlay->setAlignment(Qt::AlignCenter);
    m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_overlay->hide();

    connect(m_open, &QPushButton::clicked, this, &TransferWorkspace::openFolder);
    // The index is -1 when the press hits no tab. A click on the tab that is already current is
    // reported here but not by currentChanged.
    connect(m_tabs, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0)
            m_controller->setActiveFolder(m_tabs->tabData(index).toString());
    });
    // Covers changes made without a click, such as by keyboard. The index is -1 once the bar is
    // empty.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0)
            m_controller->setActiveFolder(m_tabs->tabData(index).toString());
    });
    // The bar does not remove the tab by itself; it disappears when foldersChanged leads to
    // refreshFolders().
    connect(m_tabs, &QTabBar::tabCloseRequested, this,
        [this](int index) { m_controller->closeFolder(m_tabs->tabData(index).toString()); });
    // Paths are remembered rather than indexes, which do not outlive a refill of the model. The
    // check also matters when refreshTree() expands nodes itself, as that emits this signal too.
    connect(m_tree, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        const QString path = index.data(LocalTreeModel::PathRole).toString();
        if (!m_expanded.contains(path))
            m_expanded.append(path);
    });
    // Drops the node's own path and leaves those below it: after /a is collapsed, /a/b stays
    // listed and is open again when /a is reopened.
    connect(m_tree, &QTreeView::collapsed, this, [this](const QModelIndex &index) {
        m_expanded.removeAll(index.data(LocalTreeModel::PathRole).toString());
    });
    connect(m_tree, &QTreeView::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = m_tree->indexAt(pos);
        if (!index.isValid())
            return;
        QMenu menu(this);
        // Never greyed out while a transfer runs: the upload waits its turn in the queue.
        QAction *upload = menu.addAction(m_language->t(QStringLiteral("uploadToLeftDirectory")));
        // The position is in viewport coordinates, hence the mapping. A dismissed menu returns
        // null, which does not match the action.
        if (menu.exec(m_tree->viewport()->mapToGlobal(pos)) == upload)
            uploadIndex(index);
    });
    connect(controller, &TransferController::foldersChanged, this, &TransferWorkspace::refreshFolders);
    connect(controller, &TransferController::activeFolderChanged, this, &TransferWorkspace::refreshFolders);
    // Opening is held back while busy; the repaint shows the row's button in its dimmed or normal
    // colours.
    connect(controller, &TransferController::busyChanged, this, [this, delegate](bool busy) {
        m_open->setEnabled(!busy);
        delegate->setBusy(busy);
        m_tree->viewport()->update();
    });
    // The panel's texts depend on the direction, so it is read again whenever the record changes.
    connect(controller->progress(), &files::TransferProgress::changed, this,
        [this] { m_progressPanel->setDownloading(m_controller->downloading()); });
    connect(m_progressPanel, &files::TransferProgressPanel::cancelRequested, controller,
        &TransferController::cancel);
    // Both shortcuts act only while the focus is inside the workspace, so Escape elsewhere in the
    // window does not cancel a transfer.
    auto *openKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
    openKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(openKey, &QShortcut::activated, this, &TransferWorkspace::openFolder);
    auto *cancelKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    cancelKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(cancelKey, &QShortcut::activated, controller, &TransferController::cancel);
    connect(language, &LanguageStore::languageChanged, this, &TransferWorkspace::retranslate);
    connect(theme, &ThemeStore::themeChanged, this, &TransferWorkspace::restyle);
    setTabOrder(m_open, m_tabs);
    setTabOrder(m_tabs, m_tree);
    // The signals report later changes only, so the first texts, colours and folders are set by
    // hand, after the widgets and the header row exist.
    retranslate();
    restyle();
    refreshFolders();
}

void TransferWorkspace::openFolder()
{
    // The disabled button does not stop Ctrl+O, which calls this method directly, so the check is
    // repeated here.
    if (m_controller->busy())
        return;
    const QString folder = m_picker(this);
    if (!folder.isEmpty())
        m_controller->openFolder(folder).detach();
}

// Rebuilds the tabs from scratch for either controller signal, taking the active folder from the
// controller and not from the bar.
void TransferWorkspace::refreshFolders()
{
    {
        // Removing tabs and adding the first one change the current tab. Unblocked, currentChanged
        // would call setActiveFolder() in the middle of the rebuild, for the first tab even before
        // its id is stored.
        QSignalBlocker block(m_tabs);
        while (m_tabs->count() > 0)
            m_tabs->removeTab(0);
        for (const LocalFolder &folder : m_controller->folders()) {
            const int index = m_tabs->addTab(folder.name);
            m_tabs->setTabData(index, folder.id);
            // A writable folder shows its root path; one without a root, such as a dropped set,
            // has just its name to show.
            m_tabs->setTabToolTip(index, folder.writable() ? folder.writableRoot : folder.name);
            // With no active folder the optional is empty and equals no id, so no tab is chosen
            // here.
            if (folder.id == m_controller->activeFolderId())
                m_tabs->setCurrentIndex(index);
        }
    }
    m_tabs->setVisible(m_tabs->count() > 0);
    refreshTree();
}

// Refilling the model loses the tree's open nodes, so they are expanded again from the remembered
// paths. Without an active folder the model is emptied and the empty page shown.
void TransferWorkspace::refreshTree()
{
    const LocalFolder *folder = m_controller->activeFolder();
    m_stack->setCurrentWidget(folder ? static_cast<QWidget *>(m_tree) : m_empty);
    m_model->setTree(folder ? folder->tree : QList<LocalNode>());
    if (!folder)
        return;
    // The top node opens at once; what the user opened stays open across refreshes.
    if (!folder->tree.isEmpty() && !m_expanded.contains(folder->tree.first().path))
        m_expanded.append(folder->tree.first().path);
    // The list spans the folders of different tabs. A path that is not in the current tree gives
    // an invalid index and is skipped, but stays listed for when its tab returns. Each path
    // expanded here is already in the list, so the expanded handler appends nothing while the loop
    // runs.
    for (const QString &path : std::as_const(m_expanded))
        if (const QModelIndex index = m_model->indexOfPath(path); index.isValid())
            m_tree->expand(index);
}

// An index without a node does nothing, as with Ctrl+U when no row is current. The controller
// takes the node by value, so a later refill of the model does not affect the upload.
void TransferWorkspace::uploadIndex(const QModelIndex &index)
{
    if (const LocalNode *node = m_model->nodeOf(index))
        m_controller->upload(*node).detach();
}

void TransferWorkspace::handleDrop(const QMimeData *mime)
{
    // A remote entry is tried first and, if it parses, ends the drop. One that does not parse
    // falls through to the URLs.
    if (mime->hasFormat(QString::fromLatin1(files::kRemoteEntryMime))) {
        if (auto entry = files::parseRemoteEntry(mime->data(QString::fromLatin1(files::kRemoteEntryMime)))) {
            m_controller->download(*entry).detach();
            return;
        }
    }
    QStringList paths;
    // URLs that are not local files are left out: a drop of one local file and one web address
    // passes on a single path, and a drop without local files does nothing.
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    if (!paths.isEmpty())
        m_controller->addDropped(paths).detach();
}

// Sees the events before the tree does. Returning true ends their handling; the other branches
// fall through, so the tree still gets its selection and drag events.
bool TransferWorkspace::eventFilter(QObject *watched, QEvent *event)
{
    auto *delegate = static_cast<LocalRowDelegate *>(m_tree->itemDelegate());
    if (watched == m_tree->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            auto *move = static_cast<QMouseEvent *>(event);
            // Over blank space the index is invalid, which clears the hover. The whole viewport is
            // repainted because the row left behind changes as well as the new one.
            delegate->setHovered(m_tree->indexAt(move->position().toPoint()));
            m_tree->viewport()->update();
        } else if (event->type() == QEvent::Leave) {
            delegate->setHovered({});
            m_tree->viewport()->update();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto *release = static_cast<QMouseEvent *>(event);
            const QModelIndex index = m_tree->indexAt(release->position().toPoint());
            // The upload starts on release, inside the rectangle rebuilt from the row and the
            // button's width. The tree does not see this release.
            if (index.isValid() && release->button() == Qt::LeftButton
                && uploadButtonRect(m_tree->visualRect(index), delegate->buttonWidth(m_tree->font()))
                       .contains(release->position().toPoint())) {
                uploadIndex(index);
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonPress) {
            auto *press = static_cast<QMouseEvent *>(event);
            const QModelIndex index = m_tree->indexAt(press->position().toPoint());
            // A press on a directory's row toggles it, but not on the upload button, so uploading
            // a folder does not also open or close it. The validity test must come first, because
            // the node is dereferenced without a check.
            if (index.isValid() && press->button() == Qt::LeftButton
                && !uploadButtonRect(m_tree->visualRect(index), delegate->buttonWidth(m_tree->font()))
                        .contains(press->position().toPoint())
                && m_model->nodeOf(index)->isDirectory) {
                m_tree->setExpanded(index, !m_tree->isExpanded(index));
            }
        }
    } else if (watched == m_tree && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Tests for Ctrl among the modifiers, so Ctrl+Shift+U matches too. The key is consumed
        // even if there is no current node to upload.
        if (key->key() == Qt::Key_U && key->modifiers() & Qt::ControlModifier) {
            uploadIndex(m_tree->currentIndex());
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

// The overlay is in no layout, so it is placed by hand, 12 pixels in from each edge: a 400 by 300
// workspace gives 376 by 276. Raising it puts it above its siblings.
void TransferWorkspace::showOverlay(bool shown)
{
    m_overlay->setGeometry(rect().adjusted(12, 12, -12, -12));
    m_overlay->raise();
    m_overlay->setVisible(shown);
}

void TransferWorkspace::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *mime = event->mimeData();
    // A node of our own tree dragged over itself is no upload or download.
    if (mime->hasFormat(QString::fromLatin1(files::kLocalNodeMime))
        || !(mime->hasUrls() || mime->hasFormat(QString::fromLatin1(files::kRemoteEntryMime)))) {
        event->ignore();
        return;
    }
    // Set explicitly instead of taking the proposed action: a source that proposed a move could
    // delete its files after the drop.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    showOverlay(true);
}

void TransferWorkspace::dragMoveEvent(QDragMoveEvent *event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TransferWorkspace::dragLeaveEvent(QDragLeaveEvent *)
{
    showOverlay(false);
}

void TransferWorkspace::dropEvent(QDropEvent *event)
{
    // Qt sends no leave event after a drop, so the overlay has to be hidden here as well.
    showOverlay(false);
    event->setDropAction(Qt::CopyAction);
    event->accept();
    handleDrop(event->mimeData());
}

void TransferWorkspace::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    fitHeader();
    // A hidden overlay needs no update, since showOverlay() places it each time.
    if (m_overlay->isVisible())
        m_overlay->setGeometry(rect().adjusted(12, 12, -12, -12));
}

void TransferWorkspace::retranslate()
{
    auto t = [this](const char *key) { return m_language->t(QLatin1String(key)); };
    m_open->setAccessibleName(t("openLocalFolder"));
    m_open->setToolTip(t("openLocalFolder") + QStringLiteral(" (Ctrl+O)"));
    m_emptyTitle->setText(t("noLocalFolder"));
    m_emptyHint->setText(t("localFolderHint"));
    m_overlay->setText(t("dropToUploadOverlay"));
    m_tree->setAccessibleName(t("localFiles"));
    m_tabs->setAccessibleName(t("localFiles"));
    // The row button's label is read from the language store while painting, so a repaint is
    // enough.
    m_tree->viewport()->update();
    // The new label may be wider or narrower; a negative width makes fitHeader() measure it again.
    m_fullOpenWidth = -1;
    fitHeader();
}

// Chooses between the full and the icon-only button, then gives the title the rest. Say margins of
// 16, spacing 6, title 90 and full button 150. At a width of 400 the room is 362 and both fit. At
// 220 it is 182, less than 240, so the text goes; with a 44 pixel icon button the title has 138
// and still shows whole. At 150 it has 68 and is elided.
void TransferWorkspace::fitHeader()
{
    const QString title = m_language->t(QStringLiteral("localFiles"));
    // The style sheet drops the icon's spacing: a leading space keeps them apart.
    const QString label = QLatin1Char(' ') + m_language->t(QStringLiteral("openLocalFolder"));
    // Applies the style sheet's font first; otherwise the title would be measured in the default
    // one.
    m_title->ensurePolished();
    // The full width is needed even while the button shows only its icon, so it is measured once
    // with the label set and then cached.
    if (m_fullOpenWidth < 0) {
        m_open->ensurePolished();
        m_open->setText(label);
        m_fullOpenWidth = m_open->sizeHint().width();
    }
    const QFontMetrics titleMetrics(m_title->font());
    const QMargins margins = m_headerRow->contentsMargins();
    const int room = width() - margins.left() - margins.right() - m_headerRow->spacing();
    // Where the title would not fit beside the full button, the button keeps only its
    // icon (its name and tooltip still say what it does) and the title is elided.
    const bool iconOnly = titleMetrics.horizontalAdvance(title) + m_fullOpenWidth > room;
    m_open->setText(iconOnly ? QString() : label);
    // Read after the text is set, as the size hint depends on which form the button now has.
    const int titleRoom = std::max(0, room - m_open->sizeHint().width());
    m_title->setText(titleMetrics.elidedText(title, Qt::ElideRight, titleRoom));
    // The tooltip carries the full title only when the label shows a shortened one.
    m_title->setToolTip(m_title->text() == title ? QString() : title);
}

void TransferWorkspace::restyle()
{
    const Palette &c = m_theme->colors();
    QColor veil(c.bgSecondary);
    veil.setAlphaF(0.9);
    // The numbered places recur, and arg() with several strings fills them in one pass, so their
    // order must match the argument list.
    setStyleSheet(
        QStringLiteral("QFrame#transferWorkspace { background: %1; }"
                       "QWidget#transferHeader { background: %2; border-bottom: 1px solid %3; }"
                       "QLabel#transferTitle { color: %4; font-size: 14px; font-weight: 600; }"
                       "QTreeView#localTree { background: %1; color: %4; outline: none; padding: 6px 8px; }"
                       "QTabBar#folderTabs { background: %2; }"
                       "QTabBar#folderTabs::tab { color: %5; background: %2; padding: 6px 12px; border: none;"
                       " border-bottom: 2px solid transparent; }"
                       "QTabBar#folderTabs::tab:selected { color: %4; border-bottom: 2px solid %6; }")
            .arg(c.bgPrimary, c.bgSecondary, c.border, c.text, c.textDim, c.accent));
    m_open->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px;"
                       " padding: 6px 14px; font-weight: 600; }"
                       "QPushButton:disabled { background: %3; color: %4; }"
                       "QPushButton:focus { outline: 2px solid %2; }")
            .arg(c.accent, c.onAccent, c.bgTertiary, c.textDim));
    // Icons are drawn in the theme's colours, so they are drawn again when it changes.
    m_open->setIcon(files::fileGlyphIcon(files::FileGlyph::Folder, QColor(c.onAccent)));
    if (auto *icon = m_empty->findChild<QLabel *>(QStringLiteral("emptyIcon")))
        icon->setPixmap(files::fileGlyphIcon(files::FileGlyph::Folder, QColor(c.textDim), 34).pixmap(34, 34));
    m_emptyTitle->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; font-weight: 600;").arg(c.text));
    m_emptyHint->setStyleSheet(QStringLiteral("color: %1;").arg(c.textDim));
    // The veil is written with its alpha, here e6 for 0.9; the default name() would drop it and
    // make the overlay opaque.
    m_overlay->setStyleSheet(
        QStringLiteral("QLabel#dropOverlay { color: %1; background: %2; border: 2px dashed %1;"
                       " border-radius: 12px; font-size: 15px; font-weight: 600; }")
            .arg(c.accent, veil.name(QColor::HexArgb)));
    // Padding and font weight come from the style sheet, so the cached width is no longer
    // reliable. The icon is already set by now and counts in the new measurement.
    m_fullOpenWidth = -1;
    fitHeader();
}

} // namespace corvane::transfer
