#pragma once

#include "models/json_support.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace tovrin {

// What a file-access request card shows.
struct FileAccessCardText
{
    // "<requester> wants <access word> access".
    QString header;
    QString path;
    // "Tool: <tool>".
    QString toolLine;
    // "Reason: <reason>", empty when the request gives none.
    QString reasonLine;
    // Set once the main screen wrote a decision: the decision buttons give way to this outcome.
    bool decided = false;
    bool approved = false;
    QString decisionLine;
};

// One option of an input request as its button shows it.
struct InputOptionButtonText
{
    // The option map as the run engine wrote it; a press hands it back unchanged.
    Json option;
    QString label;
    bool disabled = false;
    // Empty when the button has no tooltip.
    QString toolTip;
    // An option that grants access to a whole folder: outlined, with a warning icon.
    bool outlinedWithWarning = false;

    friend bool operator==(const InputOptionButtonText &, const InputOptionButtonText &) = default;
};

// What an input request card shows below its header.
struct InputCardText
{
    QString prompt;
    // "Reason: <reason>", empty when the request gives none.
    QString reasonLine;
    // "Selected <label>." once an option was chosen; then no options are offered.
    QString selectedLine;
    QList<InputOptionButtonText> options;
    // The hint shown when there is neither a choice nor an option, else empty.
    QString replyHint;
};

// One tool call of a compiled run.
struct CompiledToolCallText
{
    bool ok = true;
    // "<tool> → ok" or "<tool> → error: <error>".
    QString line;
    // The collapsible block: "<tool>" or "<tool> (error)", the server, the arguments and the
    // result or error, one per line.
    QString verboseText;
};

// The body of a "compiled_run" message at a verbosity.
struct CompiledRunText
{
    QString progressText;
    bool verbose = false;
    // Empty at verbosity "minimal".
    QList<CompiledToolCallText> toolCalls;
    // The run's error, shown only for a failed run.
    QString error;
};

// The texts and decisions of the Run Console's request cards and compiled-run bodies, read from
// the payloads the run engine writes. Pure functions; a payload of any shape reads without
// throwing (a key of the wrong type reads as its text form where text is expected).
class RunConsoleCardRules final
{
public:
    RunConsoleCardRules() = delete;

    static constexpr QStringView kFolderWarning =
        u"Folder access exposes other files in the same folder. Prefer file access unless this "
        u"run needs several workbooks from that folder.";
    static constexpr QStringView kInputHeader = u"Input needed to continue";
    static constexpr QStringView kReplyHint = u"Reply in the message box to continue.";
    static constexpr QStringView kCompiledRunNote =
        u"⚡ Ran via compiled workflow — no LLM was used for this run.";

    // "write", "read/write" for "read_write", "read" for anything else.
    static QString accessLabel(const QString &access);
    static FileAccessCardText fileAccessCard(const Json &payload);

    static InputCardText inputCard(const Json &payload);
    static InputOptionButtonText optionButton(const Json &option);

    static CompiledRunText compiledRun(const Json &payload, const QString &verbosity);
    static CompiledToolCallText compiledToolCall(const Json &call);
    // Two blanks per level; a value JSON cannot carry (a number that is not finite) in its text
    // form. Very deep values and very long results are cut, so that a card stays cheap to show.
    static QString prettyJson(const Json &value);
};

} // namespace tovrin
