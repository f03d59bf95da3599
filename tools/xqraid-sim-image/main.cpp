// xqraid-sim-image: the simulator's make-image command as a program of its own.
#include <cstdio>

#include "make_image.h"

int main(int argc, char **argv) { return xqsim::MakeImageCommand(argc, argv, stdout, stderr); }
