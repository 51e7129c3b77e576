#include "HostApplication.h"

#include "host/services/HostCommands.h"

#include <QBuffer>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace corvane::host {

namespace {

void writeError(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

QIcon iconFromAssets(const AssetTable &assets)
{
    const auto logo = assets.lookup(QStringLiteral("/logo.png"));
    if (!logo || logo->path != QLatin1String("/logo.png"))
        return {};
    QBuffer buffer;
    buffer.setData(logo->content);
    // The format is known: without probing, Qt does not load every image-format
    // plugin to ask it about the bytes (a measurable part of start-up).
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    // The icon lives as long as the program: it keeps the sizes window managers and the
    // views ask for, not the decoded original (256 KB at 256 pixels).
    QIcon icon;
    for (const int size : { 16, 24, 32, 48, 64 })
        icon.addPixmap(
            QPixmap::fromImage(image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    return icon;
}

} // namespace

void applyIdentity(const StaticConfig &config)
{
    QCoreApplication::setApplicationName(config.productName);
    QCoreApplication::setApplicationVersion(config.version);
    QCoreApplication::setOrganizationDomain(config.identifier);
    // Qt appends the display name to window titles that lack it; the product name is the
    // title already, so it never shows twice.
    QGuiApplication::setApplicationDisplayName(config.productName);
    QGuiApplication::setDesktopFileName(config.identifier);
}

int runApplication(QApplication &app, const StaticConfig &config, const RunOptions &options)
{
    DeepLinkService deepLinks(config.deepLinkSchemes);
    deepLinks.initialise(QCoreApplication::arguments());
    // The URL opener, the deep links and the vault commands join the channel now; the
    // hook adds the process and update services and selects the credential store.
    HostCommands commands(config, deepLinks.startupUrls());
    const StartupHook hook = commands.wrap(options.hook);

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QObject> client;
    QTimer::singleShot(0, &app, [&] {
        QApplication::setWindowIcon(iconFromAssets(config.assets));
        window = std::make_unique<MainWindow>(config.window);
        if (auto error = hook.run(config)) {
            writeError(QStringLiteral("error while setting up the application: ") + *error);
            QCoreApplication::exit(kStartupFailureExitCode);
            return;
        }
        try {
            if (options.loadClient) {
                HostContext context { config, deepLinks, *window, commands.channel(),
                    commands.credentialStore() };
                client = options.loadClient(context);
            }
        } catch (const std::exception &e) {
            writeError(QStringLiteral("error while running the application: ") + QString::fromUtf8(e.what()));
            QCoreApplication::exit(kStartupFailureExitCode);
            return;
        }
        window->present();
    });
    const int code = app.exec();
    client.reset();
    window.reset();
    return code;
}

int run(int &argc, char **argv, const RunOptions &options)
{
    const MaterializedConfig materialized
        = materializeStaticConfig(options.buildConfig, options.configStackSize);
    if (!materialized.config) {
        writeError(materialized.failure);
        return materialized.exitCode;
    }
    const StaticConfig &config = *materialized.config;
    applyIdentity(config);
    QApplication app(argc, argv);
    return runApplication(app, config, options);
}

} // namespace corvane::host
