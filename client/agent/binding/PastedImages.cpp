/*
 * Turns a paste into image attachments by trying local files, raw image formats and the decoded
 * picture in that order, stopping at the first source that yields something. Each attachment
 * carries its bytes as a base64 data URL. A read failure discards the whole paste and is kept
 * apart from a paste without images. keepFirstImages then merges the result into the existing list
 * under the limit.
 */
#include "PastedImages.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

namespace corvane::agent {

namespace {

// "image/svg+xml" gives "svg", "image/jpeg" gives "jpg", and a type without a subtype gives "png".
QString extensionOf(const QString &mimeType)
{
    const QString subtype = mimeType.section(QLatin1Char('/'), 1).section(QLatin1Char('+'), 0, 0);
    if (subtype.isEmpty())
        return QStringLiteral("png");
    return subtype == QLatin1String("jpeg") ? QStringLiteral("jpg") : subtype;
}

// The id joins the caller's time with the position, so ids differ within one paste by position and
// between pastes only by time. Position 0 without a name becomes "pasted-image-1.png" for a PNG.
Json attachment(qint64 now, int position, QString name, QString mimeType, const QByteArray &data)
{
    if (mimeType.isEmpty())
        mimeType = QStringLiteral("image/png");
    if (name.isEmpty())
        name = QStringLiteral("pasted-image-%1.%2").arg(position + 1).arg(extensionOf(mimeType));
    return Json { { "id", toStd(QStringLiteral("pasted_image_%1_%2").arg(now).arg(position)) },
        { "type", "image" }, { "name", toStd(name) }, { "mimeType", toStd(mimeType) },
        { "size", data.size() },
        { "dataUrl", "data:" + toStd(mimeType) + ";base64," + data.toBase64().toStdString() } };
}

} // namespace

std::optional<QList<Json>> readPastedImages(const QMimeData *source, qint64 now)
{
    QList<Json> images;
    if (!source)
        return images;
    const QMimeDatabase mimes;
    for (const QUrl &url : source->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        const QString type = mimes.mimeTypeForFile(path).name();
        if (!type.startsWith(QLatin1String("image/")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray data = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return std::nullopt;
        // The position counts accepted images, so skipped URLs leave no gaps in the ids.
        images.append(attachment(now, int(images.size()), QFileInfo(path).fileName(), type, data));
    }
    // Stopping here keeps a picture that the clipboard offers both as a file and as data from
    // being added twice.
    if (!images.isEmpty())
        return images;
    // The formats may be several encodings of one picture, so only the first image format is used.
    // If it has no data the paste fails; later formats are not tried.
    for (const QString &format : source->formats()) {
        if (!format.startsWith(QLatin1String("image/")))
            continue;
        const QByteArray data = source->data(format);
        if (data.isEmpty())
            return std::nullopt;
        images.append(attachment(now, 0, {}, format, data));
        return images;
    }
    // Last resort for a picture available only in decoded form. It is encoded as PNG in memory,
    // and a null image or failed encoding fails the paste.
    if (source->hasImage()) {
        const QImage image = qvariant_cast<QImage>(source->imageData());
        QByteArray png;
        QBuffer buffer(&png);
        if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            return std::nullopt;
        images.append(attachment(now, 0, {}, QStringLiteral("image/png"), png));
    }
    return images;
}

QList<Json> keepFirstImages(QList<Json> existing, const QList<Json> &added)
{
    existing.append(added);
    // Images already attached take precedence: 4 existing and 3 added make 7, and the last added
    // one is dropped.
    if (existing.size() > kMaxPastedImages)
        existing.resize(kMaxPastedImages);
    return existing;
}

} // namespace corvane::agent
