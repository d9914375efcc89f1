#pragma once

#include <QByteArray>
#include <QString>

// Hex text ("FF 01 0a") to bytes. Never fails: every input yields bytes. Each pair of
// characters makes one byte, hi * 16 + lo with the low 8 bits kept, a bad digit counting as -1;
// a space where a pair would start is skipped, a lone last character is dropped, and a
// character beyond Latin-1 counts as a bad digit.
QByteArray hexToBytes(const QString &text);

// One hex digit's value, or -1 for any other character.
int hexDigitValue(char digit);
