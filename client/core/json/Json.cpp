/*
 * Wraps nlohmann's parsing, dumping and field access for code that works with Qt types. Text that
 * does not parse comes back as nullopt, and an unusable field as nullopt or the caller's fallback.
 */
#include "Json.h"

namespace corvane {

std::optional<Json> parseJson(const QByteArray &utf8)
{
    // The last argument turns exceptions off, so bad text yields a discarded value. A valid "null"
    // is not discarded and comes back as a Json null.
    auto parsed = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

std::optional<Json> parseJson(const QString &text)
{
    return parseJson(text.toUtf8());
}

QByteArray dumpJsonUtf8(const Json &value, int indent)
{
    const std::string text = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QString dumpJson(const Json &value, int indent)
{
    return QString::fromUtf8(dumpJsonUtf8(value, indent));
}

QString jsonErrorMessage(const std::exception &error)
{
    QString text = QString::fromUtf8(error.what());
    // Everything from this marker on is dropped, since the quoted input follows it; a message
    // without the marker is kept whole.
    const qsizetype excerpt = text.indexOf(QLatin1String("; last read"));
    if (excerpt >= 0)
        text.truncate(excerpt);
    return text;
}

QString stringField(const Json &object, const char *key, const QString &fallback)
{
    if (!object.is_object())
        return fallback;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return fallback;
    return fromStd(it->get<std::string>());
}

std::optional<double> numberField(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    // Nothing is converted: the text "15" and the value true both give nullopt.
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

bool boolField(const Json &object, const char *key, bool fallback)
{
    if (!object.is_object())
        return fallback;
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean())
        return fallback;
    return it->get<bool>();
}

} // namespace corvane
