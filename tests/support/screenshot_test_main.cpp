// The main of the screenshot tests: a virtual X screen of their own, then the program's
// application object on it, so widgets show in real windows as users see them.
#include "runner/framework_error_application.h"
#include "web_engine_test_setup.h"
#include "xvfb_server.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

int main(int argc, char **argv)
{
    qputenv("TZ", "Europe/Berlin");
    tzset();
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    }
    // Listing the tests needs no screen.
    std::optional<tovrin::test::XvfbServer> server;
    if (listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        server.emplace();
        // Wide enough for a full-HD window, tall enough for the tallest dialogs.
        if (!server->start(1920, 1600)) {
            std::fprintf(stderr, "%s\n", server->error().c_str());
            return 1;
        }
        qputenv("DISPLAY", server->display().c_str());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    tovrin::test::prepareWebEngine();
    int status = 0;
    {
        tovrin::FrameworkErrorApplication application(argc, argv);
        ::testing::InitGoogleMock(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
