/*
 * Turns control-socket messages into signals on the window thread: the notifier fires when the
 * listener's descriptor is readable, and OnReadable receives one message and emits endRequested or
 * pluginReport according to its kind.
 */
#include "app/control_server.h"

#include <QSocketNotifier>

namespace tvx {

ControlServer::ControlServer(const std::string& socket_path, QObject* parent)
    : QObject(parent), listener_(std::make_unique<ControlListener>(socket_path)) {
  notifier_ = new QSocketNotifier(listener_->fd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &ControlServer::OnReadable);
}

ControlServer::~ControlServer() = default;

void ControlServer::OnReadable() {
  // A peer that stalls mid-message is given up quickly: the window thread waits meanwhile.
  std::optional<ReceivedMessage> message = listener_->Receive(0, 300);
  // When nothing arrives, or the message is not accepted, it is dropped without any signal, as are
  // messages of any other kind.
  if (!message || message->status != ReceiveStatus::kAccepted) return;
  if (message->kind == static_cast<uint16_t>(ControlKind::kEndRequest)) {
    emit endRequested();
  } else if (message->kind == static_cast<uint16_t>(ControlKind::kPluginReport)) {
    emit pluginReport(*message);
  }
}

}  // namespace tvx
