/*
 * Loads a named Markdown file from a folder and reports failures as text in place of the content,
 * so callers get a string either way.
 */
#include "services/knowledge_base_folder.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/path_style.h"

using namespace Qt::StringLiterals;

namespace tovrin {

using platform::PathStyle;

QString KnowledgeBaseFolder::loadFile(const QString &folder, const QString &name)
{
    if (name.isEmpty()) {
        return u"Error: name must not be empty."_s;
    }
    const QString notFound = u"Knowledge base file not found: "_s + name;
    const QString file = PathStyle::withoutDotSegments(PathStyle::join(folder, name + u".md"_s));
    // Tested on the path after its dot segments are removed: with folder "/kb", the name "../x"
    // becomes "/x.md" and is answered as not found, while "a/../b" becomes "/kb/b.md" and passes.
    if (PathStyle::isAbsolute(name) || name.startsWith(PathStyle::separator())
        || !PathStyle::isSameOrInside(folder, file) || PathStyle::pathsEqual(folder, file)) {
        return notFound;
    }
    if (!FileIo::isFile(file)) {
        return notFound;
    }
    try {
        return FileIo::readUtf8Strict(file);
    } catch (const std::exception &error) {
        return u"Error reading knowledge base file: "_s + errorText(error);
    }
}

} // namespace tovrin
