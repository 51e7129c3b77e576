#pragma once

// The images a user pasted into a message, shown under it as small previews (bounded
// in size, whatever the picture's size) with their name and size. A preview is a
// button: a click, Enter or Space opens the picture larger in a window of its own.

#include "ChatContext.h"

#include "client/core/json/Json.h"

#include <QAbstractButton>
#include <QList>
#include <QPixmap>

namespace corvane::agent {

class MessageImagePreview : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int kThumbWidth = 96;
    static constexpr int kThumbHeight = 72;

    MessageImagePreview(const ChatViewContext &context, const Json &image, QWidget *parent = nullptr);

    QString name() const { return m_name; }
    // The picture as decoded from the data URL; null when the data is missing or broken.
    const QPixmap &picture() const { return m_picture; }
    QSize sizeHint() const override;
    // Opens the larger view (what a click does).
    QWidget *openLarge();

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    const ChatViewContext &m_context;
    QString m_name;
    QString m_size;
    QPixmap m_picture;
    QPixmap m_thumb;
};

// A wrapping grid of previews, `columns` to a row; null when `images` holds none.
QWidget *messageImages(
    const ChatViewContext &context, const QList<Json> &images, int columns, QWidget *parent);

} // namespace corvane::agent
