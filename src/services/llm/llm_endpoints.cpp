/*
 * Builds the provider addresses by plain text joining; both local-server addresses come from the
 * one ollama host.
 */
#include "services/llm/llm_endpoints.h"

#include "platform/build_settings.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Strips all trailing slashes before joining, so "host//" with "/v1" gives "host/v1". A blank host
// yields the bare path.
QString withPath(const QString &host, const QString &path)
{
    QString base = host.trimmed();
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    return base + path;
}

} // namespace

LlmEndpoints LlmEndpoints::fromBuildSettings(const platform::BuildSettings &settings)
{
    LlmEndpoints endpoints;
    endpoints.openAiBaseUrl = withPath(settings.openAiBaseUrl, u"/v1"_s);
    endpoints.groqBaseUrl = withPath(settings.groqBaseUrl, u"/openai/v1"_s);
    endpoints.anthropicBaseUrl = withPath(settings.anthropicBaseUrl, u"/v1"_s);
    endpoints.ollamaChatUrl = withPath(settings.ollamaBaseUrl, u"/api/chat"_s);
    endpoints.ollamaTagsUrl = withPath(settings.ollamaBaseUrl, u"/api/tags"_s);
    return endpoints;
}

} // namespace tovrin
