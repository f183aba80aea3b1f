#pragma once

#include "runner/hand_over_server.h"
#include "runner/instance_claim.h"

namespace tovrin {

// The single-instance claim together with the socket on which the first copy hears later ones.
class SingleInstance final
{
public:
    explicit SingleInstance(HandOverServer::Receiver receiver);
    Q_DISABLE_COPY_MOVE(SingleInstance)

    InstanceClaim::Result claim();
    // Starts hearing hand-overs; a copy that cannot listen logs why and runs on without them.
    void listen();
    // Stops listening and gives the claim up, so that a new start becomes the first copy.
    void release();
    // Takes the claim back and listens again; false when another copy holds it meanwhile or it
    // cannot be taken.
    bool retake();

    QString error() const;
    QString handOverName() const;
    HandOverServer &server();

private:
    InstanceClaim m_claim;
    HandOverServer m_server;
};

} // namespace tovrin
