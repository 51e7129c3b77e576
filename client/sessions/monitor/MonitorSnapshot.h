#pragma once

// One reading of a host's load as the service reports it, and the way the panel prints
// its figures. Texts the service sends are kept as given; numbers that may be absent are
// optional, because "absent" and 0 print differently in some places.

#include "client/core/json/Json.h"

#include <QString>
#include <QVector>

#include <optional>

namespace corvane::monitor {

struct ProcessRow
{
    QString pid; // shown as given
    QString command;
    QString cpuPercent;
    QString memoryPercent;
};

struct MonitorSnapshot
{
    QString hostname;
    QString os;
    QString uptime;
    QString loadAverage;
    std::optional<double> cpuCores;
    std::optional<double> memoryUsedPercent;
    std::optional<double> memoryUsedMb;
    std::optional<double> memoryTotalMb;
    std::optional<double> memoryAvailableMb;
    QString diskMount;
    std::optional<double> diskUsedPercent;
    // Gigabytes print "as given", so their JSON form is kept beside the value.
    Json diskUsedGb;
    Json diskTotalGb;
    Json diskAvailableGb;
    QVector<ProcessRow> topProcesses;

    // The `data` of a snapshot reply; members of the wrong type count as absent.
    static MonitorSnapshot fromJson(const Json &data);
    // The first of the load averages ("0.52, 0.40, 0.31" -> 0.52), when there is one.
    std::optional<double> firstLoad() const;
};

// Megabytes: "-" for 0 or absent, "x.y GB" from 1024 up, else the whole number and " MB".
QString formatMegabytes(std::optional<double> mb);
// Gigabytes: "-" for 0 or absent, else the value as given and " GB".
QString formatGigabytes(const Json &gb);
// A card's percentage: rounded to a whole number, absent counting as 0, then "%".
QString formatPercent(std::optional<double> percent);

// Which colour a card's bar takes.
enum class BarLevel { None, Normal, Warning, Critical };
// None without a percentage, Critical from 85, Warning from 70, else Normal.
BarLevel barLevel(std::optional<double> percent);
// The share of the card the bar fills: the percentage held between 0 and 100, as 0..1.
double barFraction(std::optional<double> percent);

} // namespace corvane::monitor
