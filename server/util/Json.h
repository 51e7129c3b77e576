#pragma once

// The service speaks nlohmann::ordered_json like the client: member order is kept so
// that replies read the same way as the records they describe.

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>

namespace corvane::server {

using Json = nlohmann::ordered_json;

// Parses text; nullopt when it is not JSON. Never throws.
inline std::optional<Json> parseJson(const std::string &text)
{
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

// Compact text; invalid UTF-8 inside strings is replaced instead of thrown on.
inline std::string dumpJson(const Json &value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

inline std::string stringField(const Json &object, const char *key, const std::string &fallback = {})
{
    if (!object.is_object())
        return fallback;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

inline std::optional<long long> integerField(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (it->is_number_integer() || it->is_number_unsigned())
        return it->get<long long>();
    if (it->is_number_unsigned() && it->get<unsigned long long>() > 9007199254740992ull)
        return std::nullopt; // no field of ours is this large; never wrap it round
    if (it->is_number_float()) {
        // Converting a double outside the range of long long is undefined; only whole
        // numbers well inside it are taken.
        double value = it->get<double>();
        if (!(value >= -9007199254740992.0 && value <= 9007199254740992.0) || value != std::floor(value))
            return std::nullopt;
        return static_cast<long long>(value);
    }
    if (it->is_string()) {
        const std::string &text = it->get_ref<const std::string &>();
        if (text.empty() || text.size() > 18)
            return std::nullopt;
        long long result = 0;
        for (char c : text) {
            if (c < '0' || c > '9')
                return std::nullopt;
            result = result * 10 + (c - '0');
        }
        return result;
    }
    return std::nullopt;
}

inline bool boolField(const Json &object, const char *key, bool fallback)
{
    if (!object.is_object())
        return fallback;
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() != 0;
    if (it->is_string())
        return *it == "true" || *it == "1";
    return fallback;
}

} // namespace corvane::server
