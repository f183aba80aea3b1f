/*
 * Stores each instance as a JSON state file plus a log of evidence, one JSON object per line. All
 * paths go through instancePath, which cleans the id, so state and evidence of one id land in the
 * same folder. A state is replaced as a whole, while evidence is added at the end and read back in
 * file order.
 */
#include "services/iim/storage/iim_state_store.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/path_style.h"

using namespace Qt::StringLiterals;

namespace tovrin::iim {

namespace {

// The lines of a text, ended by "\n", "\r\n" or a lone "\r"; a final line end starts no line.
QStringList splitLines(const QString &text)
{
    QStringList lines;
    QString current;
    // Tells an unfinished last line from no line at all: "a\nb" gives "a" and "b", "a\n" gives
    // only "a", and "a\n\n" gives "a" and an empty line.
    bool open = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\n' || c == u'\r') {
            // Steps over the second half of "\r\n"; otherwise each such line end would add an
            // empty line.
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
                ++i;
            }
            lines.append(current);
            current.clear();
            open = false;
        } else {
            current.append(c);
            open = true;
        }
    }
    if (open) {
        lines.append(current);
    }
    return lines;
}

} // namespace

FileBackedIimStateStore::FileBackedIimStateStore(QString agentRoot)
    : m_agentRoot(std::move(agentRoot))
{
}

QString FileBackedIimStateStore::sanitizeInstanceId(const QString &instanceId)
{
    QString name = instanceId.trimmed();
    if (name.isEmpty()) {
        return u"default"_s;
    }
    static const QString kForbidden = u"\\/:*?\"<>|"_s;
    for (QChar &c : name) {
        if (kForbidden.contains(c)) {
            c = u'_';
        }
    }
    // "." and ".." would name the instances folder or its parent.
    if (name.count(u'.') == name.size()) {
        // In ".." two of two characters are dots, so it becomes "__"; "v1.2" has one dot in four
        // and stays. An empty name would match as well, but has already returned as "default".
        name.fill(u'_');
    }
    return name;
}

QString FileBackedIimStateStore::instancePath(const QString &instanceId) const
{
    return platform::PathStyle::joinChild(
        platform::PathStyle::joinChild(platform::PathStyle::joinChild(m_agentRoot, u"iim"_s),
                                       u"instances"_s),
        sanitizeInstanceId(instanceId));
}

QString FileBackedIimStateStore::statePath(const QString &instanceId) const
{
    return platform::PathStyle::joinChild(instancePath(instanceId), u"state.json"_s);
}

QString FileBackedIimStateStore::evidencePath(const QString &instanceId) const
{
    return platform::PathStyle::joinChild(instancePath(instanceId), u"evidence.jsonl"_s);
}

std::optional<IimState> FileBackedIimStateStore::load(const QString &instanceId)
{
    const std::optional<QString> text = FileIo::readUtf8IfExists(statePath(instanceId));
    if (!text) {
        return std::nullopt;
    }
    const Json json = parseJson(*text);
    // A missing file means a new instance, but a file holding another kind of JSON throws, so it
    // is not mistaken for one that was never saved and then overwritten.
    if (!json.is_object()) {
        throw FormatException(u"IIM state file must contain a JSON object."_s);
    }
    return IimState::fromJson(json);
}

void FileBackedIimStateStore::save(const IimState &state)
{
    // The folder follows from the id inside the state, so a state saved under a changed id goes to
    // another folder.
    FileIo::writeTextAtomic(statePath(state.instanceId), iimJsonEncode(state.toJson()));
}

void FileBackedIimStateStore::appendEvidence(const QString &instanceId, const IimEvidenceItem &item)
{
    FileIo::appendJsonLine(evidencePath(instanceId), item.toJson());
}

std::vector<IimEvidenceItem> FileBackedIimStateStore::loadEvidence(const QString &instanceId,
                                                                   std::optional<qsizetype> limit)
{
    const std::optional<QString> text = FileIo::readUtf8IfExists(evidencePath(instanceId));
    if (!text) {
        return {};
    }
    QStringList lines = splitLines(*text);
    // The limit counts raw lines before blank ones are skipped. With 5 lines and a limit of 2,
    // reading starts at index 3; if the last line is blank, one item at most comes back. A
    // negative limit counts as 0 and gives nothing.
    if (limit && *limit < lines.size()) {
        lines = lines.mid(lines.size() - std::max<qsizetype>(*limit, 0));
    }
    std::vector<IimEvidenceItem> items;
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty()) {
            continue;
        }
        const Json json = parseJson(trimmed);
        // Unlike load, a line with JSON that is not an object is passed over, and the remaining
        // evidence is still returned.
        if (json.is_object()) {
            items.push_back(IimEvidenceItem::fromJson(json));
        }
    }
    return items;
}

} // namespace tovrin::iim
