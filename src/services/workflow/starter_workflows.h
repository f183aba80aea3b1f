#pragma once

#include <QList>
#include <QString>

namespace tovrin {

// One themed starter: its title, its weight in the random draw and its Markdown body.
struct StarterWorkflow
{
    QString title;
    int weight = 1;
    QString body;
};

// The body of the New Agent starter, without front matter.
const QString &newAgentStarterBody();

// The constant list of themed starters, in draw order.
const QList<StarterWorkflow> &themedStarterWorkflows();

// The entry chosen by a draw in [0, sum of weights): walk the list subtracting each weight until
// the draw is smaller than the current weight. A walk that runs off the end gives the first entry.
qsizetype starterIndexForDraw(const QList<StarterWorkflow> &starters, int draw);

} // namespace tovrin
