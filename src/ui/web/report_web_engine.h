#pragma once

#include <QHash>
#include <QList>
#include <QPointer>

#include <memory>
#include <vector>

class QWebEngineProfile;
class QWebEngineUrlRequestInterceptor;

namespace tovrin::ui {

class ReportWebView;

// The process-wide web set-up of reports, made when the first report is shown (a program that
// shows none starts no web engine): one profile off the record (no persistent cookies or cache,
// no spell checking) whose request interceptor refuses everything but the report document and
// inline data, with page scripts, plugins, error pages and local access to remote and file URLs
// off; a small pool of views that cards borrow while they are on screen; and the heights
// documents were laid out at, so that a card coming back into view takes its place at once.
// Every view it made is destroyed before the profile.
class ReportWebEngine final
{
public:
    // Views kept for reuse; a view given back beyond that is destroyed.
    static constexpr int kPoolSize = 4;

    static ReportWebEngine &instance();
    static void resetInstance();
    // Whether the engine was started in this process (tests).
    static bool isStarted();

    ~ReportWebEngine();
    Q_DISABLE_COPY_MOVE(ReportWebEngine)

    QWebEngineProfile *profile() const { return m_profile; }

    // A view without a parent: one from the pool, else a new one.
    ReportWebView *takeView();
    // Hands a view back; it is hidden and kept for the next card, or destroyed.
    void giveBack(ReportWebView *view);
    int pooledCount() const { return int(m_pool.size()); }
    // Views made so far (pooled or in use).
    int madeCount() const { return m_made; }

    // The height a document was laid out at for a width, -1 when unknown; key names the content.
    int rememberedHeight(size_t key, int width) const;
    // The height the document had at any width most recently, -1 when unknown.
    int lastHeight(size_t key) const;
    void rememberHeight(size_t key, int width, int height);

private:
    ReportWebEngine();

    QWebEngineProfile *m_profile;
    std::unique_ptr<QWebEngineUrlRequestInterceptor> m_interceptor;
    std::vector<QPointer<ReportWebView>> m_pool;
    QList<QPointer<ReportWebView>> m_views;
    int m_made = 0;
    QHash<QPair<size_t, int>, int> m_heights;
    QHash<size_t, int> m_lastHeights;
};

} // namespace tovrin::ui
