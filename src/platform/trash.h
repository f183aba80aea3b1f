#pragma once

#include <QString>

#include <memory>

namespace tovrin::platform {

// The user's recycle bin: entries moved there can be restored by the user.
class Trash
{
public:
    virtual ~Trash() = default;

    // Moves the file or folder at path (a full path) to the recycle bin. Throws
    // FileSystemException "Failed to move path to recycle bin." carrying the operating-system
    // error, or "Recycle bin operation was aborted."; on failure the entry stays where it was.
    virtual void moveToTrash(const QString &path) = 0;

    // The recycle bin of this system.
    static std::unique_ptr<Trash> create();
};

} // namespace tovrin::platform
