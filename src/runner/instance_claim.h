#pragma once

#include <QString>

#include <memory>

namespace tovrin {

// The mark that one copy of the program runs for this user (in this session on Windows): a lock
// file in a private folder on Linux, a named mutex on Windows. It also names the local socket
// through which later starts reach the running copy.
class InstanceClaim final
{
public:
    enum class Result {
        claimed,
        heldElsewhere,
        failed,
    };

    InstanceClaim();
    ~InstanceClaim();
    Q_DISABLE_COPY_MOVE(InstanceClaim)

    // Takes the claim; failed leaves the reason in error(). Taking it again while held by this
    // object gives claimed.
    Result claim();
    // Gives the claim up; does nothing when it is not held.
    void release();
    bool isHeld() const;

    QString error() const;
    // The local-socket name of the hand-over; known once claim() has run without failing.
    QString handOverName() const;

private:
    struct Native;
    std::unique_ptr<Native> m_native;
};

} // namespace tovrin
