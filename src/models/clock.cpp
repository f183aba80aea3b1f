/*
 * Gives the system time unless a test has put its own function into one shared slot.
 */
#include "models/clock.h"

#include <chrono>

namespace tovrin {

namespace {

std::function<qint64()> & override()
{
    // Built on first use, so the slot is ready even for static objects that start earlier.
    static std::function<qint64()> function;
    return function;
}

} // namespace

qint64 Clock::nowMicros()
{
    // An empty function tests false, which is how resetForTesting brings back the system clock.
    if (const auto &function = override()) {
        return function();
    }
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void Clock::setForTesting(std::function<qint64()> nowMicros)
{
    override() = std::move(nowMicros);
}

void Clock::setFixedForTesting(qint64 micros)
{
    override() = [micros] { return micros; };
}

void Clock::resetForTesting()
{
    override() = nullptr;
}

} // namespace tovrin
