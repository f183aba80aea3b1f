#pragma once

#include "platform/local_path_rules.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace tovrin::platform {

// The native path rules, stated once for every service. Windows joins with "\" and turns "/"
// into "\"; Linux keeps its paths as they are and joins with "/".
class PathStyle final
{
public:
    static QChar separator();
    static bool isWindows();

    // The path with the native separators (Windows: every "/" becomes "\"; Linux: unchanged).
    static QString toNative(const QString &path);

    // The join used for application paths: trailing separators of left and leading separators of
    // right are dropped and one separator joins them. An empty left gives a separator and the
    // right part; an empty right gives the left part and a separator. A right part that is itself
    // absolute never replaces the base.
    static QString join(const QString &left, const QString &right);
    // The join used inside agent workspaces: as join(), except that an empty child gives the base.
    static QString joinChild(const QString &base, const QString &child);

    // Linux: a leading "/". Windows: a drive ("C:\") or UNC ("\\server") path; a single leading
    // "/" or "\" is not absolute there.
    static bool isAbsolute(const QString &path);

    // Comparisons of paths: case-sensitive on Linux, lower-cased on Windows.
    static QString comparisonKey(const QString &path);
    static bool pathsEqual(const QString &a, const QString &b);
    // The path with native separators and without "." segments, empty segments and the segments
    // that ".." climbs out of (never above the leading separators); purely textual, so links are
    // not resolved.
    static QString withoutDotSegments(const QString &path);
    // Whether path is root itself or lies below it, both taken without dot segments and compared
    // by the native rule.
    static bool isSameOrInside(const QString &root, const QString &path);

    // The rules of local paths named outside the workspace (file-access requests), native.
    static LocalPathRules localPathRules();

    static QUrl fileUri(const QString &path);
    // The file URI text of a normalised local path, as access grants store it. Linux: the local
    // file URL (a path holding a NUL character has none). Windows: the drive path with forward
    // slashes, a UNC server as host, segments percent-encoded (a drive letter not followed by "\",
    // or a character Windows forbids in paths, has none). None when the path cannot form one.
    static std::optional<QString> grantFileUri(const QString &path);
};

} // namespace tovrin::platform
