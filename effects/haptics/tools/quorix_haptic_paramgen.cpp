// Writes the shipped parameter and gun parameter files into a directory:
//   quorix_haptic_paramgen <dir>
#include <stdio.h>

#include <string>

#include "default_tuning.h"

static bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first in the condition so that the file is closed after a short write too; its
    // result counts because buffered bytes may fail only when they are flushed.
    return fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // The second file is not started when the first one fails.
    if (!writeFile(dir + "/quorix_haptic_params.bin",
                   quorix_params::pack(quorix_params::defaultParams())) ||
        !writeFile(dir + "/quorix_haptic_gun_params.bin",
                   quorix_params::pack(quorix_params::defaultGuns()))) {
        perror("write");
        return 1;
    }
    return 0;
}
