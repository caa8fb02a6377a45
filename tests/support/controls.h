/*
 * Gives window tests typed pointers to a window's controls, found by object name. Building
 * MainControls or CalibrationControls looks up every control it lists at once, and the first one
 * missing ends the test program. The pointers are borrowed, so they hold only while the window
 * keeps those controls.
 */
#pragma once

#include "widgets/pagecontrol.h"
#include "widgets/radiogroup.h"
#include "widgets/statusbar.h"
#include "widgets/updown.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QtGlobal>

// A window's control by its object name, as the form names it; a missing
// one stops the test at once.
template <class T> T *control(const QObject *window, const char *name) {
    // Searches children at any depth. The type has to fit as well: a control of the right name but
    // another class counts as missing.
    T *found = window->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no %s named %s", T::staticMetaObject.className(), name);
    // qFatal doesn't return, so callers get no null pointer and needn't check.
    return found;
}

// A menu item of a window by its object name.
inline QAction *action(const QObject *window, const char *name) {
    return control<QAction>(window, name);
}

// The engineer choosing the item shown in a list (the signal a click on an
// item sends).
inline void activate(QComboBox *combo) {
    // Setting the index from code doesn't send this signal, so a test sets the index first and
    // then calls this.
    emit combo->activated(combo->currentIndex());
}

// One name serves as both the member and the text searched for, so the two can't drift apart. The
// lookup runs as the member's initialiser and reads the window member of the structure.
#define VILAN8_CONTROL(Type, Name) Type *Name = control<Type>(window, #Name)

// The main window's controls.
struct MainControls {
    explicit MainControls(const QObject *window) : window(window) {}
    // Must stay ahead of the controls: members are initialised in the order declared, and each
    // lookup below uses this pointer.
    const QObject *window;
    VILAN8_CONTROL(QWidget, ClientArea);
    VILAN8_CONTROL(QComboBox, TipComboBox);
    VILAN8_CONTROL(QComboBox, DiapazonComboBox);
    VILAN8_CONTROL(QLineEdit, Edit1);
    VILAN8_CONTROL(QLineEdit, Edit2);
    VILAN8_CONTROL(QLineEdit, OutEdit);
    VILAN8_CONTROL(QLineEdit, NullEdit);
    VILAN8_CONTROL(QLineEdit, PortEdit);
    VILAN8_CONTROL(RadioGroup, OnRadioGroup);
    VILAN8_CONTROL(RadioGroup, InRadioGroup);
    VILAN8_CONTROL(RadioGroup, TipOut);
    VILAN8_CONTROL(QPushButton, ButtonRead);
    VILAN8_CONTROL(QPushButton, ButtonWrite);
    VILAN8_CONTROL(QPushButton, ButtonZ);
    VILAN8_CONTROL(QPushButton, ButtonTemp);
    VILAN8_CONTROL(QPushButton, Button1);
    VILAN8_CONTROL(QPushButton, Button2);
    VILAN8_CONTROL(QLabel, Label1);
    VILAN8_CONTROL(QLabel, Label2);
    VILAN8_CONTROL(QLabel, Label3);
    VILAN8_CONTROL(QLabel, Label4);
    VILAN8_CONTROL(QLabel, Label5);
    VILAN8_CONTROL(QLabel, Label6);
    VILAN8_CONTROL(QLabel, Label7);
    VILAN8_CONTROL(QLabel, LabelTemp);
    VILAN8_CONTROL(QLabel, LabelXSP);
    VILAN8_CONTROL(UpDownControl, UpDown);
    VILAN8_CONTROL(StatusPanelBar, StatusBar);
    VILAN8_CONTROL(QMenuBar, MenuBar);
};

// The calibration window's controls.
struct CalibrationControls {
    // Names such as Button1 and Label1 occur in the main window's structure too, so the window
    // passed in decides which control is found.
    explicit CalibrationControls(const QObject *window) : window(window) {}
    const QObject *window;
    VILAN8_CONTROL(PageControl, PageControl1);
    VILAN8_CONTROL(QWidget, TabSheet1);
    VILAN8_CONTROL(QWidget, TabSheet2);
    VILAN8_CONTROL(QWidget, TabSheet3);
    VILAN8_CONTROL(QPushButton, Button1);
    VILAN8_CONTROL(QPushButton, Button2);
    VILAN8_CONTROL(QPushButton, Button3);
    VILAN8_CONTROL(QPushButton, Button4);
    VILAN8_CONTROL(QPushButton, Button5);
    VILAN8_CONTROL(QPushButton, Button6);
    VILAN8_CONTROL(QPushButton, Button7);
    VILAN8_CONTROL(QPushButton, Button8);
    VILAN8_CONTROL(QLabel, Label1);
    VILAN8_CONTROL(QLabel, Label2);
    VILAN8_CONTROL(QLabel, Label3);
    VILAN8_CONTROL(QLabel, Label4);
    VILAN8_CONTROL(QLabel, Label5);
    VILAN8_CONTROL(QLabel, Label6);
    VILAN8_CONTROL(QLabel, Label7);
    VILAN8_CONTROL(QLabel, Label8);
    VILAN8_CONTROL(QLabel, Image1);
    VILAN8_CONTROL(QLabel, Image2);
    VILAN8_CONTROL(QLabel, Image3);
};

#undef VILAN8_CONTROL
