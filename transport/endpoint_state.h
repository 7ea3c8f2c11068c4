// The private state behind a CRemote: its transport, the client connection and the listener.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "transport/frame.h"
#include "transport/listener_core.h"
#include "transport/net_endpoint.h"
#include "transport/tls_channel.h"

namespace transport::detail {

constexpr int kDefaultClientTimeoutMs = 30000;

struct EndpointState {
  EndpointState(CRemote* o, const std::string& transportName) : owner(o), kind(net::KindOf(transportName)) {}

  // The listener part, made when first needed.
  ListenerCore& Core();
  // Makes the TLS connection to partner; false with *why.
  bool OpenChannel(const std::string& partnerName, net::Failure* why);
  // Sends a request and reads its reply, reconnecting first when the partner closed an idle
  // connection. False with m_status and m_reply set when no reply came.
  bool Exchange(wire::Request& req, wire::Reply* reply);
  // Exchange for requests whose reply is a status and a text: both go to the owner.
  std::uint16_t Answer(wire::Request& req);
  // Ends the connection after a failure; the next request reconnects.
  void Drop();

  CRemote* owner;
  net::Kind kind;
  std::unique_ptr<TlsChannel> channel;
  std::string partner;  // set by a successful Connect
  std::optional<std::uint32_t> password;
  int timeoutMs = kDefaultClientTimeoutMs;
  long pathForm = 0;
  std::string dialConnection;
  bool listening = false;
  std::shared_ptr<ListenerCore> core;
};

}  // namespace transport::detail
