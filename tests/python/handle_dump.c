/* handle_dump PATH OUT [--positive] [--nav FILE] [--gain FILE]: reads every
 * line of a scene in one call of the scene handle (vorpa_scene_open,
 * vorpa_scene_read) and writes every field to OUT, so that the Python tests
 * can compare the package's arrays with the C interface's, byte for byte.
 *
 * OUT holds int32 lines, pixels, bands, then whole-scene arrays in this
 * order: line_time and altitude (float64 x lines), lon and lat (float64 x
 * lines x pixels), sensor zenith, sensor azimuth, solar zenith, solar
 * azimuth (float32 x lines x pixels), time (float64 x lines x pixels),
 * quality (uint8 x lines x pixels), radiance (float32 x lines x pixels x
 * bands).  A failure prints the handle's message and exits with 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorpa.h"

static void put(FILE *out, const void *data, size_t size, size_t count) {
    if (fwrite(data, size, count, out) != count) {
        fprintf(stderr, "handle_dump: write failed\n");
        exit(3);
    }
}

static void *take(size_t size) {
    void *p = calloc(size > 0 ? size : 1, 1);
    if (p == NULL) {
        fprintf(stderr, "handle_dump: out of memory\n");
        exit(3);
    }
    return p;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(
            stderr,
            "usage: handle_dump PATH OUT [--positive] [--grid] [--nav FILE] [--gain FILE]\n");
        return 2;
    }
    vorpa_scene_options options;
    memset(&options, 0, sizeof options);
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "--positive") == 0) {
            options.radiance_mode = VORPA_RADIANCE_POSITIVE;
        } else if (strcmp(argv[i], "--grid") == 0) {
            options.positions = VORPA_POSITIONS_GRID;
        } else if (strcmp(argv[i], "--nav") == 0 && i + 1 < argc) {
            options.nav = argv[++i];
        } else if (strcmp(argv[i], "--gain") == 0 && i + 1 < argc) {
            options.gain = argv[++i];
        } else {
            fprintf(stderr, "handle_dump: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    vorpa_scene *scene = NULL;
    vorpa_scene_error err;
    if (vorpa_scene_open(argv[1], &options, &scene, &err) != VORPA_OK) {
        fprintf(stderr, "%s\n", err.message);
        return 1;
    }
    const vorpa_scene_info *info = vorpa_scene_describe(scene);
    const size_t n = (size_t)info->lines, np = (size_t)info->pixels, nb = (size_t)info->bands;
    vorpa_scene_buffers b;
    memset(&b, 0, sizeof b);
    b.line_time = take(n * sizeof(double));
    b.altitude = take(n * sizeof(double));
    b.lon = take(n * np * sizeof(double));
    b.lat = take(n * np * sizeof(double));
    b.sensor_zenith = take(n * np * sizeof(float));
    b.sensor_azimuth = take(n * np * sizeof(float));
    b.solar_zenith = take(n * np * sizeof(float));
    b.solar_azimuth = take(n * np * sizeof(float));
    b.time = take(n * np * sizeof(double));
    b.quality = take(n * np);
    b.radiance = take(n * np * nb * sizeof(float));
    if (vorpa_scene_read(scene, 0, info->lines, &b, &err) != VORPA_OK) {
        fprintf(stderr, "%s\n", err.message);
        vorpa_scene_close(scene);
        return 1;
    }
    FILE *out = fopen(argv[2], "wb");
    if (out == NULL) {
        perror(argv[2]);
        return 3;
    }
    const int32_t dims[3] = {info->lines, info->pixels, info->bands};
    put(out, dims, sizeof(int32_t), 3);
    put(out, b.line_time, sizeof(double), n);
    put(out, b.altitude, sizeof(double), n);
    put(out, b.lon, sizeof(double), n * np);
    put(out, b.lat, sizeof(double), n * np);
    put(out, b.sensor_zenith, sizeof(float), n * np);
    put(out, b.sensor_azimuth, sizeof(float), n * np);
    put(out, b.solar_zenith, sizeof(float), n * np);
    put(out, b.solar_azimuth, sizeof(float), n * np);
    put(out, b.time, sizeof(double), n * np);
    put(out, b.quality, 1, n * np);
    put(out, b.radiance, sizeof(float), n * np * nb);
    if (fclose(out) != 0) {
        perror(argv[2]);
        return 3;
    }
    free(b.line_time);
    free(b.altitude);
    free(b.lon);
    free(b.lat);
    free(b.sensor_zenith);
    free(b.sensor_azimuth);
    free(b.solar_zenith);
    free(b.solar_azimuth);
    free(b.time);
    free(b.quality);
    free(b.radiance);
    vorpa_scene_close(scene);
    return 0;
}
