/*
 * Turns the images attached to a chat message into a grid of clickable thumbnails, each captioned
 * with its name and size. Each button decodes its picture from a data URL and scales it once, at
 * construction; painting then only draws the stored thumbnail. A click or Enter opens the full
 * picture in a separate dialog. An image that cannot be decoded still gets its frame and caption,
 * with a placeholder glyph, and opens nothing.
 */
#include "MessageImages.h"

#include "client/agent/StepPresentation.h"

#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

namespace corvane::agent {

namespace {

constexpr int kPad = 4;
// The name and the size; painting draws these two lines one by one, so a change here needs one
// there too.
constexpr int kCaptionLines = 2;

// Gives a null pixmap for anything but a base64 image URL. In "data:image/png;base64,AAAA" the
// comma is at index 21, so the header test sees the 21 characters before it and decoding starts at
// 22.
QPixmap decodeDataUrl(const QString &url)
{
    QPixmap pixmap;
    if (!url.startsWith(QLatin1String("data:image/")))
        return pixmap;
    const qsizetype comma = url.indexOf(QLatin1Char(','));
    if (comma > 0 && url.left(comma).endsWith(QLatin1String(";base64")))
        pixmap.loadFromData(QByteArray::fromBase64(url.mid(comma + 1).toLatin1()));
    return pixmap;
}

} // namespace

MessageImagePreview::MessageImagePreview(const ChatViewContext &context, const Json &image, QWidget *parent)
    : QAbstractButton(parent)
    , m_context(context)
    , m_name(stringField(image, "name"))
    , m_size(attachmentSize(qint64(numberField(image, "size").value_or(0))))
    , m_picture(decodeDataUrl(stringField(image, "dataUrl")))
{
    setObjectName(QStringLiteral("messageImage"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(m_picture.isNull() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // Scaled once: a message is repainted often while the chat streams.
    if (!m_picture.isNull()) {
        // Scaled in device pixels and then tagged with the ratio: at 2.0 the pixmap has twice the
        // box's pixels each way but still measures the box's size in layout units, so it stays
        // sharp.
        const qreal dpr = devicePixelRatioF();
        m_thumb = m_picture.scaled(
            QSize(kThumbWidth, kThumbHeight) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        m_thumb.setDevicePixelRatio(dpr);
    }
    setToolTip(QStringLiteral("%1 (%2)").arg(m_name, m_size));
    setAccessibleName(m_name);
    setAccessibleDescription(m_size);
    connect(this, &QAbstractButton::clicked, this, [this] { openLarge(); });
}

QSize MessageImagePreview::sizeHint() const
{
    // The last 2 is the gap between picture and caption, which painting must keep to.
    return { kThumbWidth + 2 * kPad, kThumbHeight + 2 * kPad + kCaptionLines * fontMetrics().height() + 2 };
}

// Returns null without a picture. The dialog is shown without waiting and deletes itself on close,
// so the returned pointer must not be kept past that.
QWidget *MessageImagePreview::openLarge()
{
    if (m_picture.isNull())
        return nullptr;
    auto *dialog = new QDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(m_name);
    dialog->setAccessibleName(m_name);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(8, 8, 8, 8);
    auto *view = new QLabel(dialog);
    view->setObjectName(QStringLiteral("largeImage"));
    view->setAlignment(Qt::AlignCenter);
    view->setAccessibleName(m_name);
    // At most four fifths of the screen; a small picture keeps its own size.
    QSize room(1024, 768);
    if (const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        room = screen->availableSize() * 4 / 5;
    QPixmap shown = m_picture;
    // Only shrinks: with room for 1536 x 864, a 3000 x 1000 picture becomes 1536 x 512.
    if (shown.width() > room.width() || shown.height() > room.height())
        shown = shown.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    view->setPixmap(shown);
    layout->addWidget(view);
    dialog->show();
    return dialog;
}

void MessageImagePreview::keyPressEvent(QKeyEvent *event)
{
    // Enter opens it too, as on a link; Space is the button's own.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && event->modifiers() == Qt::NoModifier) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void MessageImagePreview::paintEvent(QPaintEvent *)
{
    const Palette p = m_context.colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts a 1-wide outline on whole pixels, inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor(hasFocus() ? p.accent : p.border), hasFocus() ? 1.5 : 1.0));
    painter.setBrush(QColor(p.bgTertiary));
    painter.drawRoundedRect(frame, 6, 6);

    const QRect box(kPad, kPad, kThumbWidth, kThumbHeight);
    if (!m_thumb.isNull()) {
        const QSize shown = m_thumb.deviceIndependentSize().toSize();
        const QRect target(box.x() + (box.width() - shown.width()) / 2,
            box.y() + (box.height() - shown.height()) / 2, shown.width(), shown.height());
        QPainterPath clip;
        clip.addRoundedRect(target, 4, 4);
        // The rounded clip must be gone before the captions are drawn, or they would be cut off.
        painter.save();
        painter.setClipPath(clip);
        painter.drawPixmap(target, m_thumb);
        painter.restore();
    } else {
        painter.setPen(QColor(p.textDim));
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("🖼"));
    }

    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    // QRect's bottom is its last row, so adding 3 leaves a gap of 2.
    QRect caption(kPad, box.bottom() + 3, width() - 2 * kPad, line);
    painter.setPen(QColor(p.text));
    painter.drawText(caption, Qt::AlignHCenter | Qt::AlignVCenter,
        metrics.elidedText(m_name, Qt::ElideMiddle, caption.width()));
    caption.translate(0, line);
    painter.setPen(QColor(p.textDim));
    painter.drawText(caption, Qt::AlignHCenter | Qt::AlignVCenter, m_size);
}

// Returns null for no images, so callers must check; otherwise the parent owns the box.
QWidget *messageImages(
    const ChatViewContext &context, const QList<Json> &images, int columns, QWidget *parent)
{
    if (images.isEmpty())
        return nullptr;
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("messageImages"));
    auto *grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);
    // Keeps the division below from dividing by zero. With 3 columns, image 4 lands in row 1,
    // column 1.
    columns = std::max(1, columns);
    for (qsizetype i = 0; i < images.size(); ++i)
        grid->addWidget(new MessageImagePreview(context, images[i], box), int(i / columns), int(i % columns));
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

} // namespace corvane::agent
