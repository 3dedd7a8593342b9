#include "host/Host.h"

int main(int argc, char** argv) { return host::runHost(argc, argv); }
