#include "app/web_module.h"

#include "ui/web_panels.h"
#include "ui/widgets/theme_roles.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLibrary>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcApp, "tovrin.app")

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

ui::WebPanelMakers WebModule::makers(std::shared_ptr<WebModule> module)
{
    ui::WebPanelMakers makers;
    makers.pageViewer = [module](const PageTabContent &content, QWidget *current) -> QWidget * {
        if (ui::WebPanels *panels = module->panels()) {
            return panels->pageViewer(content, current);
        }
        return current ? current : unavailableLabel(u"Page \"%1\""_s.arg(content.pageName));
    };
    makers.filePreview = [module]() -> ui::FilePreview {
        if (ui::WebPanels *panels = module->panels()) {
            return panels->filePreview();
        }
        return ui::FilePreview{unavailableLabel(u"The preview"_s),
                               [](const QString &, int, const QString &) {}};
    };
    makers.reportCard = [module](ConsoleBodyKind kind, const Message &message,
                                 const ui::ConsoleCardContext &context) -> QWidget * {
        if (ui::WebPanels *panels = module->panels()) {
            return panels->reportCard(kind, message, context);
        }
        return unavailableLabel(u"The report"_s);
    };
    return makers;
}

} // namespace tovrin
