// The core's values that travel in queued signals between the worker threads and the window.
#pragma once

#include <QMetaType>

#include "base/job.h"
#include "platform/control_socket.h"

Q_DECLARE_METATYPE(tvx::FindingRow)
Q_DECLARE_METATYPE(tvx::ReceivedMessage)
