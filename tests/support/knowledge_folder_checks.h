#pragma once

#include "models/file_io.h"

#include <QDir>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace tovrin::test {

// Checks a shipped knowledge folder: every index line is "- <name>: <use>", the topic files are
// exactly the names listed (plus "index.md"), and every file is non-blank UTF-8. Answers the
// listed names.
inline QStringList checkKnowledgeFolder(const QString &folder, const QString &indexPath)
{
    const QString index = FileIo::readUtf8Strict(indexPath);
    static const QRegularExpression entry(QStringLiteral("^- ([a-z0-9_]+): \\S"));
    QStringList listed;
    for (const QString &line : index.split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = entry.match(line);
        EXPECT_TRUE(match.hasMatch())
            << "index line without a name and its use: " << line.toStdString();
        listed.append(match.captured(1));
    }
    QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    files.removeOne(QStringLiteral("index.md"));
    QStringList expected;
    for (const QString &name : std::as_const(listed)) {
        expected.append(name + QStringLiteral(".md"));
    }
    expected.sort();
    EXPECT_EQ(files, expected);

    for (const QString &file : QDir(folder).entryList(QDir::Files)) {
        SCOPED_TRACE(file.toStdString());
        // Throws on bytes that are not UTF-8.
        const QString text = FileIo::readUtf8Strict(folder + u'/' + file);
        EXPECT_FALSE(text.trimmed().isEmpty());
    }
    return listed;
}

} // namespace tovrin::test
