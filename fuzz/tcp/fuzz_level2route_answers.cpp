// "Tcp/Ip Template (Level 2 routing)" against a scripted echo peer: the input is a script for the
// peer, the line and the host (AnswerRun.h, ScriptedLine.h), and the answer oracle judges every
// request.
#include "TcpAnswerTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tcpfuzz;
    Script script(data, size);
    const Setup setup = Setup::Read(script);
    HostRun<ScriptedRoute> run(script, setup, false);
    RouteEchoPeer peer(setup.motorola, setup.peerChecksum, setup.peerBlock, setup.pipelined, setup.refuseLast);
    ScriptedLine line(script, run, peer);
    TurnOracle<ScriptedRoute> oracle(run);
    ScriptedRoute device(&oracle, CatalogueDescription(kRouteGuid, setup.motorola), line, run, setup.driverBlock,
                         setup.driverChecksum);
    run.Attach(device, oracle);
    run.Execute();
    return 0;
}
