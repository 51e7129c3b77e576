#pragma once

// The "sftp" pane of the sidebar, the remote half of the transfer workspace: a flat
// directory browser with a breadcrumb and a path field. Folders open on click, files
// download from their row button or menu, entries drag onto the local half, and
// anything dropped on the pane is uploaded into the directory shown, with progress.

#include "FilePaneBase.h"

namespace corvane::files {

class DirectoryModel;

class TransferPane : public FilePaneBase
{
    Q_OBJECT
public:
    explicit TransferPane(const FilePaneContext &context, QWidget *parent = nullptr);

    DirectoryModel *model() const { return m_model; }
    QLabel *dropOverlay() const { return m_overlay; }
    void activateRow(int row);
    // The directory shown, where drops go ("/" when none).
    QString dropTarget() const;

protected:
    std::optional<FileNode> nodeAtRow(int row) const override;
    QString listingDirectoryOfRow(int row) const override;
    void refresh() override;
    void retranslate() override;
    void restyle() override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void open(const QString &directory);
    void placeOverlay();

    DirectoryModel *m_model;
    QLabel *m_hintTitle;
    QLabel *m_hintText;
    QLabel *m_overlay;
};

} // namespace corvane::files
