#pragma once

#include <QIODevice>
#include <QObject>
#include <QString>

class QSerialPort;

// A serial port in event-driven mode: arriving bytes raise readyRead without polling.
//
// Callable from any thread. The underlying QSerialPort belongs to the thread this object
// lives in; calls made from another thread are handed to that thread and waited for, so
// calls are serialised and keep their order. The owning thread never waits on another one.
//
// Settings are stored while the port is closed and applied at open; while it is open they
// are applied at once. Data bits and stop bits are judged against each other: 4 data bits
// are refused, 1.5 stop bits are refused with more than 5 data bits and 2 stop bits with
// 5 data bits; a refused value leaves that setting as it was.
class SerialPort : public QObject
{
    Q_OBJECT

public:
    enum QueryMode { Polling, EventDriven };
    enum BaudRateType {
        BAUD1200 = 1200,
        BAUD2400 = 2400,
        BAUD4800 = 4800,
        BAUD9600 = 9600,
        BAUD19200 = 19200,
        BAUD38400 = 38400,
        BAUD57600 = 57600,
        BAUD115200 = 115200
    };
    enum DataBitsType { DATA_5 = 5, DATA_6 = 6, DATA_7 = 7, DATA_8 = 8 };
    enum ParityType { PAR_NONE, PAR_ODD, PAR_EVEN };
    enum StopBitsType { STOP_1, STOP_1_5, STOP_2 };
    enum FlowType { FLOW_OFF, FLOW_HARDWARE, FLOW_XONXOFF };

    explicit SerialPort(QueryMode mode = EventDriven, QObject *parent = nullptr);
    ~SerialPort() override;

    void setPortName(const QString &name);
    QString portName() const;

    bool open(QIODevice::OpenMode mode);
    bool isOpen() const;
    void flush();
    void close();

    qint64 write(const char *data, qint64 size);
    QByteArray readAll();

    void setBaudRate(BaudRateType rate);
    void setDataBits(DataBitsType bits);
    void setParity(ParityType parity);
    void setStopBits(StopBitsType bits);
    void setFlowControl(FlowType flow);
    void setTimeout(long milliseconds);

    BaudRateType baudRate() const;
    DataBitsType dataBits() const;
    ParityType parity() const;
    StopBitsType stopBits() const;
    FlowType flowControl() const;
    long timeout() const;

signals:
    void readyRead();

private:
    void applySettings();
    void handleError(int error);

    QSerialPort *serial;
    QString name;
    BaudRateType baud = BAUD9600;
    DataBitsType data = DATA_8;
    ParityType parityType = PAR_NONE;
    StopBitsType stop = STOP_1;
    FlowType flow = FLOW_OFF;
    long timeoutMs = 10;
};
