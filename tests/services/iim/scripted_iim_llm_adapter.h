#pragma once

#include "services/iim/engine/iim_llm_adapter.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace tovrin::test {

// What a scripted model is asked and what it answers, shared by every adapter made over it.
struct IimScript
{
    struct Call
    {
        QString agentId;
        QString prompt;
        QString systemText;
    };

    // Replies given in order; an empty queue answers "{}".
    std::deque<QString> replies;
    std::vector<Call> calls;
    // Runs while the model "thinks", before the reply is handed back.
    std::function<void()> whileAnswering;
};

// A model adapter that answers from a script instead of a model.
class ScriptedIimLlmAdapter final : public iim::IimLlmAdapter
{
public:
    explicit ScriptedIimLlmAdapter(std::shared_ptr<IimScript> script)
        : m_script(std::move(script))
    {
    }

    QCoro::Task<QString> complete(QString agentId, QString prompt, QString systemText) override
    {
        m_script->calls.push_back({agentId, prompt, systemText});
        if (m_script->whileAnswering) {
            m_script->whileAnswering();
        }
        QString reply = QStringLiteral("{}");
        if (!m_script->replies.empty()) {
            reply = m_script->replies.front();
            m_script->replies.pop_front();
        }
        co_return reply;
    }

private:
    std::shared_ptr<IimScript> m_script;
};

} // namespace tovrin::test
