/*
 * Turns the service's JSON reply into a snapshot and formats its values for display. Parsing is
 * lenient: a missing or wrongly typed field becomes an empty string, no value or a null, and the
 * rest is still read. The formatting functions give such gaps a fixed text or level, so callers
 * need no checks of their own.
 */
#include "MonitorSnapshot.h"

#include "client/core/api/ApiEnvelope.h"

#include <algorithm>
#include <cmath>

namespace corvane::monitor {

namespace {

QString text(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

std::optional<double> number(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// The JSON number is kept as it came, not turned into a double, so formatGigabytes() can print it
// through jsonText().
Json numberJson(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? *it : Json();
}

// JavaScript's Math.round: halves go up, also for negative numbers.
double jsRound(double value)
{
    return std::floor(value + 0.5);
}

} // namespace

MonitorSnapshot MonitorSnapshot::fromJson(const Json &data)
{
    MonitorSnapshot s;
    // Anything but an object, null included, gives a default snapshot.
    if (!data.is_object())
        return s;
    s.hostname = text(data, "hostname");
    s.os = text(data, "os");
    s.uptime = text(data, "uptime");
    s.loadAverage = text(data, "loadAverage");
    s.cpuCores = number(data, "cpuCores");
    s.memoryUsedPercent = number(data, "memoryUsedPercent");
    s.memoryUsedMb = number(data, "memoryUsedMb");
    s.memoryTotalMb = number(data, "memoryTotalMb");
    s.memoryAvailableMb = number(data, "memoryAvailableMb");
    s.diskMount = text(data, "diskMount");
    s.diskUsedPercent = number(data, "diskUsedPercent");
    s.diskUsedGb = numberJson(data, "diskUsedGb");
    s.diskTotalGb = numberJson(data, "diskTotalGb");
    s.diskAvailableGb = numberJson(data, "diskAvailableGb");
    const auto rows = data.find("topProcesses");
    if (rows != data.end() && rows->is_array()) {
        for (const Json &row : *rows) {
            // Entries that are not objects are skipped, since value() throws on them. A missing
            // field falls back to a JSON null.
            if (!row.is_object())
                continue;
            s.topProcesses.push_back({ api::jsonText(row.value("pid", Json())),
                api::jsonText(row.value("command", Json())), api::jsonText(row.value("cpuPercent", Json())),
                api::jsonText(row.value("memoryPercent", Json())) });
        }
    }
    return s;
}

std::optional<double> MonitorSnapshot::firstLoad() const
{
    // Takes the text before the first comma, then before the first space, so "0.52, 0.48, 0.40"
    // and "0.52 0.48 0.40" both give 0.52. An empty text fails the conversion and gives no value.
    const QString first
        = loadAverage.section(QLatin1Char(','), 0, 0).trimmed().section(QLatin1Char(' '), 0, 0);
    bool ok = false;
    const double value = first.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

QString formatMegabytes(std::optional<double> mb)
{
    // Zero is shown like a missing value. Otherwise 1536 becomes "1.5 GB" and 512.5 becomes "513
    // MB".
    if (!mb || *mb == 0)
        return QStringLiteral("-");
    if (*mb >= 1024)
        return QString::number(*mb / 1024.0, 'f', 1) + QStringLiteral(" GB");
    return QString::number(qint64(jsRound(*mb))) + QStringLiteral(" MB");
}

QString formatGigabytes(const Json &gb)
{
    if (!gb.is_number() || gb.get<double>() == 0)
        return QStringLiteral("-");
    return api::jsonText(gb) + QStringLiteral(" GB");
}

QString formatPercent(std::optional<double> percent)
{
    // A missing percentage reads "0%", unlike the dash used for sizes.
    return QString::number(qint64(jsRound(percent.value_or(0)))) + QStringLiteral("%");
}

BarLevel barLevel(std::optional<double> percent)
{
    if (!percent)
        return BarLevel::None;
    // Limits are inclusive and tested from the top down on the unrounded value: 85 is critical,
    // 84.6 is still a warning although it prints as "85%".
    if (*percent >= 85)
        return BarLevel::Critical;
    if (*percent >= 70)
        return BarLevel::Warning;
    return BarLevel::Normal;
}

double barFraction(std::optional<double> percent)
{
    // Clamping keeps the bar within its track: 130 gives 1.0, and a negative or missing value
    // gives 0.
    return std::clamp(percent.value_or(0), 0.0, 100.0) / 100.0;
}

} // namespace corvane::monitor
