#pragma once

#include "controllers/run_console/run_console_rules.h"
#include "models/message.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>

class QWidget;

namespace tovrin::ui {

// What a card body of the Run Console may need besides its message.
struct ConsoleCardContext
{
    // The agent's codegen verbosity, "normal" when it has none.
    QString codegenVerbosity = QStringLiteral("normal");
    bool autoExpandToolEvents = false;
    // A file-access card's decision and an input card's option, each with the message's payload.
    std::function<void(const Json &payload, const QString &optionId)> onFileAccessDecision;
    std::function<void(const Json &payload, const Json &option)> onRuntimeInputOptionSelected;
};

// Makes the bodies of the card kinds (reports, request cards, compiled runs, charts). A kind
// without a maker is shown as its message's text.
class ConsoleCardFactory final
{
public:
    // A new widget without a parent; it should answer heightForWidth.
    using Maker = std::function<QWidget *(const Message &message, const ConsoleCardContext &)>;

    void setMaker(ConsoleBodyKind kind, Maker maker) { m_makers[kind] = std::move(maker); }
    bool makes(ConsoleBodyKind kind) const { return m_makers.count(kind) > 0; }
    QWidget *make(ConsoleBodyKind kind, const Message &message,
                  const ConsoleCardContext &context) const
    {
        return m_makers.at(kind)(message, context);
    }

private:
    std::map<ConsoleBodyKind, Maker> m_makers;
};

} // namespace tovrin::ui
