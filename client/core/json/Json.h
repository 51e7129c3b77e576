#pragma once

// JSON in this program is nlohmann::ordered_json: it keeps member order, which the
// service and the stored formats rely on. These helpers bridge it to Qt strings.

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

using Json = nlohmann::ordered_json;

inline std::string toStd(const QString &text)
{
    return text.toStdString();
}

inline QString fromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

// Parses text; nullopt when it is not JSON (never throws).
std::optional<Json> parseJson(const QString &text);
std::optional<Json> parseJson(const QByteArray &utf8);

// Compact by default; indent > 0 pretty-prints. Invalid UTF-8 inside strings is
// replaced rather than thrown on.
QString dumpJson(const Json &value, int indent = -1);
QByteArray dumpJsonUtf8(const Json &value, int indent = -1);

// A parse error's message without the excerpt of the input that nlohmann appends:
// the input can be a secret, and error texts travel on to views and logs.
QString jsonErrorMessage(const std::exception &error);

// Field access that tolerates a missing member or a member of another type.
QString stringField(const Json &object, const char *key, const QString &fallback = {});
std::optional<double> numberField(const Json &object, const char *key);
bool boolField(const Json &object, const char *key, bool fallback = false);

} // namespace corvane
