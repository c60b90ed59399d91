// The command-line program around a peer session: parse, listen, serve until SIGINT or SIGTERM.
#pragma once

#include "PeerConfig.h"

namespace tcppeer {

int PeerMain(Protocol protocol, int argc, char** argv);

}  // namespace tcppeer
