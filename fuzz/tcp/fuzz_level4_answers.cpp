// "Tcp/Ip Template (Level 4)" against a scripted echo peer: the input is a script for the peer, the
// line and the host (AnswerRun.h, ScriptedLine.h), and the answer oracle judges every request.
#include "TcpAnswerTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tcpfuzz;
    Script script(data, size);
    const Setup setup = Setup::Read(script);
    // After a failure the device closes itself and hands back what it held, unanswered.
    HostRun<ScriptedLevel4> run(script, setup, true);
    Level4EchoPeer peer(setup.motorola);
    ScriptedLine line(script, run, peer);
    TurnOracle<ScriptedLevel4> oracle(run);
    ScriptedLevel4 device(&oracle, CatalogueDescription(kLevel4Guid, setup.motorola), line, run);
    run.Attach(device, oracle);
    run.Execute();
    return 0;
}
