// A separate process for telemetry tests: records one event against the analytics host and key
// given as arguments, with the data root of the inherited environment, then exits.
#include "models/singletons.h"
#include "platform/build_settings.h"
#include "services/telemetry/telemetry_service.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4) {
        return 2;
    }
    auto &settings = tovrin::platform::BuildSettings::current();
    settings.analyticsHost = arguments.at(1);
    settings.analyticsKey = arguments.at(2);
    QCoro::waitFor(tovrin::TelemetryService::instance().track(arguments.at(3)));
    tovrin::Singletons::resetAll();
    return 0;
}
