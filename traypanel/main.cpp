/*
 * Passes the command line to ManagerMain and returns its exit code.
 */
#include "traypanel/svrman.h"

int main(int argc, char** argv) { return traypanel::ManagerMain(argc, argv); }
