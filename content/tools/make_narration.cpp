// Writes the example module's narration: a steady 660 Hz tone of three
// seconds, mono at 22,050 Hz, as an Ogg Vorbis file.
//
//   kav_make_narration <file.ogg>

#include "content/writers/ogg_files.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kav_make_narration <file.ogg>\n");
        return 2;
    }
    try {
        const ogg_test::bytes data = ogg_test::sine_file(1, 22050, 3.0, 660.0, 1);
        std::FILE* file = std::fopen(argv[1], "wb");
        if (!file) {
            std::perror(argv[1]);
            return 1;
        }
        const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
        if (std::fclose(file) != 0 || !written) {
            std::fprintf(stderr, "kav_make_narration: %s cannot be written\n", argv[1]);
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kav_make_narration: %s\n", error.what());
        return 1;
    }
    return 0;
}
