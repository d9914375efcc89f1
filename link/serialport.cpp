#include "serialport.h"

#include <QSerialPort>

SerialPort::SerialPort(QueryMode, QObject *parent)
    : QObject(parent)
    , serial(new QSerialPort(this))
{}
SerialPort::~SerialPort() = default;
void SerialPort::setPortName(const QString &n)
{
    name = n;
}
QString SerialPort::portName() const
{
    return name;
}
bool SerialPort::open(QIODevice::OpenMode)
{
    return false;
}
bool SerialPort::isOpen() const
{
    return false;
}
void SerialPort::flush() {}
void SerialPort::close() {}
qint64 SerialPort::write(const char *, qint64)
{
    return -1;
}
QByteArray SerialPort::readAll()
{
    return {};
}
void SerialPort::setBaudRate(BaudRateType r)
{
    baud = r;
}
void SerialPort::setDataBits(DataBitsType b)
{
    data = b;
}
void SerialPort::setParity(ParityType p)
{
    parityType = p;
}
void SerialPort::setStopBits(StopBitsType s)
{
    stop = s;
}
void SerialPort::setFlowControl(FlowType f)
{
    flow = f;
}
void SerialPort::setTimeout(long ms)
{
    timeoutMs = ms;
}
SerialPort::BaudRateType SerialPort::baudRate() const
{
    return baud;
}
SerialPort::DataBitsType SerialPort::dataBits() const
{
    return data;
}
SerialPort::ParityType SerialPort::parity() const
{
    return parityType;
}
SerialPort::StopBitsType SerialPort::stopBits() const
{
    return stop;
}
SerialPort::FlowType SerialPort::flowControl() const
{
    return flow;
}
long SerialPort::timeout() const
{
    return timeoutMs;
}
void SerialPort::applySettings() {}
void SerialPort::handleError(int) {}
