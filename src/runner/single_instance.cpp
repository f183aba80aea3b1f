/*
 * Joins the claim and the hand-over server into one life cycle. A successful claim() comes before
 * listen(), release() ends both, and retake() runs both steps again.
 */
#include "runner/single_instance.h"

#include "runner/runner_logging.h"

#include <QLoggingCategory>

namespace tovrin {

Q_LOGGING_CATEGORY(lcRunner, "tovrin.runner")

SingleInstance::SingleInstance(HandOverServer::Receiver receiver)
    : m_server(std::move(receiver))
{
}

InstanceClaim::Result SingleInstance::claim()
{
    return m_claim.claim();
}

void SingleInstance::listen()
{
    if (m_server.isListening()) {
        return;
    }
    if (!m_server.listen(m_claim.handOverName())) {
        qCWarning(lcRunner).noquote()
            << "Cannot hear later starts of the program, which will not reach this one:"
            << m_server.errorString();
    }
}

void SingleInstance::release()
{
    // The server closes before the claim is free, so a new first copy does not find this one still
    // listening.
    m_server.close();
    m_claim.release();
}

bool SingleInstance::retake()
{
    const InstanceClaim::Result result = m_claim.claim();
    if (result != InstanceClaim::Result::claimed) {
        // A claim held elsewhere is an ordinary outcome and is not logged.
        if (result == InstanceClaim::Result::failed) {
            qCWarning(lcRunner).noquote()
                << "Cannot take the single-instance claim back:" << m_claim.error();
        }
        return false;
    }
    // The result tells of the claim alone: it is true even when listening fails.
    listen();
    return true;
}

QString SingleInstance::error() const
{
    return m_claim.error();
}

QString SingleInstance::handOverName() const
{
    return m_claim.handOverName();
}

HandOverServer &SingleInstance::server()
{
    return m_server;
}

} // namespace tovrin
