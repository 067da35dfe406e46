// qox-helper as a build carrying the release key given as its one argument (43 characters of
// base64url): the service tests sign releases with a key they make at run time and install this
// build with the key on its service command line, which is all a service is handed.
#include "helper/helper_start.h"

int main(int argc, char** argv) { return qox::helper::helperProgram(argc == 2 ? argv[1] : ""); }
