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

// One frame as text: "FF aa c1 c2 d1 d2 ck" (PELCO-D, checksum = sum of bytes 1..5) or
// "A0 aa c1 c2 d1 d2 AF ck" (PELCO-P, address written as address - 1, checksum = xor of bytes
// 0..6). Any other protocol gives the empty text, and so does every builder below.
QString buildFrame(quint8 address, quint8 command1, quint8 command2, quint8 data1, quint8 data2,
                   quint8 protocol);

// Preset frames carry bits 8..15 and 0..7 of the preset number in data 1 and data 2.
QString presetSetFrame(quint8 address, int preset, quint8 protocol);
QString presetClearFrame(quint8 address, int preset, quint8 protocol);
QString presetCallFrame(quint8 address, int preset, quint8 protocol);
QString panQueryFrame(quint8 address, quint8 protocol);
QString tiltQueryFrame(quint8 address, quint8 protocol);
// Set-points read the degrees with QString::toDouble (unreadable text counts as 0) and truncate
// the hundredths. Pan accepts 0..36000 hundredths; tilt accepts -90..90 degrees, sent as
// -x modulo 360 degrees (0 stays 0). Outside that, the result holds the range message only.
SetPointFrame panSetFrame(quint8 address, const QString &degrees, quint8 protocol);
SetPointFrame tiltSetFrame(quint8 address, const QString &degrees, quint8 protocol);
// direction 0..7: up, down, left, right, up-left, up-right, down-left, down-right; data 1 is
// the pan speed, data 2 the tilt speed. A direction outside 0..7 gives the empty text.
QString moveFrame(quint8 address, int direction, quint8 tiltSpeed, quint8 panSpeed,
                  quint8 protocol);
QString stopFrame(quint8 address, quint8 protocol);
// operation 0..6: zoom out, zoom in, focus near, focus far, iris open, iris close, stop.
// An operation outside 0..6 gives the empty text.
QString cameraFrame(quint8 address, int operation, quint8 protocol);
// operation 0 switches the auxiliary output on, 1 off; any other operation gives the empty text.
QString auxFrame(quint8 address, quint8 auxiliary, int operation, quint8 protocol);
QString readyUpdateFrame(quint8 address, quint8 protocol);

// A reply map value (four hex digits) as the degrees shown to the operator; unreadable text
// counts as 0. Tilt undoes the negation of set-points. Zero is never written as "-0".
QString panToText(const QString &position);
QString tiltToText(const QString &position);
