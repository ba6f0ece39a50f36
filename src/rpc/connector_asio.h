#pragma once
// The two RPC transports. Their definitions (traits and the explicit instantiation) live in
// connector_asio.cpp and connector_asio_uds.cpp; this header stays free of the network library.

#include <memory>

#include "rpc/connector.h"

namespace mavo_interface {

struct RpcTcp;
struct RpcUds;
template <class Transport>
class BasicConnector;

// TCP to the controller's address and port, with the login exchange.
std::shared_ptr<Connector> makeConnectorAsio();
// The controller's Unix socket /run/telvo/rpc.socket; no login exchange.
std::shared_ptr<Connector> makeConnectorAsioUds();

}  // namespace mavo_interface
