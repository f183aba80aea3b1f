#pragma once

#include "models/json_support.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace tovrin {

// The built-in file tools: read, write, append, replace, update a Markdown section, list a
// folder, grep, create a folder, copy and move. Every operation takes final paths (the sandbox
// has resolved them) and the call's parsed arguments, and answers with the text the model sees;
// refusals and caught failures are texts starting with "Error". Only read_file in line mode lets
// a read or decode failure escape, as FileSystemException or FormatException.
// Rewrites of a whole file go through a temporary file renamed over it, so a crash never leaves
// a half-written file.
class FileFunctionsTool final
{
public:
    // Renames a file, replacing what is at the destination; throws on failure.
    using RenameFunction = std::function<void(const QString &from, const QString &to)>;

    struct Options
    {
        // How long grep works before it lets the event loop run.
        std::chrono::milliseconds grepSlice{8};
        // The rename of move_file; by default the platform's.
        RenameFunction rename;
    };

    FileFunctionsTool();
    explicit FileFunctionsTool(Options options);

    // read_file: the whole file up to 20,000 characters, else a window of characters, or
    // numbered lines when a start or end line is given.
    QCoro::Task<QString> executeRead(QString path, std::optional<qint64> startLine = {},
                                     std::optional<qint64> endLine = {},
                                     std::optional<qint64> offset = {},
                                     std::optional<qint64> length = {}) const;
    // write_file: the whole file, or the inclusive line range of an existing file.
    QCoro::Task<QString> executeWrite(QString path, QString data,
                                      std::optional<qint64> startLine = {},
                                      std::optional<qint64> endLine = {}) const;
    // append_file: the data as given, creating the file and its folder.
    QCoro::Task<QString> executeAppend(QString path, QString data) const;
    // replace_in_file: exact, case-sensitive, non-overlapping occurrences of oldText.
    QCoro::Task<QString> executeReplace(QString path, QString oldText, QString newText,
                                        bool allowMultiple) const;
    // update_markdown_section: replaces the body of the one section with that heading (any
    // level), or adds the section at the end with the given level.
    QCoro::Task<QString> executeUpdateMarkdownSection(QString path, QString heading,
                                                      QString content, qint64 level = 2) const;

    // list_directory_files: the folder's direct entries sorted by name, optionally with times
    // and sizes.
    QCoro::Task<QString> executeListDirectoryFiles(QString path, bool includeSize,
                                                   bool includeTimestamps) const;
    // grep: the lines of text files that match the pattern, under a folder or in one file.
    QCoro::Task<QString> executeGrep(QString pattern, QString path, bool caseInsensitive,
                                     std::optional<QString> fileGlob = {},
                                     std::optional<qint64> maxResults = {}) const;
    QCoro::Task<QString> executeCreateDirectory(QString path) const;
    // copy_file and move_file replace an existing destination file; a folder at the
    // destination is left as it is and the call fails.
    QCoro::Task<QString> executeCopy(QString source, QString destination) const;
    QCoro::Task<QString> executeMove(QString source, QString destination) const;

    // The tool schemas, built fresh on every call.
    static Json readDefinition();
    static Json writeDefinition();
    static Json appendDefinition();
    static Json replaceDefinition();
    static Json updateMarkdownSectionDefinition();
    static Json listDirectoryDefinition();
    static Json grepDefinition();
    static Json createDirectoryDefinition();
    static Json copyDefinition();
    static Json moveDefinition();

private:
    QString executeReadLines(const QString &path, std::optional<qint64> startLine,
                             std::optional<qint64> endLine) const;
    QString writeLineRange(const QString &path, const QString &data,
                           std::optional<qint64> startLine, std::optional<qint64> endLine) const;

    Options m_options;
};

} // namespace tovrin
