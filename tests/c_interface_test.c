/* The public header compiles as C11 and its functions link from C. */
/* vorpa.h first, so that it is shown to compile on its own. */
/* clang-format off */
#include "vorpa.h"

#include <stdio.h>
/* clang-format on */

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
    puts("C interface ok");
    return 0;
}
