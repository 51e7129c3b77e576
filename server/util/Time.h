#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace corvane::server {

inline std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// ISO 8601 in UTC with milliseconds, the form the client parses as a date.
inline std::string isoTime(std::int64_t ms)
{
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm {};
    gmtime_r(&seconds, &tm);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
    char full[48];
    std::snprintf(full, sizeof full, "%s.%03dZ", buffer, static_cast<int>(ms % 1000));
    return full;
}

inline std::string utcDay(std::int64_t ms)
{
    return isoTime(ms).substr(0, 10);
}

} // namespace corvane::server
