/*
 * Builds one shell command that prints several readings of a Linux host, and turns its output into
 * a JSON snapshot. Each reading follows a marker line with its name; the output is split at those
 * lines and each section goes to its own parser. A missing or unreadable section leaves a default
 * in place instead of failing the whole, and most such gaps are named in a closing list. The
 * marker and section names in the script must match those the parser looks up.
 */
#include "server/monitor/MonitorSnapshot.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <vector>

namespace corvane::server {

namespace {

constexpr const char *kMarker = "@@corvane:";

// Lines before the first marker, such as a login banner, belong to no section and are dropped.
// Text after the "end" marker lands in a section nobody reads, so it cannot mix with the process
// list.
std::map<std::string, std::string> splitSections(const std::string &output)
{
    std::map<std::string, std::string> sections;
    std::istringstream in(output);
    std::string line, current;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind(kMarker, 0) == 0) {
            current = line.substr(std::string(kMarker).size());
            // The lookup alone creates the entry, so a section without output exists as empty
            // text.
            sections[current];
            continue;
        }
        if (!current.empty())
            sections[current] += line + "\n";
    }
    return sections;
}

std::string firstLine(const std::string &text)
{
    auto end = text.find('\n');
    std::string line = text.substr(0, end);
    auto b = line.find_first_not_of(" \t");
    auto e = line.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
}

std::vector<std::string> fields(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string field;
    while (in >> field)
        out.push_back(field);
    return out;
}

// The text only has to begin with a number: "12%" gives 12. std::stod also accepts "inf" and
// "nan", which are refused here because JSON has no way to write them.
bool toNumber(const std::string &text, double &value)
{
    try {
        std::size_t used = 0;
        value = std::stod(text, &used);
        return used > 0 && std::isfinite(value);
    } catch (...) {
        return false;
    }
}

double round1(double value)
{
    return std::round(value * 10.0) / 10.0;
}

// Fractions of a second and left-over seconds are dropped, and days appear only when there are
// some: 93784 gives "1 day, 2 hours, 3 minutes", while 59 gives "0 hours, 0 minutes".
std::string formatUptime(double seconds)
{
    long total = static_cast<long>(seconds);
    long days = total / 86400, hours = (total % 86400) / 3600, minutes = (total % 3600) / 60;
    std::string out;
    if (days > 0)
        out += std::to_string(days) + (days == 1 ? " day, " : " days, ");
    out += std::to_string(hours) + (hours == 1 ? " hour, " : " hours, ");
    out += std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    return out;
}

void parseMemory(const std::string &meminfo, Json &snapshot)
{
    std::map<std::string, double> kb;
    std::istringstream in(meminfo);
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        double value = 0;
        auto parts = fields(line.substr(colon + 1));
        if (!parts.empty() && toNumber(parts[0], value))
            kb[line.substr(0, colon)] = value;
    }
    // Without a usable total there is nothing to divide by, so the zeros set by the caller stay.
    if (!kb.count("MemTotal") || kb["MemTotal"] <= 0)
        return;
    double total = kb["MemTotal"];
    // A kernel that does not report MemAvailable gets an estimate from free memory and caches.
    // Shmem is subtracted because it is counted in Cached but cannot simply be freed. Names not
    // found read as 0 through operator[].
    double available = kb.count("MemAvailable")
        ? kb["MemAvailable"]
        : kb["MemFree"] + kb["Buffers"] + kb["Cached"] + kb["SReclaimable"] - kb["Shmem"];
    // The estimate can fall outside the range; clamping keeps the percentage between 0 and 100.
    // With a total of 8000000 kB and 6000000 available, used is 2000000, giving 25% and 1953.1 MB.
    available = std::clamp(available, 0.0, total);
    double used = total - available;
    snapshot["memoryUsedPercent"] = round1(used * 100.0 / total);
    snapshot["memoryUsedMb"] = round1(used / 1024.0);
    snapshot["memoryTotalMb"] = round1(total / 1024.0);
    snapshot["memoryAvailableMb"] = round1(available / 1024.0);
}

void parseDisk(const std::string &df, Json &snapshot)
{
    // POSIX `df -P -k`: header, then "fs blocks used available capacity mount"; a long
    // file-system name never wraps in this format.
    std::istringstream in(df);
    std::string line;
    while (std::getline(in, line)) {
        auto parts = fields(line);
        double blocks = 0, used = 0, available = 0;
        // The header is skipped by its third column: "1024-blocks" passes toNumber as 1024, but
        // "Used" does not.
        if (parts.size() < 6 || !toNumber(parts[1], blocks) || !toNumber(parts[2], used)
            || !toNumber(parts[3], available) || blocks <= 0)
            continue;
        std::string mount = parts[5];
        // A mount point with spaces was split into several fields and is joined again.
        for (std::size_t i = 6; i < parts.size(); ++i)
            mount += " " + parts[i];
        const double kbPerGb = 1024.0 * 1024.0;
        snapshot["diskMount"] = mount;
        // Blocks reserved for root are in the total but in neither used nor available, so the
        // share is taken of those two. With 100 blocks, 50 used and 45 available, the result is
        // 52.6, not 50.
        snapshot["diskUsedPercent"] = round1(used + available > 0 ? used * 100.0 / (used + available) : 0);
        snapshot["diskUsedGb"] = round1(used / kbPerGb);
        snapshot["diskTotalGb"] = round1(blocks / kbPerGb);
        snapshot["diskAvailableGb"] = round1(available / kbPerGb);
        return;
    }
}

