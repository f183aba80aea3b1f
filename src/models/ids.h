#pragma once

#include <QString>

namespace tovrin {

// Identifiers of the program. Time-based ids use microseconds since the epoch and never repeat
// within one process, so two records made in the same microsecond still get distinct ids.
class Ids final
{
public:
    // Strictly increasing microsecond count for ids, taken from Clock.
    static qint64 nextMicros();
    // prefix + "_" + microseconds ("exec_1718000000000000").
    static QString prefixed(const QString &prefix);
    // An agent's id: the bare microsecond count.
    static QString agentId();
    // An intake event: "evt_" + UTC milliseconds since the epoch.
    static QString intakeEventId();
    // An IIM id: prefix, "_", UTC milliseconds, "_", a random number below 2147483647 in hex.
    static QString iimId(const QString &prefix);
    // A derived chain id: "chain_" + the item or run id.
    static QString chainId(const QString &itemOrRunId);
    // Forgets the ids issued so far, so a test that sets the clock gets ids from that clock.
    static void resetForTesting();
    // bytes from the cryptographic random source as lower-case hexadecimal (2 digits a byte).
    static QString randomHex(int bytes);
};

} // namespace tovrin
