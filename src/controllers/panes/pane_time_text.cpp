#include "controllers/panes/pane_time_text.h"

#include "models/timestamp.h"

namespace tovrin {

QString paneTimeText(const Timestamp &moment)
{
    // The local ISO form starts "yyyy-MM-ddTHH:mm" for every year it writes.
    QString text = moment.toLocal().toIso8601().left(16);
    text[10] = u' ';
    return text;
}

} // namespace tovrin
