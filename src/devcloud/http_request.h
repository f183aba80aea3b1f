#pragma once

#include "models/json_support.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrlQuery>

namespace tovrin {

// One HTTP request as the loopback server parsed it.
struct HttpRequest
{
    QByteArray method;
    // The path without the query, as sent (not percent-decoded).
    QString path;
    QString rawQuery;
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
    // The body was over the server's limit and was not read.
    bool bodyTooLarge = false;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    // The body parsed as JSON; throws FormatException when it is not JSON.
    Json json() const;
};

} // namespace tovrin
