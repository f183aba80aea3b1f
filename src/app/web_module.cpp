#include "app/web_module.h"

#include "app/app_logging.h"
#include "app/web_panel_slot.h"
#include "ui/run_console/console_card_factory.h"
#include "ui/web_panels.h"
#include "ui/widgets/theme_roles.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLibrary>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <optional>
#include <tuple>

// Qt's own setter of the context that every OpenGL context of the process shares with, as the
// web engine calls it.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Start-up measurements tell from this line whether the module was loaded before or after the
// first paint.
Q_LOGGING_CATEGORY(lcStartup, "tovrin.startup", QtWarningMsg)

QOpenGLContext *g_shareContext = nullptr;

// The web engine's views share an OpenGL context with the windows. Set up when the process
// starts, making that context took about 100 ms before the first paint (with software
// rendering), for views that only come later: it is made here, before the module loads the web
// engine, which then takes it as its own. Windows and OpenGL widgets share with it from then on.
void shareOpenGlContexts()
{
    if (QOpenGLContext::globalShareContext()) {
        return;
    }
    // Set up even where it cannot be created (a platform without OpenGL), as Qt does at the
    // start: the engine asks the shared context for its format.
    g_shareContext = new QOpenGLContext;
    g_shareContext->setFormat(QSurfaceFormat::defaultFormat());
    g_shareContext->create();
    qt_gl_set_global_share_context(g_shareContext);
    qAddPostRoutine([] {
        qt_gl_set_global_share_context(nullptr);
        delete g_shareContext;
        g_shareContext = nullptr;
    });
}

// What stands in place of a web panel when the module cannot be used.
QLabel *unavailableLabel(const QString &what)
{
    QLabel *label =
        ui::styledLabel(u"%1 cannot be shown: the web view module could not be loaded."_s.arg(what),
                        ui::TextStyle{14, QFont::Normal, ui::ThemeRole::onSurfaceVariant}, nullptr);
    label->setObjectName(u"webPanelUnavailable"_s);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setMargin(16);
    return label;
}

} // namespace

WebModule::WebModule(ExternalUrlService &urls, QString path)
    : m_urls(urls)
    , m_path(std::move(path))
{
}

// The module stays loaded once loaded: widgets it made may outlive this object.
WebModule::~WebModule() = default;

QString WebModule::defaultPath()
{
    return QCoreApplication::applicationDirPath() + u"/data/app_web"_s;
}

ui::WebPanels *WebModule::panels()
{
    if (!m_tried) {
        m_tried = true;
        load();
    }
    return m_panels.get();
}

void WebModule::load()
{
    qCInfo(lcStartup) << "Web view module loading";
    shareOpenGlContexts();
    auto library = std::make_unique<QLibrary>(m_path);
    if (!library->load()) {
        qCWarning(lcApp).noquote()
            << "The web view module could not be loaded:" << library->errorString();
        return;
    }
    const auto entry =
        reinterpret_cast<ui::WebPanelsEntry>(library->resolve(ui::kWebPanelsEntryName));
    if (!entry) {
        qCWarning(lcApp).noquote() << "The web view module has no entry:" << library->errorString();
        return;
    }
    m_panels.reset(entry(&m_urls));
    if (!m_panels) {
        qCWarning(lcApp).noquote() << "The web view module made no panels:" << m_path;
        return;
    }
    m_library = std::move(library);
}

QWidget *WebModule::madeOrSlot(std::function<QWidget *()> make, std::weak_ptr<WebModule> self)
{
    if (m_tried) {
        return make();
    }
    auto *slot = new WebPanelSlot(std::move(make), [self] {
        if (const std::shared_ptr<WebModule> module = self.lock()) {
            module->fillWaitingSlots();
        }
    });
    m_waiting.append(slot);
    return slot;
}

void WebModule::fillWaitingSlots()
{
    const QList<QPointer<WebPanelSlot>> waiting = std::exchange(m_waiting, {});
    for (const QPointer<WebPanelSlot> &slot : waiting) {
        if (slot) {
            slot->fill();
        }
    }
}

QWidget *WebModule::pageViewer(const PageTabContent &content, QWidget *current)
{
    if (ui::WebPanels *made = panels()) {
        return made->pageViewer(content, current);
    }
    return current ? current : unavailableLabel(u"Page \"%1\""_s.arg(content.pageName));
}

ui::FilePreview WebModule::filePreview()
{
    if (ui::WebPanels *made = panels()) {
        return made->filePreview();
    }
    return ui::FilePreview{unavailableLabel(u"The preview"_s),
                           [](const QString &, int, const QString &) {}};
}

QWidget *WebModule::reportCard(ConsoleBodyKind kind, const Message &message,
                               const ui::ConsoleCardContext &context)
{
    if (ui::WebPanels *made = panels()) {
        return made->reportCard(kind, message, context);
    }
    return unavailableLabel(u"The report"_s);
}

ui::WebPanelMakers WebModule::makers(std::shared_ptr<WebModule> module)
{
    ui::WebPanelMakers makers;
    makers.pageViewer = [module](const PageTabContent &content, QWidget *current) -> QWidget * {
        auto *slot = qobject_cast<WebPanelSlot *>(current);
        if (!slot) {
            if (current) {
                return module->pageViewer(content, current);
            }
            return module->madeOrSlot(
                [module, content] { return module->pageViewer(content, nullptr); }, module);
        }
        if (!slot->isFilled()) {
            slot->setMake([module, content] { return module->pageViewer(content, nullptr); });
        } else if (slot->panel()) {
            module->pageViewer(content, slot->panel());
        }
        return slot;
    };
    makers.filePreview = [module]() -> ui::FilePreview {
        if (module->m_tried) {
            return module->filePreview();
        }
        // The inputs handed to the slot before the preview exists, and the preview once it does.
        struct Pending
        {
            std::optional<std::tuple<QString, int, QString>> inputs;
            ui::FilePreview preview;
        };
        auto pending = std::make_shared<Pending>();
        QWidget *slot = module->madeOrSlot(
            [module, pending]() -> QWidget * {
                pending->preview = module->filePreview();
                if (pending->inputs && pending->preview.setInputs) {
                    std::apply(pending->preview.setInputs, *pending->inputs);
                }
                return pending->preview.widget;
            },
            module);
        return ui::FilePreview{
            slot, [pending](const QString &path, int reloadCounter, const QString &agentFolder) {
                pending->inputs = std::make_tuple(path, reloadCounter, agentFolder);
                if (pending->preview.setInputs) {
                    pending->preview.setInputs(path, reloadCounter, agentFolder);
                }
            }};
    };
    makers.reportCard = [module](ConsoleBodyKind kind, const Message &message,
                                 const ui::ConsoleCardContext &context) -> QWidget * {
        return module->madeOrSlot(
            [module, kind, message, context] { return module->reportCard(kind, message, context); },
            module);
    };
    return makers;
}

} // namespace tovrin
