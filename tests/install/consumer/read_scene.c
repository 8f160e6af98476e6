/* A program of another project that uses an installed libvorpa: opens the
 * PRISM scene named on the command line, reads every line and prints a
 * summary.  Built once through pkg-config and once through find_package. */
#include <stdio.h>
#include <vorpa.h>

int main(int argc, char **argv) {
    PrismPrivateData *data = NULL;
    double lon_sum = 0.0;
    int32_t line;
    int valid = 0;
    if (argc != 2) {
        fprintf(stderr, "usage: read_scene PRISM_HEADER\n");
        return 2;
    }
    open_prism(argv[1], &data);
    for (line = 0; line < data->nscan; ++line) {
        int32_t p;
        read_prism(data, line);
        for (p = 0; p < data->npix; ++p) {
            if (data->lon[p] > VORPA_FILL_PRISM_GRID) {
                lon_sum += data->lon[p];
                ++valid;
            }
        }
    }
    /* Standard error: the library's own progress lines go to standard output. */
    fprintf(stderr,
            "read_scene: %d lines x %d pixels x %d bands, %d geolocated pixels, "
            "mean longitude %.6f\n",
            (int)data->nscan, (int)data->npix, (int)data->numBands, valid,
            valid > 0 ? lon_sum / valid : 0.0);
    close_prism(data);
    return 0;
}
