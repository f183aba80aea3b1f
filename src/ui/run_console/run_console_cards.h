#pragma once

#include "ui/run_console/console_card_factory.h"

namespace tovrin::ui {

// The Run Console's card bodies for file-access and input requests, compiled runs and stock
// charts.
class RunConsoleCards final
{
public:
    RunConsoleCards() = delete;

    // Adds the makers of those four kinds to factory. A request card hands its decision or
    // option to the context's callbacks together with the message's payload.
    static void install(ConsoleCardFactory &factory);
};

} // namespace tovrin::ui
