#pragma once

#include "services/config/app_paths.h"
#include "test_environment.h"

#include <QString>

#include <memory>

namespace tovrin::test {

// A test environment holding one Service built on the process's AppPaths. The service is made in
// SetUp and destroyed in TearDown before the environment is put back.
template <typename Service> class ServiceTest : public TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        m_service = std::make_unique<Service>(AppPaths::instance());
    }

    void TearDown() override
    {
        m_service.reset();
        TestEnvironment::TearDown();
    }

    Service &service() { return *m_service; }

    // The folder of the agent "a1" under the agents root, or a path below it.
    QString agentPath(const QString &relative = {}) const
    {
        return relative.isEmpty() ? underAgents(QStringLiteral("a1"))
                                  : underAgents(QStringLiteral("a1/") + relative);
    }

private:
    std::unique_ptr<Service> m_service;
};

} // namespace tovrin::test
