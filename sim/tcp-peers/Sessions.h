// One connection of each peer: reads requests and answers them until the driver closes the
// connection or a fault ends it.
#pragma once

#include "PeerConfig.h"

namespace tcppeer {

void RunLevel4Session(int fd, const PeerConfig& config, FaultPlan& plan);
void RunLevel2RouteSession(int fd, const PeerConfig& config, FaultPlan& plan);

}  // namespace tcppeer
