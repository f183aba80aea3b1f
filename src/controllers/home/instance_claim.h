#pragma once

namespace tovrin {

// The program's claim to be the only running copy for this user (its lock and its hand-over
// socket), as the program lends it to the application for a restart.
class LentInstanceClaim
{
public:
    virtual ~LentInstanceClaim() = default;

    // Gives the claim up, so that a copy started now becomes the first.
    virtual void release() = 0;
    // Takes it again after a restart that did not happen; throws when that fails.
    virtual void retake() = 0;

    // The claim of the running program; null while the program lends none.
    static LentInstanceClaim *current();
    static void setCurrent(LentInstanceClaim *claim);
};

} // namespace tovrin
