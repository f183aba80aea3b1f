#pragma once

#include <QString>

namespace tovrin {

// Whether a folder may hold the single-instance lock and socket: only one that the user owns
// and that nobody else can write to, since whoever made it first could otherwise watch or
// replace what is put there.
class PrivateFolderRule final
{
public:
    // Why a folder with this owner and permission mode is refused; empty when it is private.
    static QString problem(uint ownerUid, uint mode, uint userUid);
};

} // namespace tovrin
