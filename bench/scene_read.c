/* scene_read HEADER [--rounds N] [--threads N] [--block L]
 *
 * Times reading every line of a scene three ways, interleaved in N rounds
 * (best of each kept): through the record routines in order on one thread
 * (open_aviris / open_prism and read_aviris / read_prism),
 * through the scene interface on one thread, and through the scene interface
 * on T threads that take blocks of L lines.  The scene interface fills the
 * same values (radiance, lon, lat, four angles, altitude, time) into the
 * caller's buffers, with the positive test of the line readers, so the work
 * is the same.  Prints the times and the ratios.  --only record (or
 * handle) times that one alone, for counting its instructions; --radiance
 * calibrated reads the handle's default radiance (every sample kept);
 * --layout band-major has the handle fill its band-major radiance instead of
 * the pixel-major one. */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "vorpa.h"

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

static double legacy_read(const char *hdr, int prism) {
    /* the record routines print progress on stdout */
    fflush(stdout);
    int saved = dup(1), devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    AvirisPrivateData *av = NULL;
    PrismPrivateData *pr = NULL;
    if (prism)
        open_prism(hdr, &pr);
    else
        open_aviris(hdr, "", "", "", &av);
    const int nscan = prism ? pr->nscan : av->nscan;
    double t = now();
    for (int l = 0; l < nscan; ++l) {
        if (prism)
            read_prism(pr, l);
        else
            read_aviris(av, l);
    }
    t = now() - t;
    if (prism) {
        close_prism(pr);
    } else {
        close_aviris(av);
        free(av);
    }
    fflush(stdout);
    dup2(saved, 1);
    close(devnull);
    close(saved);
    return t;
}

struct job {
    vorpa_scene *scene;
    const vorpa_scene_info *info;
    int block;
    int band_major;
    atomic_int next;
    atomic_int failed;
};

static void *reader(void *arg) {
    struct job *job = arg;
    const vorpa_scene_info *info = job->info;
    const size_t n = (size_t)job->block * (size_t)info->pixels;
    vorpa_scene_buffers b = {0};
    float *radiance = malloc(n * (size_t)info->bands * sizeof(float));
    if (job->band_major)
        b.radiance_band_major = radiance;
    else
        b.radiance = radiance;
    b.lon = malloc(n * sizeof(double));
    b.lat = malloc(n * sizeof(double));
    b.sensor_zenith = malloc(n * sizeof(float));
    b.sensor_azimuth = malloc(n * sizeof(float));
    b.solar_zenith = malloc(n * sizeof(float));
    b.solar_azimuth = malloc(n * sizeof(float));
    b.altitude = malloc((size_t)job->block * sizeof(double));
    b.line_time = malloc((size_t)job->block * sizeof(double));
    for (;;) {
        const int first = atomic_fetch_add(&job->next, job->block);
        if (first >= info->lines) break;
        const int count = first + job->block <= info->lines ? job->block : info->lines - first;
        if (vorpa_scene_read(job->scene, first, count, &b, NULL) != VORPA_OK)
            atomic_fetch_add(&job->failed, 1);
    }
    free(radiance), free(b.lon), free(b.lat), free(b.sensor_zenith), free(b.sensor_azimuth);
    free(b.solar_zenith), free(b.solar_azimuth), free(b.altitude), free(b.line_time);
    return NULL;
}

static double scene_read(vorpa_scene *scene, int threads, int block, int band_major) {
    struct job job = {scene, vorpa_scene_describe(scene), block, band_major, 0, 0};
    pthread_t tid[64];
    double t = now();
    for (int i = 0; i < threads; ++i) pthread_create(&tid[i], NULL, reader, &job);
    for (int i = 0; i < threads; ++i) pthread_join(tid[i], NULL);
    t = now() - t;
    if (job.failed) fprintf(stderr, "scene_read: a read failed\n");
    return t;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr,
                "usage: scene_read HEADER [--rounds N] [--threads N] [--block L]\n"
                "       [--only record|handle] [--radiance calibrated]\n"
                "       [--layout pixel-major|band-major]\n");
        return 2;
    }
    const char *hdr = argv[1];
    int rounds = 5, threads = 8, block = 16;
    const char *only = ""; /* "record" or "handle": time just that one */
    int calibrated = 0;    /* --radiance calibrated: the handle's default mode */
    int band_major = 0;    /* --layout band-major */
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--only")) only = argv[i + 1];
        if (!strcmp(argv[i], "--radiance")) calibrated = !strcmp(argv[i + 1], "calibrated");
        if (!strcmp(argv[i], "--layout")) band_major = !strcmp(argv[i + 1], "band-major");
        if (!strcmp(argv[i], "--rounds")) rounds = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--threads")) threads = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--block")) block = atoi(argv[i + 1]);
    }
    if (threads < 1 || threads > 64 || block < 1 || rounds < 1) return 2;
    const char *name = strrchr(hdr, '/');
    const int prism = strncmp(name ? name + 1 : hdr, "prm", 3) == 0;
    vorpa_scene_options opt = {0};
    opt.radiance_mode = calibrated ? VORPA_RADIANCE_CALIBRATED : VORPA_RADIANCE_POSITIVE;
    vorpa_scene *scene = NULL;
    vorpa_scene_error err;
    double t0 = now();
    if (vorpa_scene_open(hdr, &opt, &scene, &err) != VORPA_OK) {
        fprintf(stderr, "scene_read: %s\n", err.message);
        return 1;
    }
    const double open_s = now() - t0;
    double best_legacy = 1e30, best_one = 1e30, best_many = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const int all = only[0] == '\0';
        const double a = all || !strcmp(only, "record") ? legacy_read(hdr, prism) : 0.0;
        const double b =
            all || !strcmp(only, "handle") ? scene_read(scene, 1, block, band_major) : 0.0;
        const double c = all ? scene_read(scene, threads, block, band_major) : 0.0;
        if (a < best_legacy) best_legacy = a;
        if (b < best_one) best_one = b;
        if (c < best_many) best_many = c;
    }
    const vorpa_scene_info *info = vorpa_scene_describe(scene);
    printf(
        "RESULT scene_read %s lines=%d open_s=%.3f record_s=%.3f handle_1_s=%.3f "
        "handle_%d_s=%.3f layout=%s\n",
        prism ? "prism" : "aviris", info->lines, open_s, best_legacy, best_one, threads,
        best_many, band_major ? "band-major" : "pixel-major");
    printf("  one thread through the handle: %.3fx the record routines\n",
           best_one / best_legacy);
    printf("  %d threads in blocks of %d lines: %.3fx one thread (1/%.1f)\n", threads, block,
           best_many / best_one, best_one / best_many);
    vorpa_scene_close(scene);
    return 0;
}
