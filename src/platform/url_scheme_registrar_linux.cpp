#include "platform/url_scheme_registrar.h"

#include "models/file_io.h"
#include "platform/path_style.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

const QString kDefaultsGroup = u"[Default Applications]"_s;

// An XDG base folder: the variable when it holds an absolute path (relative values are invalid
// and ignored, as the base-directory rules say), else the folder below the home folder.
QString xdgFolder(const char *variable, const QString &fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && PathStyle::isAbsolute(value)) {
        return value;
    }
    return PathStyle::join(QDir::homePath(), fallbackBelowHome);
}

// Escapes a string value of a desktop entry (the general rule, applied after quoting).
QString escapeEntryString(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        if (c == u'\\') {
            escaped += u"\\\\"_s;
        } else if (c == u'\n') {
            escaped += u"\\n"_s;
        } else if (c == u'\t') {
            escaped += u"\\t"_s;
        } else if (c == u'\r') {
            escaped += u"\\r"_s;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// One Exec argument: double-quoted with '"', '`', '$' and '\' escaped by a backslash, then the
// string escapes, then '%' doubled so no part of the path reads as a field code.
QString execArgument(const QString &argument)
{
    QString quoted = u"\""_s;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        }
        quoted += c;
    }
    quoted += u'"';
    return escapeEntryString(quoted).replace(u'%', u"%%"_s);
}

QString desktopEntry(const UrlSchemeHandler &handler)
{
    return u"[Desktop Entry]\n"
           "Type=Application\n"
           "Name=%1\n"
           "Exec=%2 %u\n"
           "MimeType=x-scheme-handler/%3;\n"
           "NoDisplay=true\n"
           "Terminal=false\n"_s.arg(escapeEntryString(handler.displayName),
                                    execArgument(handler.programPath), handler.scheme);
}

bool isGroupHeader(const QString &line)
{
    const QString trimmed = line.trimmed();
    return trimmed.startsWith(u'[') && trimmed.endsWith(u']');
}

bool hasKey(const QString &line, const QString &key)
{
    const qsizetype equals = line.indexOf(u'=');
    return equals > 0 && line.left(equals).trimmed() == key;
}

// Sets key=value in the "[Default Applications]" group of a mimeapps.list text, adding the group
// when it is missing, and keeps every other line as it was (comments, other groups, CRLF endings).
QString withDefaultApplication(const QString &text, const QString &key, const QString &value)
{
    // Lines are split at "\n" and keep any "\r", so lines we add take the file's ending.
    const QString cr = text.contains(u"\r\n"_s) ? u"\r"_s : QString();
    QStringList lines = text.split(u'\n');
    if (lines.last().isEmpty()) {
        lines.removeLast();
    }
    const QString entry = key + u'=' + value + cr;

    bool inDefaults = false;
    bool written = false;
    qsizetype insertAt = -1; // after the last non-blank line of a defaults group
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i);
        if (isGroupHeader(line)) {
            const bool firstDefaults = insertAt < 0;
            inDefaults = line.trimmed() == kDefaultsGroup;
            if (inDefaults && firstDefaults) {
                insertAt = i + 1;
            }
            continue;
        }
        if (!inDefaults) {
            continue;
        }
        if (hasKey(line, key)) {
            // Replace the first line for the key; later ones would only contradict it.
            if (written) {
                lines.removeAt(i--);
            } else {
                lines[i] = entry;
                written = true;
            }
        } else if (!written && !line.trimmed().isEmpty()) {
            insertAt = i + 1;
        }
    }

    if (!written) {
        if (insertAt >= 0) {
            lines.insert(insertAt, entry);
        } else {
            if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) {
                lines.append(cr);
            }
            lines.append(kDefaultsGroup + cr);
            lines.append(entry);
        }
    }
    return lines.join(u'\n') + u'\n';
}

class LinuxUrlSchemeRegistrar final : public UrlSchemeRegistrar
{
public:
    void registerScheme(const UrlSchemeHandler &handler) override
    {
        const QString entryName = handler.scheme + u"-url-handler.desktop"_s;
        const QString applications =
            PathStyle::join(xdgFolder("XDG_DATA_HOME", u".local/share"_s), u"applications"_s);
        FileIo::writeTextIfChanged(PathStyle::join(applications, entryName), desktopEntry(handler));

        const QString mimeApps =
            PathStyle::join(xdgFolder("XDG_CONFIG_HOME", u".config"_s), u"mimeapps.list"_s);
        // A file we cannot read as text is left alone: the registration fails instead.
        const QString before = FileIo::readUtf8IfExists(mimeApps).value_or(QString());
        const QString after =
            withDefaultApplication(before, u"x-scheme-handler/"_s + handler.scheme, entryName);
        FileIo::writeTextIfChanged(mimeApps, after);
    }
};

} // namespace

std::unique_ptr<UrlSchemeRegistrar> UrlSchemeRegistrar::create()
{
    return std::make_unique<LinuxUrlSchemeRegistrar>();
}

} // namespace tovrin::platform
