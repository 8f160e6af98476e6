// Sun vector and Greenwich hour angle: the Sun's unit vector in true-of-date
// and Earth-fixed axes, the Greenwich apparent hour angle, and the nutation
// they share.
//
// Time argument: t, days since 2000 January 1, 12:00, in the time scale of
// the instant passed (UT), with no correction to another scale.  Angles are
// degrees at every interface; every sine and cosine takes its angle divided
// by gconst_.degPerRad, so cdata_() must have run (with the block still zero
// every result is not a number).
//
// The formulas are transcribed in their source's order and grouping and
// precision (float32 where a value is said to be rounded to single
// precision).  Deliberate differences:
//  1. A day stamp is derived from t by a truncation that is defined for every
//     double (t not a number, or beyond the int32 range, gets a stamp that no
//     later finite t within range can match), where a plain conversion would
//     be undefined behaviour.
//  2. The first nutation of the process is always computed, even for a t
//     whose stamp equals the initial -9999 of nutcm_ (1972 August 21/22):
//     the zeros of the initial block are no nutation.
#include <cmath>
#include <cstdint>

#include "ephemeris/sun_cache.h"
#include "vorpa.h"

extern "C" {
struct vorpa_nutcm nutcm_ = {0.0, 0.0, -9999};
}

namespace {

// The stamp given to a t that is not a number or outside the int32 range.
constexpr int32_t kNoStamp = INT32_MIN;

// t truncated toward zero, as an int32, for every double.
int32_t truncate_day(double t) {
    if (!(t > -2147483648.0 && t < 2147483648.0)) return kNoStamp;
    return static_cast<int32_t>(t);
}

// True once a nutation has been stored in nutcm_ by this process.
bool nutation_computed = false;

// Refreshes the nutation of `cache` for day stamp `stamp` when it differs
// from the cached one (or none was computed yet).
void update_nutation(vorpa::NutationCache &cache, int32_t stamp, const double *t,
                     const double *xls, const double *gs, const double *xlm,
                     const double *omega) {
    cache.nut.nutDay = stamp;
    nutate_(t, xls, gs, xlm, omega, &cache.nut.nutLon, &cache.nut.obliquity);
    cache.computed = true;
}

bool nutation_stale(const vorpa::NutationCache &cache, int32_t stamp) {
    return !cache.computed || stamp != cache.nut.nutDay;
}

// The process-wide cache of the exported routines, copied in and out around
// each of their calls.
vorpa::NutationCache process_cache() { return {nutcm_, nutation_computed}; }

void store_process_cache(const vorpa::NutationCache &cache) {
    nutcm_ = cache.nut;
    nutation_computed = cache.computed;
}

}  // namespace

namespace vorpa {

void gha2000(NutationCache &cache, const int32_t *year, const double *day, double *gha) {
    const double radeg = gconst_.degPerRad;
    const int32_t january = 1;
    int32_t gha_iday = truncate_day(*day);
    const double gha_fday = *day - gha_iday;
    const int32_t jd = jd_(year, &january, &gha_iday);
    const double gha_t = (jd - 2451545.5) + gha_fday;
    const double gha_gmst = (0.9856473663 * gha_t + 100.4606184) + (2.908e-13 * gha_t) * gha_t;

    const int32_t stamp = truncate_day(gha_t);
    if (nutation_stale(cache, stamp)) {
        double gha_xls, gha_gs, gha_xlm, gha_omega;
        ephparms_(&gha_t, &gha_xls, &gha_gs, &gha_xlm, &gha_omega);
        update_nutation(cache, stamp, &gha_t, &gha_xls, &gha_gs, &gha_xlm, &gha_omega);
    }

    *gha = std::fmod((std::cos(cache.nut.obliquity / radeg) * cache.nut.nutLon + gha_gmst) +
                         360.0 * gha_fday,
                     360.0);
    if (*gha < 0.0) *gha += 360.0;
}

void sun2000(NutationCache &cache, const int32_t *year, const int32_t *doy, const double *sec,
             float sun[3], float *rs) {
    const double radeg = gconst_.degPerRad;
    // The aberration constant, deg x AU, held in single precision.
    const float aberration = 0.0056932f;
    const int32_t january = 1;
    const int32_t jd = jd_(year, &january, doy);
    const double sun_t = (*sec - 43200.0) / 86400.0 + (jd - 2451545.0);

    double sun_xls, sun_gs, sun_xlm, sun_omega;
    ephparms_(&sun_t, &sun_xls, &sun_gs, &sun_xlm, &sun_omega);
    const int32_t stamp = truncate_day(sun_t);
    if (nutation_stale(cache, stamp))
        update_nutation(cache, stamp, &sun_t, &sun_xls, &sun_gs, &sun_xlm, &sun_omega);

    // Mean anomalies of Venus, Mars and Jupiter, degrees.
    const double v = std::fmod(1.60213022 * sun_t + 50.40828, 360.0);
    const double m = std::fmod(0.52402078 * sun_t + 19.38816, 360.0);
    const double j = std::fmod(0.08309121 * sun_t + 20.35116, 360.0);

    const double g = sun_gs;
    *rs = static_cast<float>((1.00014 - 0.01671 * std::cos(g / radeg)) -
                             0.00014 * std::cos((g + g) / radeg));

    // Longitude corrections, arcseconds, added in this order.
    const double a = (4.0 * g - 8.0 * m) + 3.0 * j;
    // clang-format off
    const double dls = 72.0 * std::sin((g + g) / radeg)
                     + (6893.0 - 0.00046543463 * sun_t) * std::sin(g / radeg)
                     - 7.0 * std::cos((g - j) / radeg)
                     + 6.0 * std::sin((sun_xlm - sun_xls) / radeg)
                     + 5.0 * std::sin(a / radeg)
                     - 5.0 * std::cos(((g + g) - (v + v)) / radeg)
                     - 4.0 * std::sin((g - v) / radeg)
                     + 4.0 * std::cos(a / radeg)
                     + 3.0 * std::sin(((g + g) - (v + v)) / radeg)
                     - 3.0 * std::sin(j / radeg)
                     - 3.0 * std::sin(((g + g) - (j + j)) / radeg);
    // clang-format on

    // Apparent longitude, degrees, not reduced to [0, 360).
    const double xlsg = ((dls / 3600.0 + sun_xls) + cache.nut.nutLon) -
                        static_cast<double>(aberration) / static_cast<double>(*rs);

    const double eps = cache.nut.obliquity;
    sun[0] = static_cast<float>(std::cos(xlsg / radeg));
    sun[1] = static_cast<float>(std::cos(eps / radeg) * std::sin(xlsg / radeg));
    sun[2] = static_cast<float>(std::sin(eps / radeg) * std::sin(xlsg / radeg));
}

void l_sun(NutationCache &cache, const int32_t *year, const int32_t *doy, const double *sec,
           float sunr[3], float *rs) {
    const double radeg = gconst_.degPerRad;
    float su[3];
    sun2000(cache, year, doy, sec, su, rs);
    const double day = *doy + *sec / 86400.0;
    double gha;
    gha2000(cache, year, &day, &gha);
    const double h = gha / radeg;
    const double sux = su[0], suy = su[1];
    sunr[0] = static_cast<float>(sux * std::cos(h) + suy * std::sin(h));
    sunr[1] = static_cast<float>(std::cos(h) * suy - sux * std::sin(h));
    sunr[2] = su[2];
}

}  // namespace vorpa

