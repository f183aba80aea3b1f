// An application library for the program's tests. It records what the program hands it, as JSON
// lines in the file named by TOVRIN_STUB_RECORD, and acts as TOVRIN_STUB_ACTIONS tells it at
// start-up ("customFrame", "show", "minimize", "fail", comma-separated). Hand-over arguments
// "stub:report", "stub:minimize", "stub:release" (see retakeOnRequest) and "stub:close" act on the
// running window; every hand-over is recorded with the window's state as it arrives.
#include "app/window_frame_api.h"

#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QMainWindow>
#include <QPalette>
#include <QTimer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

WindowFrameApi g_frame{};

QMainWindow *hostWindow()
{
    return static_cast<QMainWindow *>(g_frame.hostWindow(g_frame.context));
}

void record(nlohmann::json line)
{
    line["pid"] = QCoreApplication::applicationPid();
    QFile file(qEnvironmentVariable("TOVRIN_STUB_RECORD"));
    if (file.open(QIODevice::Append)) {
        file.write(QByteArray::fromStdString(line.dump() + "\n"));
    }
}

// After "stub:release", each time the file "<record>.retake" appears the claim is asked back and
// the file removed.
void retakeOnRequest()
{
    auto *timer = new QTimer(hostWindow());
    QObject::connect(timer, &QTimer::timeout, timer, [] {
        const QString trigger = qEnvironmentVariable("TOVRIN_STUB_RECORD") + u".retake"_s;
        if (QFile::exists(trigger)) {
            record({{"event", "retake"}, {"result", g_frame.retakeInstanceClaim(g_frame.context)}});
            QFile::remove(trigger);
        }
    });
    timer->start(20);
}

nlohmann::json windowState()
{
    const QMainWindow *window = hostWindow();
    nlohmann::json sizes = nlohmann::json::array();
    for (const QSize size : window->windowIcon().availableSizes()) {
        sizes.push_back(size.width());
    }
    const QRect geometry = window->geometry();
    return {{"visible", window->isVisible()},
            {"minimized", window->isMinimized()},
            {"maximized", window->isMaximized()},
            {"frameless", window->windowFlags().testFlag(Qt::FramelessWindowHint)},
            {"title", window->windowTitle().toStdString()},
            {"x", geometry.x()},
            {"y", geometry.y()},
            {"width", geometry.width()},
            {"height", geometry.height()},
            {"iconSizes", sizes}};
}

void onHandOver(void *, const char *const *arguments, int count)
{
    const std::vector<std::string> received(arguments, arguments + count);
    record({{"event", "handOver"}, {"arguments", received}, {"window", windowState()}});
    for (const std::string &argument : received) {
        if (argument == "stub:report") {
            record({{"event", "report"}, {"window", windowState()}});
        } else if (argument == "stub:minimize") {
            g_frame.minimize(g_frame.context);
        } else if (argument == "stub:release") {
            record(
                {{"event", "release"}, {"result", g_frame.releaseInstanceClaim(g_frame.context)}});
            retakeOnRequest();
        } else if (argument == "stub:close") {
            g_frame.close(g_frame.context);
        }
    }
}

} // namespace

extern "C" Q_DECL_EXPORT int tovrinRunApp(const WindowFrameApi *frame, const char *const *arguments,
                                          int argumentCount)
{
    g_frame = *frame;
    const std::vector<std::string> received(arguments, arguments + argumentCount);
    const QStringList actions = qEnvironmentVariable("TOVRIN_STUB_ACTIONS").split(u',');
    record({{"event", "start"}, {"arguments", received}});
    if (actions.contains(u"fail"_s)) {
        return 1;
    }
    // Content that a screenshot can find: the whole window in magenta.
    auto *content = new QWidget;
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, QColor(0xFF, 0x00, 0xFF));
    content->setPalette(palette);
    hostWindow()->setCentralWidget(content);

    g_frame.setHandOverCallback(g_frame.context, &onHandOver, nullptr);
    if (actions.contains(u"customFrame"_s)) {
        g_frame.useCustomFrame(g_frame.context);
    }
    if (actions.contains(u"show"_s)) {
        g_frame.show(g_frame.context);
    }
    if (actions.contains(u"minimize"_s)) {
        g_frame.minimize(g_frame.context);
    }
    record({{"event", "started"}, {"window", windowState()}});
    return 0;
}
