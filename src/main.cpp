// korva ARG: assembles ARG.asm into ARG.hex and ARG.prn.
#include "korva.h"

int main(int argc, char **argv) { return korva::korva_main(argc, argv); }
