#include "runner/framework_error_application.h"
#include "web_engine_test_setup.h"

#include <QApplication>

#include <gmock/gmock.h>

#include <ctime>

int main(int argc, char **argv)
{
    // A fixed zone with an offset from UTC, so local and UTC times can never be mixed up unseen.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    tovrin::test::prepareWebEngine();
    // The program's own application object, so tests see exceptions leave event handlers as
    // the program does.
    tovrin::FrameworkErrorApplication application(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
