// Calls the installer's probes as an installer does, from wherever it is
// started:
//   setupprobe_host dx8      exits with DX8Available()
//   setupprobe_host folder   prints the folder chosen in the folder dialog

#include "setup/setupprobe/setupprobe.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "dx8") == 0)
        return DX8Available();
    if (argc == 2 && std::strcmp(argv[1], "folder") == 0) {
        std::printf("%s\n", GetStorageFolder(nullptr));
        return 0;
    }
    std::fprintf(stderr, "usage: setupprobe_host dx8 | folder\n");
    return 2;
}
