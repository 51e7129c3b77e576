#pragma once

// The host's fixed configuration: product identity, the window table, deep-link schemes,
// update settings, the commands the client may call, the origin policy and the embedded
// asset table. Built once at start-up (see ConfigWorker.h) and read-only afterwards.

#include "client/core/net/OriginPolicy.h"
#include "host/AssetTable.h"

#include <QSize>
#include <QString>
#include <QStringList>

namespace corvane::host {

// The main window, the only one. Sizes are logical pixels of the inner (client) area.
struct WindowSettings
{
    QString label = QStringLiteral("main");
    QString content = QStringLiteral("index.html");
    QString title = QStringLiteral("Corvane Desktop");
    QSize initialSize { 1180, 760 };
    QSize minimumSize { 900, 600 };
    // No maximum size and no fixed position: the window opens centred on the screen.
    bool centered = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    // The system frame and title bar are kept; the client draws no window buttons.
    bool decorations = true;
    bool visible = true;
    bool focused = true;
    bool fullscreen = false;
    bool maximized = false;
    bool alwaysOnTop = false;
    bool transparent = false;
    bool skipTaskbar = false;
    bool contentProtection = false;
    // Files and folders dropped from the desktop reach the client's widgets.
    bool acceptsFileDrops = true;
};

struct UpdateSettings
{
    bool active = true;
    QStringList endpoints; // update feeds; none in this build
    QString pubkey; // Minisign public key; none in this build
};

struct StaticConfig
{
    QString productName;
    QString version;
    QString identifier;
    QString entryDocument;
    QStringList deepLinkSchemes;
    UpdateSettings updates;
    QString developmentUrl; // none in the shipped configuration
    WindowSettings window;
    QStringList grantedCommands;
    OriginPolicy originPolicy;
    AssetTable assets;
};

// Builds the configuration of this build. Throws std::runtime_error when the build is
// unusable (no entry document, no valid service base URL).
StaticConfig buildStaticConfig();

} // namespace corvane::host
