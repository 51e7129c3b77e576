#pragma once

// The client application: created once per window, it opens the local storage, creates
// the stores (restoring the preferences before the first view is drawn), dresses the
// application in the theme and builds the root view. Stores are handed to the views
// that need them; nothing here is a global.

#include "client/core/net/OriginPolicy.h"

#include <QObject>
#include <QStringList>

#include <memory>

class QWidget;

namespace corvane {

class HostChannel;
class LanguageStore;
class LocalStorage;
class SettingsStore;
class ThemeApplier;
class ThemeStore;

struct ClientEnvironment
{
    QString productName;
    QString version;
    OriginPolicy originPolicy;
    QStringList startupUrls; // deep links the process was started with
    QString storagePath; // empty: the per-user data folder
    HostChannel *host = nullptr; // the host's command channel (vault, URL opener, deep links)
};

class ClientApplication : public QObject
{
    Q_OBJECT
public:
    explicit ClientApplication(ClientEnvironment environment, QObject *parent = nullptr);
    ~ClientApplication() override;

    // The root view for the window; owned by `parent`.
    QWidget *createRootView(QWidget *parent);

    const ClientEnvironment &environment() const { return m_environment; }
    LocalStorage &storage() { return *m_storage; }
    LanguageStore &language() { return *m_language; }
    ThemeStore &theme() { return *m_theme; }
    SettingsStore &settings() { return *m_settings; }

private:
    ClientEnvironment m_environment;
    std::unique_ptr<LocalStorage> m_storage;
    LanguageStore *m_language;
    ThemeStore *m_theme;
    SettingsStore *m_settings;
    ThemeApplier *m_themeApplier;
};

} // namespace corvane
