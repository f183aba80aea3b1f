#pragma once

class QWebEnginePage;

namespace tovrin::ui {

// What every embedded page of agent- or model-written content is refused: each permission it
// asks for (camera, microphone, location, notifications, screen capture, full screen, protocol
// handlers, file-system access, storage quota), client certificates and log-in prompts.
class WebRequestGuard final
{
public:
    WebRequestGuard() = delete;

    static void denyAll(QWebEnginePage *page);
};

} // namespace tovrin::ui
