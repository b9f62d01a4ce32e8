// zorvel: the console program.
#include "archive/program.h"

int main(int argc, char** argv) { return zorvel_main(argc, argv); }
