#pragma once

#include <QSet>
#include <QString>

namespace tovrin::platform {

// The rules for local paths that a user or a model names outside an agent's workspace (file
// access requests). Both systems' rules are pure text functions, compiled everywhere; the
// program uses the native set (PathStyle::localPathRules()).
//
// Windows: a drive path ("C:\") or two backslashes and at least three characters; "/" becomes
// "\"; comparisons are lower-cased. Linux: a leading "/"; a path is only trimmed; comparisons
// are exact; "~" is not expanded.
class LocalPathRules final
{
public:
    explicit LocalPathRules(bool windows);

    bool isWindows() const { return m_windows; }

    // The trimmed path (Windows: with every "/" turned into "\").
    QString normalize(const QString &path) const;
    // Whether the text is a local absolute path.
    bool looksAbsolute(const QString &path) const;
    // The form in which two normalised paths are compared.
    QString comparisonKey(const QString &path) const;
    // The comparison keys of every local absolute path written in the text. A path runs to the
    // end of its line or to one of the characters " < > | ? *, blanks included. Linux: a "/"
    // that follows a letter, a digit or one of "._~/:-" starts none (so "and/or" and web
    // addresses give none).
    QSet<QString> pathsInText(const QString &text) const;

private:
    bool m_windows;
};

} // namespace tovrin::platform
