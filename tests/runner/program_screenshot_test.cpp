#include "program_sandbox.h"
#include "test_environment.h"
#include "test_paths.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::waitUntil;

// The box around every pixel of the colour.
QRect areaOf(const QImage &image, QRgb colour)
{
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == (colour & 0xFFFFFF)) {
                area |= QRect(x, y, 1, 1);
            }
        }
    }
    return area;
}

class ProgramScreenshotTest : public test::TestEnvironment
{
};

TEST_F(ProgramScreenshotTest, TheFramelessWindowShowsTheApplicationsContent)
{
    test::ProgramSandbox sandbox(tempFolder(u"program"_s));
    sandbox.installCopy(QString::fromUtf8(TOVRIN_PROGRAM_PATH),
                        QString::fromUtf8(TOVRIN_STUB_APP_PATH));
    const QString record = tempRoot() + u"/record.jsonl"_s;
    sandbox.environment().insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    sandbox.environment().insert(u"TOVRIN_STUB_RECORD"_s, record);
    sandbox.environment().insert(u"TOVRIN_STUB_ACTIONS"_s, u"customFrame,show"_s);
    sandbox.start();

    // The stub fills the whole window with magenta.
    const QRgb magenta = qRgb(0xFF, 0x00, 0xFF);
    QImage shot;
    const bool shown = waitUntil(
        [&] {
            shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
                QImage::Format_RGB32);
            return areaOf(shot, magenta) == QRect(10, 10, 1280, 720);
        },
        std::chrono::seconds(30));
    QDir().mkpath(QString::fromUtf8(TOVRIN_SCREENSHOT_DIR));
    const QString saved = QString::fromUtf8(TOVRIN_SCREENSHOT_DIR) + u"/runner_frameless.png"_s;
    shot.save(saved);
    const QRect area = areaOf(shot, magenta);
    ASSERT_TRUE(shown) << "screenshot: " << saved.toStdString() << ", magenta area " << area.x()
                       << "," << area.y() << " " << area.width() << "x" << area.height();
    // Every pixel of the window is the content's: no frame or title bar drawn into it.
    int others = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            others += (shot.pixel(x, y) & 0xFFFFFF) != (magenta & 0xFFFFFF) ? 1 : 0;
        }
    }
    EXPECT_EQ(others, 0);

    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    const nlohmann::json started = nlohmann::json::parse(lines.back().toStdString());
    ASSERT_EQ(started["event"], "started");
    EXPECT_EQ(started["window"]["frameless"], true);
    EXPECT_EQ(started["window"]["visible"], true);
}

} // namespace
} // namespace tovrin
