// Shared main() for the test programs: one application object for the whole run
// (a QApplication for widget tests), and a private data folder per process so
// tests never read or write the user's own storage.

#ifdef CORVANE_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QTemporaryDir dataDir;
    if (qEnvironmentVariableIsEmpty("CORVANE_DATA_DIR"))
        qputenv("CORVANE_DATA_DIR", dataDir.path().toUtf8());
    // Widget tests draw offscreen, also when ctest lists them (test discovery does not
    // get the tests' environment).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
