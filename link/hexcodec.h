#pragma once

#include <QByteArray>
#include <QString>

// Hex text ("FF 01 0a") to bytes. Never fails: every input yields bytes.
QByteArray hexToBytes(const QString &text);

// One hex digit's value, or -1 for any other character.
int hexDigitValue(char digit);
