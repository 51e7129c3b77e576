#pragma once

// The host monitor's figures, gathered with one command over SSH. The command prints
// one section per source, each headed by a marker line; every section is parsed on its
// own, so a host that lacks a tool (no `ps`, no `df`) still yields the other figures.

#include "server/util/Json.h"

#include <string>

namespace corvane::server {

// The shell command that prints the sections; it takes no input from any request.
const std::string &monitorCommand();
// Builds the `MonitorSnapshot` from that command's output. Never throws.
Json parseMonitorOutput(const std::string &output);

} // namespace corvane::server
