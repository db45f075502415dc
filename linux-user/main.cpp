// Program entry: options, start-up and the CPU loop are wired in here.
#include <cstdio>

int main(int argc, char **argv)
{
    fprintf(stderr, "zorv: no guest can be run yet\n");
    return 1;
}
