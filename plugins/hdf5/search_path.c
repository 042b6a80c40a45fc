/* Prints HDF5's plugin search path, one folder a line, as the library holds it
   (HDF5_PLUGIN_PATH when set, otherwise the default folder it was built with). */
#include <hdf5.h>
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    unsigned count = 0;
    if (H5PLsize(&count) < 0) return 1;
    for (unsigned i = 0; i < count; ++i) {
        const ssize_t length = H5PLget(i, NULL, 0);
        if (length < 0) return 1;
        char* folder = malloc((size_t)length + 1);
        if (folder == NULL || H5PLget(i, folder, (size_t)length + 1) < 0) return 1;
        puts(folder);
        free(folder);
    }
    return 0;
}
