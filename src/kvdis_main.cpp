// korva-dis [--device ZEV5602|ZEV5501] [-o OUT.asm] FILE.hex
#include "kvdis.h"

int main(int argc, char **argv) {
    return korva::kvdis_main(argc, argv);
}
