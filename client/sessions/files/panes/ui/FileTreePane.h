#pragma once

// The "files" pane of the sidebar: the explorer connection's directory tree. A folder
// row expands or collapses, a file row opens in the editor, the context menu creates,
// renames, deletes, downloads and attaches to the chat, and files or folders dropped on
// a folder (or the empty area) are uploaded there.

#include "FilePaneBase.h"

namespace corvane::files {

class FileTreeModel;

class FileTreePane : public FilePaneBase
{
    Q_OBJECT
public:
    explicit FileTreePane(const FilePaneContext &context, QWidget *parent = nullptr);

    FileTreeModel *model() const { return m_model; }
    // The directory a drop over `row` goes to (-1: the empty area).
    QString dropTargetOfRow(int row) const;
    // What a click on a row does (a folder toggles, a file opens).
    void activateRow(int row);

protected:
    std::optional<FileNode> nodeAtRow(int row) const override;
    QString listingDirectoryOfRow(int row) const override;
    void refresh() override;
    void retranslate() override;
    void restyle() override;

private:
    FileTreeModel *m_model;
    QLabel *m_hintTitle;
    QLabel *m_hintText;
};

} // namespace corvane::files
