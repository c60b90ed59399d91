/*
 * Runs the shared peer program with the Level2Route protocol.
 */
#include "PeerMain.h"

int main(int argc, char** argv) {
    return tcppeer::PeerMain(tcppeer::Protocol::Level2Route, argc, argv);
}
