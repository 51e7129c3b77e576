#pragma once

// The composer's rows above the editor: the attachment tags waiting for the next
// message (each with its remove button) and the thumbnails of pasted images.

#include "client/core/json/Json.h"

#include <QList>
#include <QWidget>

#include <functional>

class QHBoxLayout;

namespace corvane {
class TerminalBindingStore;
}

namespace corvane::agent {

struct ChatViewContext;

class AttachmentRows : public QObject
{
    Q_OBJECT
public:
    AttachmentRows(const ChatViewContext &context, TerminalBindingStore *binding, QWidget *parent);

    QWidget *tagRow() const { return m_tagRow; }
    QWidget *imageRow() const { return m_imageRow; }
    void showTags();
    void showImages(const QList<Json> &images);

    std::function<void(const QString &imageId)> onRemoveImage;

private:
    const ChatViewContext &m_context;
    TerminalBindingStore *m_binding;
    QWidget *m_tagRow;
    QHBoxLayout *m_tags;
    QWidget *m_imageRow;
    QHBoxLayout *m_images;
};

} // namespace corvane::agent
