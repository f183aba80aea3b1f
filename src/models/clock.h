#pragma once

#include <QtGlobal>

#include <functional>

namespace tovrin {

// The one source of "now" for the program, in microseconds since the epoch. Tests can set it.
class Clock final
{
public:
    static qint64 nowMicros();

    // Replaces the clock until resetForTesting(); the function is asked for every reading.
    static void setForTesting(std::function<qint64()> nowMicros);
    // Pins the clock to one instant.
    static void setFixedForTesting(qint64 micros);
    static void resetForTesting();
};

} // namespace tovrin
