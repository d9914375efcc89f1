#include "linkfixture.h"

#include "serialportconn.h"

#include <QMutexLocker>
#include <QSerialPort>

LinkFixture::LinkFixture(const RegistrySource &registry)
    : conn(new SerialPortConn(registry))
    , worker(new QThread)
{
    // Freed after its thread has stopped, the port clears its error state from this thread,
    // and QSerialPort reports that to the port's thread. Registered, the report is queued
    // and dropped with the port instead of raising a warning in every test.
    qRegisterMetaType<QSerialPort::SerialPortError>();

    // Direct, so that each batch is seen in the emitting thread, before any receiver of a
    // queued connection gets it.
    QObject::connect(
        conn, &SerialPortConn::newMsgFromPort, conn,
        [this](const QMap<QString, QString> &ret, const QStringList &msgs) {
            Batch batch{ret,           msgs,           QThread::currentThread(),
                        conn->filePos, conn->fileSize, conn->lastChunkLen};
            QMutexLocker locker(&lock);
            recorded.append(batch);
        },
        Qt::DirectConnection);

    conn->moveToThread(worker);
    conn->port->moveToThread(worker);
    worker->start();
}

LinkFixture::~LinkFixture()
{
    conn->openPort(QString(), false);
    worker->quit();
    worker->wait();
    delete conn;
    delete worker;
}

QVector<LinkFixture::Batch> LinkFixture::batches() const
{
    QMutexLocker locker(&lock);
    return recorded;
}

int LinkFixture::batchCount() const
{
    QMutexLocker locker(&lock);
    return recorded.size();
}

QObject *LinkFixture::linkObject() const
{
    return conn;
}
