#include "program_sandbox.h"
#include "test_environment.h"
#include "test_paths.h"
#include "wait.h"
#include "xvfb_server.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::waitUntil;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// The program on a virtual 1920 x 1080 X screen, photographed from outside as a user sees it.
class StartupScreenshotTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        m_sandbox.emplace(tempFolder(u"program"_s));
        m_sandbox->useProgram(QString::fromUtf8(TOVRIN_PROGRAM_PATH));
    }

    void TearDown() override
    {
        m_sandbox.reset();
        TestEnvironment::TearDown();
    }

    // Starts the X server and gives its display name, ":<number>", empty when it did not start.
    QString startServer()
    {
        if (!m_server.start(kScreenWidth, kScreenHeight)) {
            return {};
        }
        return QString::fromStdString(m_server.display());
    }

    QProcessEnvironment displayEnvironment(const QString &display)
    {
        QProcessEnvironment &environment = m_sandbox->environment();
        environment.insert(u"DISPLAY"_s, display);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        // The program's own folder is the application root, as in a user's installation.
        environment.remove(u"TOVRINAI_APP_ROOT"_s);
        return environment;
    }

    // What the screen shows now; a null image when it cannot be read.
    QImage grab(const QProcessEnvironment &environment) const
    {
        const QString path = tempRoot() + u"/screen.png"_s;
        QProcess grabber;
        grabber.setProcessEnvironment(environment);
        grabber.start(QString::fromUtf8(TOVRIN_SCREEN_GRAB_PATH), {path});
        if (!grabber.waitForFinished(10000) || grabber.exitCode() != 0) {
            return {};
        }
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }

    test::XvfbServer m_server;
    std::optional<test::ProgramSandbox> m_sandbox;
};

// The box around every pixel that is not the black of the bare screen.
QRect shownArea(const QImage &image)
{
    QRect area;
    for (int y = 0; y < image.height(); y += 2) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 2) {
            if ((line[x] & 0xFFFFFF) != 0) {
                area |= QRect(x, y, 2, 2);
            }
        }
    }
    return area;
}

int countPixels(const QImage &image, const QRect &area, const std::function<bool(QColor)> &match)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += match(QColor(image.pixel(x, y))) ? 1 : 0;
        }
    }
    return count;
}

TEST_F(StartupScreenshotTest, AFreshMachineShowsTheSignInDialogOverTheBlankInACentredWindow)
{
    const QString display = startServer();
    ASSERT_FALSE(display.isEmpty()) << m_server.error();
    const QProcessEnvironment environment = displayEnvironment(display);

    ASSERT_EQ(m_sandbox->start().state(), QProcess::Running);

    // The window is 1400 x 900 in the middle of the screen; without a stored session the home
    // screen shows an empty area with the sign-in dialog, its texts in the light on-surface
    // colour, in the middle of it.
    const QRect expected(260, 90, 1400, 900);
    const QRect middle(expected.center().x() - 300, expected.top(), 600, expected.height());
    const auto lightText = [](QColor c) { return c.lightnessF() > 0.9; };
    QImage shot;
    const bool shown = waitUntil(
        [&] {
            shot = grab(environment);
            return !shot.isNull() && shownArea(shot) == expected
                   && countPixels(shot, middle, lightText) > 100;
        },
        std::chrono::seconds(30));

    QDir().mkpath(QString::fromUtf8(TOVRIN_SCREENSHOT_DIR));
    const QString saved = QString::fromUtf8(TOVRIN_SCREENSHOT_DIR) + u"/startup_sign_in_dark.png"_s;
    if (!shot.isNull()) {
        shot.save(saved);
    }
    ASSERT_TRUE(shown) << "screenshot: " << saved.toStdString() << ", shown area "
                       << shownArea(shot).x() << "," << shownArea(shot).y() << " "
                       << shownArea(shot).width() << "x" << shownArea(shot).height();
    EXPECT_EQ(shot.size(), QSize(kScreenWidth, kScreenHeight));

    // A dark backdrop: the window's edges are in the dark surface shades.
    for (const QPoint at : {QPoint(270, 540), QPoint(960, 980), QPoint(1650, 540)}) {
        SCOPED_TRACE(at.x());
        EXPECT_LT(QColor(shot.pixel(at)).lightnessF(), 0.25);
    }
    // The blank holds nothing else: no text left or right of the dialog.
    for (const QRect side :
         {QRect(expected.left(), expected.top(), 300, expected.height()),
          QRect(expected.right() - 299, expected.top(), 300, expected.height())}) {
        SCOPED_TRACE(side.x());
        EXPECT_EQ(countPixels(shot, side, lightText), 0);
    }
}

} // namespace
} // namespace tovrin
