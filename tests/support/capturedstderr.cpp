/*
 * Points descriptor 2 at a temporary file and back, flushing stdio before each swap and each read
 * so that buffered output lands on the right side.
 */
#include "capturedstderr.h"

#include <cstdio>
#include <unistd.h>

CapturedStderr::CapturedStderr()
{
    file.open();
    std::fflush(stderr);
    saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
}

CapturedStderr::~CapturedStderr()
{
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
}

QByteArray CapturedStderr::text()
{
    std::fflush(stderr);
    file.seek(0);
    return file.readAll();
}
