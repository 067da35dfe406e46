// qox-helper as a build whose release key is malformed (42 characters: 31 bytes) would be.
#include "helper/helper_start.h"

int main() { return qox::helper::helperProgram("G6ROKVZqYxEAvgQocZyPlYHfPSIurSDj6755XDQLCx"); }
