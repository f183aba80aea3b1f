#pragma once

#include "models/timestamp.h"

#include <QRandomGenerator>
#include <QString>

namespace tovrin::iim {

// The module's clock: the current time in UTC.
class IimClock
{
public:
    virtual ~IimClock() = default;
    virtual Timestamp now() const = 0;
};

class SystemIimClock final : public IimClock
{
public:
    Timestamp now() const override;
};

// Makes the ids of evidence ("ev"), knowledge items ("ki") and information needs ("need").
class IimIdGenerator
{
public:
    virtual ~IimIdGenerator() = default;
    virtual QString nextId(const QString &prefix) = 0;
};

// prefix, "_", UTC milliseconds, "_", a random number in lower-case hexadecimal, drawn from an
// ordinary random source of the generator's own.
class ProductionIimIdGenerator final : public IimIdGenerator
{
public:
    ProductionIimIdGenerator();
    explicit ProductionIimIdGenerator(quint32 seed);

    QString nextId(const QString &prefix) override;

private:
    QRandomGenerator m_random;
};

} // namespace tovrin::iim
