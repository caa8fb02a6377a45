#pragma once

#include <QObject>
#include <QRect>
#include <QString>

class QWidget;
class Session;

// Readies a tool window: the form's font, and its place: over the main
// window the first time, then where the engineer last left it (kept under
// [Windows] of the settings file as name=x,y,width,height), unless that place
// is on no screen present now.
void prepareToolWindow(QWidget *window, QWidget *over, Session &session, const QString &name);

// Whether a window's title strip at this place can be reached on a screen
// present now.
bool placeIsOnAScreen(const QRect &geometry);
