// "Tcp/Ip Template (Level 4)" against a scripted echo peer: the input is a script for the peer, the
// line and the host (AnswerRun.h, ScriptedLine.h), and the answer oracle judges every request.
#include "ExecutionWatchdog.h"
#include "TcpAnswerTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const answers::ExecutionWatchdog::Execution execution(answers::TargetWatchdog());
    tcpfuzz::RunLevel4Script(data, size);
    return 0;
}
