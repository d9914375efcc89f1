#include "replygrouper.h"

QStringList ReplyGrouper::feed(const QByteArray &, const std::atomic<int> &,
                               QMap<QString, QString> &)
{
    return {};
}
