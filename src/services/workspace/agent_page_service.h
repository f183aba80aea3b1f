#pragma once

#include "models/agent_page.h"
#include "models/json_support.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// An agent's HTML pages ("pages/<name>.html"). A page keeps its data as one JSON object in its
// first <script … id="__data__"> element and declares the keys it shows with "data-bind"
// attributes ("data-optional" marks a key that may be left out). The planner writes templates,
// runs update the data, published scalars set single keys.
//
// A name holding "/" or "\" names no page. Every read-modify-write of a page runs without
// suspension between the read and the write, and a page whose bytes would not change is not
// rewritten. File-system errors reach the caller.
class AgentPageService final
{
public:
    static AgentPageService &instance();
    static void resetInstance();
    Q_DISABLE_COPY_MOVE(AgentPageService)

    // Sorted by name (names as on disk); an unreadable page is listed with empty data.
    QCoro::Task<QList<AgentPage>> listPages(QString agentId);
    // None when the page does not exist.
    QCoro::Task<std::optional<AgentPage>> loadPage(QString agentId, QString name);
    // Writes a template. The old page's data replaces the new template's data when both have
    // some. Throws Exception for a name holding "/" or "\".
    QCoro::Task<> writePage(QString agentId, QString name, QString html);
    // Merges data (a JSON object) into the page's data after checking it against the page's
    // declared keys. Throws Exception when the page does not exist, the data does not match
    // (a multi-line message listing the required and optional keys) or there is data to store
    // and the page has no data element; nothing is written then.
    QCoro::Task<> updateData(QString agentId, QString name, Json data);
    // Sets one declared key of the page's data to text. False, writing nothing, when the page does
    // not exist, does not declare the key or has no data element.
    QCoro::Task<bool> applyScalarBind(QString agentId, QString name, QString bindKey, QString text);
    // Moves the page file to the recycle bin; nothing there does nothing.
    QCoro::Task<> deletePage(QString agentId, QString name);
    QCoro::Task<bool> hasAnyPages(QString agentId);

private:
    AgentPageService() = default;
};

} // namespace tovrin
