#pragma once

#include "device/configuration.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// One line of the comparison of the window's entries with the transducer.
struct ComparisonRow {
    QString field;
    QString window; // as it stands in the window
    QString device; // as the window would show it
    bool differs = false;
};

// Each item of the configuration, the window's against the transducer's.
// Numbers are compared as the window shows them (an entry that is not a
// number differs); the sensor only while both have compensation on.
// compensationKnown: false when the transducer's answer named no mode.
QList<ComparisonRow> compareConfigurations(const ConfigurationEntries &window,
                                           const Configuration &device, bool compensationKnown,
                                           QChar separator);

// A journal event's configurations, before against after, in the same rows
// (window: before, device: after), as the window would show them. A side
// that is empty, or no profile this program can read, is compared key by
// key as its JSON holds it.
QList<ComparisonRow> compareProfiles(const QJsonObject &before, const QJsonObject &after,
                                     QChar separator);
