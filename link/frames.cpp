#include "frames.h"

QString buildFrame(quint8, quint8, quint8, quint8, quint8, quint8)
{
    return {};
}
QString presetSetFrame(quint8, int, quint8)
{
    return {};
}
QString presetClearFrame(quint8, int, quint8)
{
    return {};
}
QString presetCallFrame(quint8, int, quint8)
{
    return {};
}
QString panQueryFrame(quint8, quint8)
{
    return {};
}
QString tiltQueryFrame(quint8, quint8)
{
    return {};
}
SetPointFrame panSetFrame(quint8, const QString &, quint8)
{
    return {};
}
SetPointFrame tiltSetFrame(quint8, const QString &, quint8)
{
    return {};
}
QString moveFrame(quint8, int, quint8, quint8, quint8)
{
    return {};
}
QString stopFrame(quint8, quint8)
{
    return {};
}
QString cameraFrame(quint8, int, quint8)
{
    return {};
}
QString auxFrame(quint8, quint8, int, quint8)
{
    return {};
}
QString readyUpdateFrame(quint8, quint8)
{
    return {};
}
QString panToText(const QString &)
{
    return {};
}
QString tiltToText(const QString &)
{
    return {};
}
