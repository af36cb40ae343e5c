// The desktop program's end of the control socket: the end request and plug-in reports that
// other programs of the same user send, read when the socket is readable.
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "app/meta_types.h"
#include "platform/control_socket.h"

class QSocketNotifier;

namespace tvx {

class ControlServer : public QObject {
  Q_OBJECT
 public:
  // Raises tvx::Error when the socket cannot be made.
  ControlServer(const std::string& socket_path, QObject* parent = nullptr);
  ~ControlServer() override;

 signals:
  void endRequested();
  // An accepted message of the plug-in report kind.
  void pluginReport(const tvx::ReceivedMessage& message);

 private:
  void OnReadable();

  std::unique_ptr<ControlListener> listener_;
  QSocketNotifier* notifier_;
};

}  // namespace tvx
