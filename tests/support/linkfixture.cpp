/*
 * Builds the link in the calling thread and hooks a recorder to its batches before moving link and
 * port to a worker thread and starting it.
 */
#include "linkfixture.h"

#include "serialportconn.h"

#include <QMutexLocker>

LinkFixture::LinkFixture(const RegistrySource &registry)
    : conn(new SerialPortConn(registry))
    , worker(new QThread)
{
    // Direct, so that each batch is seen in the emitting thread, before any receiver of a
    // queued connection gets it.
    QObject::connect(
        conn, &SerialPortConn::newMsgFromPort, conn,
        [this](const QMap<QString, QString> &ret, const QStringList &msgs) {
            // The counters are atomics read once each here, so a batch keeps their values at its
            // emission even as the transfer moves on.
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
    // The port is closed while the worker still runs; link and thread are freed only after the
    // join.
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
