#pragma once

namespace tovrin {

// Keeps the reset function of every process-wide singleton created so far, so that shutdown and
// test fixtures can drop them all, the most recently created first.
class Singletons final
{
public:
    using ResetFunction = void (*)();

    // Called by a singleton when it creates its instance; registering twice has no effect.
    static void registerReset(ResetFunction reset);
    static void resetAll();
};

} // namespace tovrin