extern "C" {

// Mean elements at t (days from 2000-01-01 12:00), degrees: mean longitude of
// the Sun xls, mean anomaly of the Sun gs, mean longitude of the Moon xlm,
// longitude of the Moon's ascending node omega.  fmod keeps the sign of t's
// term, so a negative argument gives a value in (-360, 0].
void ephparms_(const double *t, double *xls, double *gs, double *xlm, double *omega) {
    *xls = std::fmod(0.9856473516 * *t + 280.46592, 360.0);
    *gs = std::fmod(0.9856002831 * *t + 357.52772, 360.0);
    *xlm = std::fmod(13.17639648 * *t + 218.31643, 360.0);
    *omega = std::fmod(125.04452 - 0.0529537648 * *t, 360.0);
}

// Nutation in longitude and true obliquity of the ecliptic, degrees, from the
// leading terms of the IAU 1980 theory.  Coefficients in arcseconds; 23.439291
// deg is the mean obliquity at t = 0, decreasing 3.56e-7 deg per day.
void nutate_(const double *t, const double *xls, const double *gs, const double *xlm,
             const double *omega, double *nutLon, double *obliquity) {
    const double radeg = gconst_.degPerRad;
    *nutLon =
        ((((0.2062 * std::sin((*omega + *omega) / radeg) - 17.1996 * std::sin(*omega / radeg)) -
           1.3187 * std::sin((*xls + *xls) / radeg)) +
          0.1426 * std::sin(*gs / radeg)) -
         0.2274 * std::sin((*xlm + *xlm) / radeg)) /
        3600.0;
    *obliquity =
        (9.2025 * std::cos(*omega / radeg) + 0.5736 * std::cos((*xls + *xls) / radeg)) /
            3600.0 +
        (23.439291 - 3.56e-7 * *t);
}

// Greenwich apparent hour angle, degrees in [0, 360), of `day` (day of year
// plus the fraction of the day) of `year`: IAU 1982 mean sidereal time plus
// the equation of the equinoxes cos(obliquity) x nutLon.  Uses and refreshes
// the process-wide nutation cache nutcm_.
void gha2000_(const int32_t *year, const double *day, double *gha) {
    vorpa::NutationCache cache = process_cache();
    vorpa::gha2000(cache, year, day, gha);
    store_process_cache(cache);
}

// The Sun's unit vector in true-of-date equatorial axes (x toward the true
// equinox of date, z toward the true celestial pole) and its distance in
// astronomical units, at `sec` seconds of day `doy` of `year`.  Uses and
// refreshes nutcm_.
void sun2000_(const int32_t *year, const int32_t *doy, const double *sec, float sun[3],
              float *rs) {
    vorpa::NutationCache cache = process_cache();
    vorpa::sun2000(cache, year, doy, sec, sun, rs);
    store_process_cache(cache);
}

// The Sun's unit vector in the Earth-fixed frame (no polar motion: z is the
// true celestial pole) and its distance in astronomical units, at `sec`
// seconds of day `doy` of `year`.  Uses and refreshes nutcm_.
void l_sun_(const int32_t *year, const int32_t *doy, const double *sec, float sunr[3],
            float *rs) {
    vorpa::NutationCache cache = process_cache();
    vorpa::l_sun(cache, year, doy, sec, sunr, rs);
    store_process_cache(cache);
}

}  // extern "C"
