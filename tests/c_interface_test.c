/* The public header compiles as C11 and its functions link from C. */
/* vorpa.h first, so that it is shown to compile on its own. */
/* clang-format off */
#include "vorpa.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>
/* clang-format on */

/* A member added to the read buffers comes after the first ones, which keep
 * their offsets. */
_Static_assert(offsetof(vorpa_scene_buffers, radiance) == 0, "radiance first");
_Static_assert(offsetof(vorpa_scene_buffers, radiance_band_major) ==
                   offsetof(vorpa_scene_buffers, quality) + sizeof(uint8_t *),
               "radiance_band_major after quality");

static int progress_lines = 0;

static void count_line(void *ctx, const char *line) {
    (void)line;
    ++*(int *)ctx;
}

/* The returning family from C: a failure comes back as a status and the
 * report's line, and the process goes on. */
static int returning_family(void) {
    vorpa_error err;
    PrismPrivateData *prism = NULL;
    AvirisPrivateData *aviris = NULL;
    char hdr[16] = "", img[16], nav[16], gain[16];
    int32_t is_descriptor = 1;
    vorpa_set_log(count_line, &progress_lines);
    if (vorpa_open_prism("prm20160118t163646_missing.hdr", &prism, &err) != -1) return 10;
    if (err.status != -1 || prism != NULL) return 11;
    if (strstr(err.message, "unable to open prm20160118t163646_missing.hdr") == NULL) return 12;
    if (progress_lines == 0) return 13; /* the base name and the date were logged */
    vorpa_set_log(NULL, NULL);
    if (vorpa_open_aviris("f180522t01_missing.hdr", NULL, NULL, NULL, &aviris, NULL) != -1)
        return 14;
    if (aviris != NULL || vorpa_read_prism(NULL, 0, &err) != 1) return 15;
    if (vorpa_open_prism(NULL, &prism, &err) != -1 || prism != NULL) return 18;
    if (vorpa_read_aviris(NULL, 0, &err) != 1 || err.status != 1) return 16;
    if (vorpa_check_descriptor("missing.txt", hdr, img, nav, gain, 16, &is_descriptor, &err) !=
            -1 ||
        is_descriptor != 0)
        return 17;
    vorpa_close_prism(NULL);
    vorpa_close_aviris(NULL);
    return 0;
}

int main(void) {
    int32_t y = 2000, m = 1, d = 1;
    AvirisPrivateData aviris = {0};
    PrismPrivateData prism = {0};
    NavVector v = {1.0f, 0.0f, 0.0f};
    cdata_();
    if (jd_(&y, &m, &d) != 2451545) return 1;
    if (gconst_.degPerRad != 57.29577951308232) return 2;
    if (deg2rad(180.0) != 3.141592653589793) return 3;
    if (aviris.npix != 0 || prism.npix != 0 || v.x != 1.0f) return 4;
    if (AV_MAXBANDS != 224 || PRISM_MAXBANDS != 285) return 5;
    const int family = returning_family();
    if (family != 0) return family;
    puts("C interface ok");
    return 0;
}
