// The two TCP/IP devices as the answer targets run them: the real transport and protocol over the
// scripted line, and the catalogue's description of each type.
#pragma once

#include <cstdlib>
#include <map>
#include <utility>

#include "AnswerRun.h"
#include "EchoPeers.h"
#include "frame/DeviceCatalogue.h"
#include "protocols/DrvLevel2Route.h"
#include "protocols/DrvLevel4.h"

namespace tcpfuzz {

class ScriptedLevel4 final : public ScriptedDevice<DrvLevel4> {
  public:
    using ScriptedDevice<DrvLevel4>::ScriptedDevice;
};

// As the routing transport: "Blocksize" data bytes per block, one block and its header as the
// step of the answer buffer, "Checksum", and input dropped before a negative acknowledgement.
class ScriptedRoute final : public ScriptedDevice<DrvLevel2Route> {
  public:
    ScriptedRoute(GatewayInterface* gateway, DeviceDescription* desc, ScriptedLine& line, DeviceWatch& watch,
                  std::uint32_t blockSize, bool checksum)
        : ScriptedDevice<DrvLevel2Route>(gateway, desc, line, watch), m_blockSize(blockSize) {
        m_bChecksum = checksum ? 1 : 0;
    }
    void Purge() override { m_Link.Purge(); }
    std::size_t InputWaiting() override { return m_Link.Waiting(); }
    std::uint32_t GetBufferSize() override {
        return m_blockSize + static_cast<std::uint32_t>(RTS_HEADER_SIZE);
    }
    std::uint32_t GetBlockSize() override { return m_blockSize; }

  private:
    std::uint32_t m_blockSize;
};

// The catalogue's description of a TCP/IP type in the given byte order, made once per process.
inline DeviceDescription* CatalogueDescription(const GUID& guid, bool motorola) {
    static DeviceCatalogue catalogue;
    static const bool built = [] {
        // No registry file: every type enabled with its defaults, and no "Debug".
        setenv("GWLINK_REGISTRY", "/nonexistent/gwlink-fuzz.reg", 1);
        catalogue.Build();
        return true;
    }();
    (void)built;
    static std::map<std::pair<std::uint32_t, bool>, DeviceDescription> made;
    const auto key = std::make_pair(guid.Data1, motorola);
    auto it = made.find(key);
    if (it == made.end()) {
        DeviceDescription* source = catalogue.EnabledDescription(guid);
        if (source == nullptr) HarnessFault("the catalogue has no such device type");
        it = made.emplace(key, *source).first;
        it->second.GetParameterById(tcp_param::MOTOROLA, PARAM_TYPE_ANY)
            ->GetParameter()
            ->SetValue(motorola ? "Yes" : "No");
    }
    return &it->second;
}

// What one execution came to, once the oracle passed it.
struct Outcome {
    std::size_t answered = 0;
    std::size_t connections = 0;
};

inline Outcome RunLevel4Script(const std::uint8_t* data, std::size_t size) {
    Script script(data, size);
    const Setup setup = Setup::Read(script);
    // After a failure the device closes itself and hands back what it held, unanswered.
    HostRun<ScriptedLevel4> run(script, setup, true);
    Level4EchoPeer peer(setup.motorola);
    ScriptedLine line(script, run, peer);
    TurnOracle<ScriptedLevel4> oracle(run);
    ScriptedLevel4 device(&oracle, CatalogueDescription(TCP_LEVEL4_TYPE.guid, setup.motorola), line, run);
    run.Attach(device, oracle);
    run.Execute();
    return Outcome{oracle.Answered(), line.Connections()};
}

inline Outcome RunRouteScript(const std::uint8_t* data, std::size_t size) {
    Script script(data, size);
    const Setup setup = Setup::Read(script);
    HostRun<ScriptedRoute> run(script, setup, false);
    RouteEchoPeer peer(setup.motorola, setup.peerChecksum, setup.peerBlock, setup.pipelined,
                       setup.refuseLast);
    ScriptedLine line(script, run, peer);
    TurnOracle<ScriptedRoute> oracle(run);
    ScriptedRoute device(&oracle, CatalogueDescription(TCP_LEVEL2_ROUTE_TYPE.guid, setup.motorola), line, run,
                         setup.driverBlock, setup.driverChecksum);
    run.Attach(device, oracle);
    run.Execute();
    return Outcome{oracle.Answered(), line.Connections()};
}

}  // namespace tcpfuzz
