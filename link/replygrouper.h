#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>

// Cuts the received byte stream into messages by counting bytes: 7 per message under
// PELCO-D, 8 under PELCO-P, and a status byte 0x80..0x87 that arrives with no group open
// is a message of its own. Each message is its bytes as "xx " texts. Position replies
// (fourth byte 0x59 or 0x5B) update the reply map under "PANRET" / "TILTRET".
class ReplyGrouper
{
public:
    // Handles bytes in arrival order and returns the messages they completed. The protocol
    // is loaded afresh at every length test, so a switch takes effect mid-stream.
    QStringList feed(const QByteArray &bytes, const std::atomic<int> &protocol,
                     QMap<QString, QString> &replyValues);

    int openByteCount() const { return groupByteCount; }

private:
    void completeGroup(QStringList &batch);
    void decodePosition(QMap<QString, QString> &replyValues) const;

    int groupByteCount = 0;
    QString groupHexText;    // the open group's bytes as "xx" texts, no separators
    QString groupSpacedText; // the same, each followed by one space
};
