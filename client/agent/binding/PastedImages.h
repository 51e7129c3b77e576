#pragma once

// Images pasted into the composer: read as data URLs into image attachments. They are
// never uploaded; the sent text lists their names and the chat keeps them for display.

#include "client/core/json/Json.h"

#include <QList>

#include <optional>

class QMimeData;

namespace corvane::agent {

inline constexpr int kMaxPastedImages = 6;

// The images of a paste: image files first, else raw image data, else the clipboard's
// picture. Empty: the paste holds no image. Null: an image could not be read (the
// paste then adds nothing).
std::optional<QList<Json>> readPastedImages(const QMimeData *source, qint64 now);
// `existing` then `added`, of which only the first 6 stay.
QList<Json> keepFirstImages(QList<Json> existing, const QList<Json> &added);

} // namespace corvane::agent
