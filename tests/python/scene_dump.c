/* scene_dump HEADER OUT [NAV GAIN]: reads every line of a scene through the
 * exported routines (open_prism / open_aviris, read_prism / read_aviris) and
 * writes what each read left in the record to OUT, so that the Python tests
 * can compare the package's arrays with the C interface's, byte for byte.
 *
 * OUT holds int32 lines, pixels, bands, then per line: Unix time and
 * altitude (float64; AVIRIS metres from an ephemeris as the record holds
 * them), lon and lat (float64 x pixels), sensor zenith, sensor azimuth, solar
 * zenith, solar azimuth (float32 x pixels) and Lt (float32 x pixels x bands,
 * in the record's order: pixel-major for PRISM, band-major for AVIRIS). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorpa.h"

static void put(FILE *out, const void *data, size_t size, size_t count) {
    if (fwrite(data, size, count, out) != count) {
        fprintf(stderr, "scene_dump: write failed\n");
        exit(3);
    }
}

int main(int argc, char **argv) {
    if (argc != 3 && argc != 5) {
        fprintf(stderr, "usage: scene_dump HEADER OUT [NAV GAIN]\n");
        return 2;
    }
    const char *name = strrchr(argv[1], '/');
    name = name != NULL ? name + 1 : argv[1];
    FILE *out = fopen(argv[2], "wb");
    if (out == NULL) return 3;
    if (strncmp(name, "prm", 3) == 0) {
        PrismPrivateData *d = NULL;
        open_prism(argv[1], &d);
        int32_t size[3] = {d->nscan, d->npix, d->numBands};
        put(out, size, sizeof(int32_t), 3);
        for (int32_t line = 0; line < d->nscan; ++line) {
            const double alt = d->alt;
            read_prism(d, line);
            put(out, &d->scanTime, sizeof(double), 1);
            put(out, &alt, sizeof(double), 1);
            put(out, d->lon, sizeof(double), (size_t)d->npix);
            put(out, d->lat, sizeof(double), (size_t)d->npix);
            put(out, d->senz, sizeof(float), (size_t)d->npix);
            put(out, d->sena, sizeof(float), (size_t)d->npix);
            put(out, d->solz, sizeof(float), (size_t)d->npix);
            put(out, d->sola, sizeof(float), (size_t)d->npix);
            put(out, d->Lt, sizeof(float), (size_t)d->npix * (size_t)d->numBands);
        }
        close_prism(d);
    } else {
        AvirisPrivateData *d = NULL;
        open_aviris(argv[1], "", argc == 5 ? argv[3] : "", argc == 5 ? argv[4] : "", &d);
        int32_t size[3] = {d->nscan, d->npix, d->numBands};
        put(out, size, sizeof(int32_t), 3);
        for (int32_t line = 0; line < d->nscan; ++line) {
            const size_t c0 = (size_t)line * (size_t)d->npix;
            read_aviris(d, line);
            const double alt = d->alt[line];
            put(out, &d->scanTime, sizeof(double), 1);
            put(out, &alt, sizeof(double), 1);
            put(out, d->lon + c0, sizeof(double), (size_t)d->npix);
            put(out, d->lat + c0, sizeof(double), (size_t)d->npix);
            put(out, d->senz + c0, sizeof(float), (size_t)d->npix);
            put(out, d->sena + c0, sizeof(float), (size_t)d->npix);
            put(out, d->solz + c0, sizeof(float), (size_t)d->npix);
            put(out, d->sola + c0, sizeof(float), (size_t)d->npix);
            put(out, d->Lt, sizeof(float), (size_t)d->npix * (size_t)d->numBands);
        }
        close_aviris(d);
        free(d);
    }
    return fclose(out) == 0 ? 0 : 3;
}
