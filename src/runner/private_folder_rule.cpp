/*
 * Judges a folder by the numbers given alone, the owner before the mode, without reading the file
 * system.
 */
#include "runner/private_folder_rule.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

constexpr uint kGroupOrOthersWrite = 0022;

} // namespace

QString PrivateFolderRule::problem(uint ownerUid, uint mode, uint userUid)
{
    if (ownerUid != userUid) {
        return u"it belongs to another user (uid %1)"_s.arg(ownerUid);
    }
    // Mode 0775 leaves 0020 here and is refused; 0755 leaves 0 and passes.
    if (mode & kGroupOrOthersWrite) {
        return u"others can write to it (mode %1)"_s.arg(mode & 07777, 4, 8, QLatin1Char('0'));
    }
    return {};
}

} // namespace tovrin
