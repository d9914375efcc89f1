#pragma once

#include "serialcommregistry.h"

#include <QMap>
#include <QMetaObject>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <type_traits>
#include <utility>

class SerialPortConn;

// One link object living as in the program: created in the calling thread, then moved with
// its port into a worker thread of its own, which runs its event loop. Every batch the link
// reports is recorded, in the thread that emits it, with the upgrade counters as they stand
// at that moment.
//
// Teardown mirrors the program's end as far as a test needs it: the port is closed, the
// thread stopped, then the link and the thread are freed.
class LinkFixture
{
public:
    // One emission of newMsgFromPort.
    struct Batch
    {
        QMap<QString, QString> replies;
        QStringList messages;
        QThread *thread = nullptr; // the emitting thread
        // The upgrade counters read right at the emission.
        qint64 filePos = 0;
        qint64 fileSize = 0;
        qint64 lastChunkLen = 0;
    };

    // The registry is only read by the constructor; the default is a key with no ports.
    explicit LinkFixture(const RegistrySource &registry = InMemoryRegistry());
    ~LinkFixture();
    LinkFixture(const LinkFixture &) = delete;
    LinkFixture &operator=(const LinkFixture &) = delete;

    SerialPortConn *link() const { return conn; }
    SerialPortConn *operator->() const { return conn; }
    QThread *thread() const { return worker; }

    QVector<Batch> batches() const;
    int batchCount() const;

    // Runs function in the link's thread, between two of its events, and returns the result:
    // a safe look at members that only that thread writes.
    template<typename Function> auto inLinkThread(Function function) const -> decltype(function())
    {
        if constexpr (std::is_void_v<decltype(function())>) {
            QMetaObject::invokeMethod(linkObject(), std::move(function),
                                      Qt::BlockingQueuedConnection);
        } else {
            decltype(function()) result{};
            QMetaObject::invokeMethod(linkObject(), std::move(function),
                                      Qt::BlockingQueuedConnection, &result);
            return result;
        }
    }

private:
    QObject *linkObject() const;

    SerialPortConn *conn;
    QThread *worker;
    mutable QMutex lock; // guards recorded, appended in the worker, read by the test
    QVector<Batch> recorded;
};
