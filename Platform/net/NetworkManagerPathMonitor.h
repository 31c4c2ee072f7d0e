#pragma once
// Path monitor over NetworkManager on the system bus: its State, Metered and
// PrimaryConnectionType properties, watched through PropertiesChanged on the
// process's shared system-bus connection (signals arrive on the main queue).

#include "Platform/net/NetworkPathMonitor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <optional>

namespace tavelo::net {

class NetworkManagerPathMonitor final : public NetworkPathMonitor {
public:
    // Absent when NetworkManager does not answer on the system bus.
    static std::shared_ptr<NetworkManagerPathMonitor> connect();
    ~NetworkManagerPathMonitor() override;

    void start(Handler handler) override;
    void cancel() override;
    NetworkPath currentPath() const override;

    // How NetworkManager's values read as a path (NMState, NMMetered, connection
    // type, the primary active connection's object path).
    static NetworkPath pathFrom(std::uint32_t state, std::uint32_t metered, const std::string& primaryType,
                                const std::string& primaryConnection = {});

    struct Impl;

private:
    explicit NetworkManagerPathMonitor(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace tavelo::net