Json parseProcesses(const std::string &ps)
{
    // "pid %cpu %mem command..." after a header line.
    Json rows = Json::array();
    std::istringstream in(ps);
    std::string line;
    while (std::getline(in, line) && rows.size() < 10) {
        auto parts = fields(line);
        double pid = 0, cpu = 0, mem = 0;
        // A row that does not start with three numbers is skipped, so the parser works with or
        // without a header.
        if (parts.size() < 4 || !toNumber(parts[0], pid) || !toNumber(parts[1], cpu)
            || !toNumber(parts[2], mem))
            continue;
        std::string command = parts[3];
        for (std::size_t i = 4; i < parts.size(); ++i)
            command += " " + parts[i];
        // The pid was read as a double; the cast makes it a JSON integer.
        rows.push_back({ { "pid", static_cast<long long>(pid) }, { "command", command },
            { "cpuPercent", cpu }, { "memoryPercent", mem } });
    }
    return rows;
}

} // namespace

// The text is built on the first call and lives until the program ends, so the reference stays
// valid.
const std::string &monitorCommand()
{
    static const std::string command = R"sh(
m='@@corvane:'
echo "${m}hostname"; hostname 2>/dev/null || cat /proc/sys/kernel/hostname 2>/dev/null
echo "${m}os"; ( . /etc/os-release 2>/dev/null && echo "$PRETTY_NAME" ) || uname -sr 2>/dev/null
echo "${m}uptime"; cat /proc/uptime 2>/dev/null
echo "${m}loadavg"; cat /proc/loadavg 2>/dev/null
echo "${m}cpus"; nproc 2>/dev/null || grep -c '^processor' /proc/cpuinfo 2>/dev/null
echo "${m}meminfo"; cat /proc/meminfo 2>/dev/null
echo "${m}df"; df -P -k / 2>/dev/null
echo "${m}ps"
# procps sorts by itself; a ps without --sort is sorted here. A ps that knows neither
# (BusyBox has no %CPU column) leaves the section empty: a partial snapshot.
if ! p=$(ps -eo pid=,pcpu=,pmem=,comm= --sort=-pcpu 2>/dev/null); then
  p=$(ps -eo pid=,pcpu=,pmem=,comm= 2>/dev/null | sort -k2,2 -rn 2>/dev/null)
fi
[ -n "$p" ] && printf '%s\n' "$p" | head -n 10
echo "${m}end"
)sh";
    return command;
}

Json parseMonitorOutput(const std::string &output)
{
    auto sections = splitSections(output);
    Json snapshot = Json::object();
    snapshot["hostname"] = firstLine(sections["hostname"]);
    snapshot["os"] = firstLine(sections["os"]);

    double value = 0;
    auto uptimeFields = fields(firstLine(sections["uptime"]));
    // The first field of /proc/uptime is the time since boot in seconds; the second, idle time, is
    // ignored.
    snapshot["uptime"] = !uptimeFields.empty() && toNumber(uptimeFields[0], value) ? formatUptime(value) : "";

    auto load = fields(firstLine(sections["loadavg"]));
    snapshot["loadAverage"] = load.size() >= 3 ? load[0] + ", " + load[1] + ", " + load[2] : "";

    snapshot["cpuCores"] = toNumber(firstLine(sections["cpus"]), value) ? static_cast<int>(value) : 0;

    // The defaults come before parseMemory, which may return without writing, so the keys exist in
    // every snapshot. The disk values below follow the same order.
    for (const char *key : { "memoryUsedPercent", "memoryUsedMb", "memoryTotalMb", "memoryAvailableMb" })
        snapshot[key] = 0;
    parseMemory(sections["meminfo"], snapshot);

    snapshot["diskMount"] = "/";
    for (const char *key : { "diskUsedPercent", "diskUsedGb", "diskTotalGb", "diskAvailableGb" })
        snapshot[key] = 0;
    parseDisk(sections["df"], snapshot);

    snapshot["topProcesses"] = parseProcesses(sections["ps"]);

    // What the host could not tell, so that a partial snapshot says so rather than
    // passing zeros off as readings.
    Json unavailable = Json::array();
    // These tests rely on the defaults above: 0, an empty string or an empty array means that no
    // reading was found. Host name, system and uptime are not listed; they just stay empty.
    if (snapshot["cpuCores"] == 0)
        unavailable.push_back("cpuCores");
    if (snapshot["loadAverage"] == "")
        unavailable.push_back("loadAverage");
    if (snapshot["memoryTotalMb"] == 0)
        unavailable.push_back("memory");
    if (snapshot["diskTotalGb"] == 0)
        unavailable.push_back("disk");
    if (snapshot["topProcesses"].empty())
        unavailable.push_back("topProcesses");
    snapshot["unavailable"] = unavailable;
    return snapshot;
}

} // namespace corvane::server
