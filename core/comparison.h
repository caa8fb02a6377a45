#pragma once

#include "core/configuration.h"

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
