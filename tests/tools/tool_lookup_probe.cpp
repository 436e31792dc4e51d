// Prints what findTool (for each argument) and autoCookiesFile answer when
// run from wherever this program was copied to, one line each.
#include <cstdio>
#include <string>

#include "tools/provision.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::printf("findTool %s: %s\n", argv[i], quorvel::findTool(argv[i]).c_str());
    std::printf("autoCookiesFile: %s\n", quorvel::autoCookiesFile().c_str());
    return 0;
}
