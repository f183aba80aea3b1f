#pragma once

#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>

class QNetworkAccessManager;

namespace tovrin {

// Lists the recommended OpenAI models that an API key can use, from OpenAI's model list at the
// OpenAI base address of the build settings.
class LlmModelCatalogService final
{
public:
    explicit LlmModelCatalogService(std::unique_ptr<QNetworkAccessManager> network);
    ~LlmModelCatalogService();
    Q_DISABLE_COPY_MOVE(LlmModelCatalogService)

    // The ids of the recommended OpenAI models that the reply lists, once each, in the
    // recommended order (possibly none). Throws ArgumentError for a blank key, StateError
    // "OpenAI returned HTTP <status>..." for a refusal, FormatException for a reply that is not
    // JSON, not an object or without a "data" list, and Exception for a failed transport.
    QCoro::Task<QStringList> fetchOpenAiModels(QString apiKey);

private:
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace tovrin
