/*
 * Program entry point that hands the command line to switchTrafficMain and exits with its result.
 */
#include "tq/arm/flipdrive/Flipdrive.h"

int main(int argc, char** argv) { return tq::arm::switchTrafficMain(argc, argv); }
