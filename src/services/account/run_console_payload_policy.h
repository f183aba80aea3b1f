#pragma once

#include "models/remote_run_console_message.h"

#include <QString>

#include <optional>

namespace tovrin {

struct Agent;
struct Message;

// Shapes one Run Console message for the companion app: its type, a body of at most 16384 bytes
// of UTF-8, the artifact placeholder and the HTML report it carries.
class RunConsolePayloadPolicy final
{
public:
    static constexpr qsizetype kMaxBodyBytes = 16384;
    static const QString kSourceRuntimeHostId;
    static const QString kArtifactBody;

    RemoteRunConsoleMessage buildMessage(const Agent &agent,
                                         const std::optional<QString> &attentionReason,
                                         const Message &message, const QString &runId,
                                         qint64 sequence, const QString &status) const;

private:
    struct Body
    {
        QString text;
        bool truncated = false;
        std::optional<qint64> originalSizeBytes;
    };

    static QString messageTypeFor(const Message &message, const QString &status);
    // The text with every CR LF made LF; empty when it is blank.
    static QString allowedBodyFor(const QString &text);
    // The text whole when it fits, else its longest prefix of whole characters that fits.
    static Body truncate(const QString &text);
};

} // namespace tovrin
