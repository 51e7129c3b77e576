#include "ClientApplication.h"

#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/core/storage/LocalStorage.h"
#include "client/ui/ProductFrame.h"
#include "client/ui/ThemeApplier.h"

namespace corvane {

ClientApplication::ClientApplication(ClientEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_storage(std::make_unique<LocalStorage>(
          m_environment.storagePath.isEmpty() ? LocalStorage::defaultFilePath() : m_environment.storagePath))
    , m_language(new LanguageStore(m_storage.get(), this))
    , m_theme(new ThemeStore(m_storage.get(), this))
    , m_settings(new SettingsStore(m_storage.get(), this))
    , m_themeApplier(new ThemeApplier(m_theme, m_settings, this))
{
}

ClientApplication::~ClientApplication()
{
    // The stores point at the storage; let them go first.
    const QObjectList stores = children();
    qDeleteAll(stores);
}

QWidget *ClientApplication::createRootView(QWidget *parent)
{
    return new ProductFrame(m_language, m_environment.productName, m_environment.version, parent);
}

} // namespace corvane
