#pragma once

#include <QString>
#include <QtGlobal>

// PELCO-D and PELCO-P command frames as frame text ("FF 01 00 08 20 20 49"), and the
// conversion of position values (hundredths of a degree) to and from degrees.

enum Protocol : quint8 { PelcoD = 0, PelcoP = 1 };

// The result of a set-point builder: either a frame, or the range message and no frame.
struct SetPointFrame
{
    QString message; // empty when the frame was built
    QString frame;   // the frame text; empty whenever message is not

    bool ok() const { return message.isEmpty(); }
};

QString buildFrame(quint8 address, quint8 command1, quint8 command2, quint8 data1, quint8 data2,
                   quint8 protocol);

QString presetSetFrame(quint8 address, int preset, quint8 protocol);
QString presetClearFrame(quint8 address, int preset, quint8 protocol);
QString presetCallFrame(quint8 address, int preset, quint8 protocol);
QString panQueryFrame(quint8 address, quint8 protocol);
QString tiltQueryFrame(quint8 address, quint8 protocol);
SetPointFrame panSetFrame(quint8 address, const QString &degrees, quint8 protocol);
SetPointFrame tiltSetFrame(quint8 address, const QString &degrees, quint8 protocol);
QString moveFrame(quint8 address, int direction, quint8 tiltSpeed, quint8 panSpeed,
                  quint8 protocol);
QString stopFrame(quint8 address, quint8 protocol);
QString cameraFrame(quint8 address, int operation, quint8 protocol);
QString auxFrame(quint8 address, quint8 auxiliary, int operation, quint8 protocol);
QString readyUpdateFrame(quint8 address, quint8 protocol);

// A reply map value (four hex digits) as the degrees shown to the operator.
QString panToText(const QString &position);
QString tiltToText(const QString &position);
