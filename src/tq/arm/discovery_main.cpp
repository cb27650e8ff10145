/*
 * Program entry: passes the command line to discoveryMain and returns its result as the exit
 * status.
 */
#include "tq/arm/discovery/Discovery.h"

int main(int argc, char** argv) { return tq::arm::discoveryMain(argc, argv); }
