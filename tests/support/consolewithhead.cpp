/*
 * Opens the console's port on the head's device, failing early when the head has no device.
 */
#include "consolewithhead.h"

#include "serialportconn.h"

bool ConsoleWithHead::openPort()
{
    if (!head.isValid())
        return false;
    console.openPort(head.deviceName());
    return dialogs.count() == 0 && console.link()->port->isOpen();
}
