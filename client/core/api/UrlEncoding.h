#pragma once

// Address building shared by the service client and the web-site links.

#include "client/core/json/Json.h"

#include <QByteArray>
#include <QString>

namespace corvane::api {

// JavaScript's encodeURIComponent: UTF-8, every byte percent-encoded (upper-case hex)
// except A-Z a-z 0-9 - _ . ! ~ * ' ( ). Qt's QUrl::toPercentEncoding defaults differ:
// it encodes ! * ' ( ), and QUrl itself leaves sub-delimiters such as & = + ; , as
// they are inside a query.
QByteArray encodeUriComponent(const QString &text);

// A query string from a JSON object, in member order, without the leading "?".
// Members whose value is null or the empty text are dropped; numbers and booleans are
// written as JavaScript writes them ("0", "false"). Names and values are encoded with
// encodeUriComponent. Anything that is not an object gives "".
QByteArray buildQueryString(const Json &query);

// application/x-www-form-urlencoded (what a browser's URLSearchParams writes): like
// encodeUriComponent but only * - . _ stay as they are and a space becomes "+".
QByteArray formEncode(const QString &text);

} // namespace corvane::api
