#include "chunkframe.h"

QByteArray buildChunkFrame(qint64, const QByteArray &, bool)
{
    return {};
}
