#include "MainWindow.h"
#include "StaticConfig.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const auto config = corvane::host::buildStaticConfig();
    corvane::host::MainWindow window(config.window);
    window.show();
    return app.exec();
}
