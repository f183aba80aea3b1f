#pragma once

#include <QString>

namespace tovrin {

namespace platform {
struct BuildSettings;
}

// The base addresses of the four providers, made from the hosts of the build settings: the host
// without trailing "/", then "/v1" (OpenAI, Anthropic), "/openai/v1" (Groq), "/api/chat" (the
// local server's chat address) or "/api/tags" (its model list).
struct LlmEndpoints
{
    QString openAiBaseUrl;
    QString groqBaseUrl;
    QString anthropicBaseUrl;
    QString ollamaChatUrl;
    QString ollamaTagsUrl;

    static LlmEndpoints fromBuildSettings(const platform::BuildSettings &settings);
};

} // namespace tovrin
