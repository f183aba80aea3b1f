/*
 * Answers existence checks for one folder from a map filled by a single listing. Each question
 * goes through childName, which picks out a direct child, and knownKind, which looks it up or says
 * that the file system must be asked. ensureDirectory and noteRemoved keep the map in step;
 * changes made to the folder in other ways stay unseen.
 */
#include "services/agents/folder_entries.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/path_style.h"

using tovrin::platform::DirectoryEntryKind;
using tovrin::platform::PathStyle;

namespace tovrin {

namespace {

bool isSeparator(QChar c)
{
    // Outside Windows a backslash is an ordinary character in a file name.
    return c == u'/' || (PathStyle::isWindows() && c == u'\\');
}

} // namespace

FolderEntries FolderEntries::listed(const QString &folder)
{
    FolderEntries entries;
    entries.m_folder = folder;
    try {
        for (const platform::DirectoryEntry &entry : platform::FileSystem::listDirectory(folder)) {
            entries.m_entries.insert(PathStyle::comparisonKey(entry.name), entry.kind);
        }
        // Set only after the whole listing succeeded, so a partial one is not used to call an
        // entry missing.
        entries.m_listed = true;
    } catch (const FileSystemException &) {
        // Unlisted: every question goes to the file system, which gives its own answers.
        entries.m_entries.clear();
    }
    return entries;
}

// With the folder /a/b, the path /a/b/c gives c, while /a/b, /a/bcd and /a/b/c/d give an empty
// name. The folder part must match exactly; another spelling of it is left to the file system.
QString FolderEntries::childName(const QString &path) const
{
    const qsizetype length = m_folder.size();
    if (!m_listed || path.size() <= length + 1 || !path.startsWith(m_folder)
        || !isSeparator(path.at(length))) {
        return {};
    }
    const QString name = path.mid(length + 1);
    for (const QChar c : name) {
        if (isSeparator(c)) {
            return {};
        }
    }
    return name == u"." || name == u".." ? QString() : name;
}

FolderEntries::Known FolderEntries::knownKind(const QString &path) const
{
    const QString name = childName(path);
    if (name.isEmpty()) {
        return Known::ask;
    }
    const auto found = m_entries.constFind(PathStyle::comparisonKey(name));
    if (found == m_entries.cend()) {
        // The listing is complete for direct children, so absence from the map means absence from
        // the folder.
        return Known::missing;
    }
    switch (*found) {
    case DirectoryEntryKind::file:
        return Known::file;
    case DirectoryEntryKind::directory:
        return Known::directory;
    case DirectoryEntryKind::other:
        return Known::other;
    case DirectoryEntryKind::link:
        // Links are followed, as the file system's own checks do.
        return Known::ask;
    }
    return Known::ask;
}

bool FolderEntries::exists(const QString &path) const
{
    const Known kind = knownKind(path);
    return kind == Known::ask ? FileIo::exists(path) : kind != Known::missing;
}

bool FolderEntries::isDirectory(const QString &path) const
{
    const Known kind = knownKind(path);
    return kind == Known::ask ? FileIo::isDirectory(path) : kind == Known::directory;
}

void FolderEntries::ensureDirectory(const QString &path)
{
    if (knownKind(path) == Known::directory) {
        return;
    }
    // The map is updated after this call, so a failure that throws records nothing.
    FileIo::ensureDirectory(path);
    const QString name = childName(path);
    if (!name.isEmpty()) {
        m_entries.insert(PathStyle::comparisonKey(name), DirectoryEntryKind::directory);
    }
}

void FolderEntries::noteRemoved(const QString &path)
{
    const QString name = childName(path);
    if (!name.isEmpty()) {
        m_entries.remove(PathStyle::comparisonKey(name));
    }
}

} // namespace tovrin
