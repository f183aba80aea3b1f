/*
 * Builds ids from the clock, from random numbers or from another id. prefixed and agentId share
 * one counter through nextMicros, while intakeEventId and iimId read the clock directly and leave
 * it alone.
 */
#include "models/ids.h"

#include "models/clock.h"

#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

qint64 &lastIssuedMicros()
{
    static qint64 last = 0;
    return last;
}

} // namespace

qint64 Ids::nextMicros()
{
    qint64 &last = lastIssuedMicros();
    const qint64 now = Clock::nowMicros();
    // A clock that stands still or goes back moves the count on by one: after 500, a reading of
    // 500 or 490 gives 501.
    last = now > last ? now : last + 1;
    return last;
}

void Ids::resetForTesting()
{
    lastIssuedMicros() = 0;
}

QString Ids::prefixed(const QString &prefix)
{
    return prefix + u'_' + QString::number(nextMicros());
}

QString Ids::agentId()
{
    return QString::number(nextMicros());
}

QString Ids::intakeEventId()
{
    return u"evt_"_s + QString::number(Clock::nowMicros() / 1000);
}

QString Ids::iimId(const QString &prefix)
{
    const quint32 random = QRandomGenerator::global()->bounded(2147483647u);
    return prefix + u'_' + QString::number(Clock::nowMicros() / 1000) + u'_'
           + QString::number(random, 16);
}

QString Ids::chainId(const QString &itemOrRunId)
{
    return u"chain_"_s + itemOrRunId;
}

QString Ids::randomHex(int bytes)
{
    // The buffer starts without defined content; the loop fills every byte.
    QByteArray buffer(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i) {
        buffer[i] = char(QRandomGenerator::system()->bounded(256));
    }
    return QString::fromLatin1(buffer.toHex());
}

} // namespace tovrin
