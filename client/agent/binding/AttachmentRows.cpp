#include "AttachmentRows.h"

#include "client/agent/StepPresentation.h"
#include "client/agent/ui/ChatContext.h"
#include "client/sessions/terminal/TerminalBindingStore.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane::agent {

namespace {

void clearLayout(QHBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
}

QToolButton *removeButton(const ChatViewContext &context, QWidget *parent)
{
    auto *remove = new QToolButton(parent);
    remove->setObjectName(QStringLiteral("attachmentRemove"));
    remove->setText(QStringLiteral("✕"));
    remove->setToolTip(context.t(QStringLiteral("removeAttachment")));
    remove->setAccessibleName(remove->toolTip());
    remove->setCursor(Qt::PointingHandCursor);
    remove->setAutoRaise(true);
    return remove;
}

} // namespace

AttachmentRows::AttachmentRows(const ChatViewContext &context, TerminalBindingStore *binding, QWidget *parent)
    : QObject(parent)
    , m_context(context)
    , m_binding(binding)
{
    m_tagRow = new QWidget(parent);
    m_tagRow->setObjectName(QStringLiteral("attachmentTags"));
    m_tags = new QHBoxLayout(m_tagRow);
    m_tags->setContentsMargins(0, 0, 0, 0);
    m_tags->setSpacing(6);
    m_imageRow = new QWidget(parent);
    m_imageRow->setObjectName(QStringLiteral("pastedImages"));
    m_images = new QHBoxLayout(m_imageRow);
    m_images->setContentsMargins(0, 0, 0, 0);
    m_images->setSpacing(6);
    m_tagRow->hide();
    m_imageRow->hide();
    if (m_binding)
        connect(m_binding, &TerminalBindingStore::inputTagsChanged, this, &AttachmentRows::showTags);
    showTags();
}

void AttachmentRows::showTags()
{
    clearLayout(m_tags);
    const QList<AttachmentTag> tags = m_binding ? m_binding->inputTags() : QList<AttachmentTag> {};
    const Palette p = m_context.colors();
    for (const AttachmentTag &tag : tags) {
        auto *chip = new QFrame(m_tagRow);
        chip->setObjectName(QStringLiteral("attachmentTag"));
        chip->setStyleSheet(
            QStringLiteral("QFrame#attachmentTag { background-color: %1; border: 1px solid %2; "
                           "border-radius: 10px; } QLabel { color: %3; background: transparent; }"
                           " QToolButton { border: none; color: %4; padding: 0 2px; }")
                .arg(p.bgTertiary, p.border, p.text, p.textDim));
        auto *row = new QHBoxLayout(chip);
        row->setContentsMargins(8, 2, 2, 2);
        row->setSpacing(4);
        auto *icon = new QLabel(QStringLiteral("◆"), chip);
        icon->setStyleSheet(QStringLiteral("color: %1; font-size: 9px;").arg(p.accent));
        row->addWidget(icon);
        auto *label = new QLabel(chip);
        label->setText(label->fontMetrics().elidedText(tag.label, Qt::ElideMiddle, 170));
        label->setToolTip(tag.label);
        row->addWidget(label);
        QToolButton *remove = removeButton(m_context, chip);
        connect(remove, &QToolButton::clicked, this, [this, id = tag.id] {
            if (m_binding)
                m_binding->removeInputTag(id);
        });
        row->addWidget(remove);
        chip->setAccessibleName(tag.label);
        m_tags->addWidget(chip);
    }
    m_tags->addStretch(1);
    m_tagRow->setVisible(!tags.isEmpty());
}

void AttachmentRows::showImages(const QList<Json> &images)
{
    clearLayout(m_images);
    const Palette p = m_context.colors();
    for (const Json &image : images) {
        const QString id = stringField(image, "id");
        const QString name = stringField(image, "name");
        auto *thumb = new QFrame(m_imageRow);
        thumb->setObjectName(QStringLiteral("imageThumb"));
        thumb->setStyleSheet(
            QStringLiteral("QFrame#imageThumb { background-color: %1; border: 1px solid %2; "
                           "border-radius: 6px; } QLabel { background: transparent; color: %3; "
                           "font-size: 10px; } QToolButton { border: none; color: %3; }")
                .arg(p.bgTertiary, p.border, p.textDim));
        auto *layout = new QVBoxLayout(thumb);
        layout->setContentsMargins(3, 3, 3, 3);
        layout->setSpacing(1);
        auto *top = new QHBoxLayout;
        top->setSpacing(0);
        auto *picture = new QLabel(thumb);
        QPixmap pixmap;
        const QString url = stringField(image, "dataUrl");
        const qsizetype comma = url.indexOf(QLatin1Char(','));
        if (comma > 0)
            pixmap.loadFromData(QByteArray::fromBase64(url.mid(comma + 1).toLatin1()));
        if (!pixmap.isNull())
            picture->setPixmap(pixmap.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        else
            picture->setText(QStringLiteral("🖼"));
        picture->setFixedSize(48, 48);
        picture->setAlignment(Qt::AlignCenter);
        top->addWidget(picture);
        QToolButton *remove = removeButton(m_context, thumb);
        connect(remove, &QToolButton::clicked, this, [this, id] {
            if (onRemoveImage)
                onRemoveImage(id);
        });
        top->addWidget(remove, 0, Qt::AlignTop);
        layout->addLayout(top);
        auto *caption = new QLabel(thumb);
        caption->setText(caption->fontMetrics().elidedText(name, Qt::ElideMiddle, 96));
        caption->setToolTip(name);
        layout->addWidget(caption);
        auto *size = new QLabel(attachmentSize(qint64(numberField(image, "size").value_or(0))), thumb);
        layout->addWidget(size);
        thumb->setAccessibleName(name);
        m_images->addWidget(thumb);
    }
    m_images->addStretch(1);
    m_imageRow->setVisible(!images.isEmpty());
}

} // namespace corvane::agent
