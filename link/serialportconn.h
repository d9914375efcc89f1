#pragma once

#include "replygrouper.h"
#include "serialport.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

class QFile;
class QTimer;
class RegistrySource;

// The link to the pan-tilt head: owns the serial port, lists the ports and settings on
// offer, writes frames, groups what comes back and carries firmware images.
//
// Threads: created in the GUI thread, then lives in the worker thread together with its
// port. Shared between the two:
//   - protocol, filePos, fileSize, lastChunkLen, transfer, running: std::atomic;
//   - upgradeFile, sendPending: guarded by upgradeLock (the start of a transfer in the GUI
//     thread against chunk writing and status handling in the worker);
//   - port: serialises its own calls (see SerialPort);
//   - the five lists: written only by the constructor, read-only afterwards.
// replyValues, grouper, heldBatches, statusesHandled and the line hold are touched by the worker
// thread only.
//
// A batch's statuses are acted on in order before the batch is handed on (newMsgFromPort).
// An 82 that finds the chunk before it not yet sent waits, without holding the thread, until
// the line has sent it; the batches after it wait behind it. A status is acted on only while
// the transfer it came in during lasts: after a new start it is only handed on. A status that
// asks for a chunk (81, 82, 83) also needs its port session: after a close it is only handed
// on, and the transfer keeps its place. A final status (84, 86, 87) ends its transfer even
// after a close.
//
// No deadlock between upgradeLock and the port's forwarding: the worker writes a chunk with
// the lock held, so the port must live in the worker (as the console sets it up), where
// those writes run directly and the worker never waits for another thread. The GUI thread
// holds the lock only around swapping the image and the counters, never around a port call,
// and continuesendfile is emitted only after the lock is released.
class SerialPortConn : public QObject
{
    Q_OBJECT

public:
    SerialPortConn();
    explicit SerialPortConn(const RegistrySource &registry);
    ~SerialPortConn() override;

    bool openPort(const QString &name, bool doOpen);
    QString sendData(const QString &text, bool hex);
    QString startUpgradeFile(const QString &path);
    // Ends a transfer as a final status does: the image is released and the counters read 0.
    void endUpgrade();
    // True from a start that opened its image until a final status or endUpgrade ends that
    // transfer. A final status that the window reads while this holds belongs to a transfer
    // that a later start replaced.
    bool transferRunning() const { return running; }

    SerialPort *port = nullptr;
    QStringList portList;
    QStringList baudList;
    QStringList parityList;
    QStringList dataBitsList;
    QStringList stopBitsList;
    std::atomic<qint64> filePos{0};
    std::atomic<qint64> fileSize{0};
    std::atomic<qint64> lastChunkLen{0};
    bool sendPending = true;
    QMap<QString, QString> replyValues;
    std::atomic<int> protocol{0};
    QFile *upgradeFile = nullptr;

signals:
    void newMsgFromPort(QMap<QString, QString> ret, QStringList msgs);
    void continuesendfile();

public slots:
    void begin_send_file();
    void RecvDataFromCom();

private:
    // A batch of received messages, with the reply values as they stood after it, and the
    // port session and transfer it came in during.
    struct HeldBatch
    {
        QStringList messages;
        QMap<QString, QString> values;
        quint64 portSession = 0;
        quint64 transfer = 0;
    };

    void handleHeldBatches();
    // Acts on the statuses of msgs from the first not yet handled; false when it stopped at
    // one that waits for the port to hand over the chunk before it.
    bool handleUpgradeReplies(const HeldBatch &batch);
    void endTransfer();
    void releaseUpgradeFile();
    void stopHoldingForLine();

    ReplyGrouper grouper;
    QMutex upgradeLock;
    // Counts the starts of a transfer.
    std::atomic<quint64> transfer{0};
    // Whether an image is held, for readers outside upgradeLock.
    std::atomic<bool> running{false};
    // Batches not yet handed on, and how many statuses of the first one were acted on.
    QList<HeldBatch> heldBatches;
    int statusesHandled = 0;
    // Looks at the line again once what the driver held when a status stopped should be out.
    QTimer *lineWatch = nullptr;
    // Set while a status waits for the line, with the time it waits at most.
    bool holdingForLine = false;
    QDeadlineTimer lineHoldLimit;
};
