/*
 * vorpa.h — the public C interface of libvorpa.
 *
 * libvorpa opens Level-1 scenes of the AVIRIS and PRISM airborne imaging
 * spectrometers and delivers them one scan line at a time: the line's time,
 * every pixel's longitude and latitude, sensor and solar zenith and azimuth,
 * aircraft altitude and the radiance of every band of every pixel.
 *
 * Conventions
 *  - Angles are degrees at every interface; distances are km unless a field
 *    says metres.  Earth-fixed frame: x in the equator at longitude 0, y in the
 *    equator at 90 deg east, z toward the north pole.
 *  - Routines whose names end in an underscore take every argument by
 *    reference and share state through the named data blocks `gconst_` and
 *    `nutcm_`.
 *  - Fatal conditions print one line ("-E- <unit> line <n>: <message>" on
 *    standard error, or the few plain messages documented per routine) and end
 *    the process: nothing is returned to the caller on failure.  The vorpa_
 *    family at the end of this header returns the same report instead.
 *  - The record routines (everything above the scene interface: the scene
 *    records, their open, read and close routines and the primitives they
 *    stand on) keep process-wide state (each family below says
 *    which) and are single-threaded: one call at a time, at most one PRISM
 *    scene open.  The scene interface at the end of this header (vorpa_scene_)
 *    keeps all its state in the scene: any number of threads may use it at
 *    once, beside the record routines, without changing their results.
 *  - Records, and every array in them, are allocated with malloc/calloc.
 *
 * Each routine's comment says what it does; its arguments with unit and frame
 * ("in" read, "out" written, "in/out" both; the caller's storage unless it
 * says otherwise); what it returns; the state it reads or changes; and what
 * ends the process ("Ends:", with the exit status).
 */
#ifndef VORPA_H
#define VORPA_H

#include <gsl/gsl_spline.h>
#include <proj.h>
#include <stdint.h>
#include <stdio.h>

#if defined(VORPA_BUILDING_LIBRARY) && defined(__GNUC__)
#define VORPA_API __attribute__((visibility("default")))
#else
#define VORPA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Limits and fill values                                                   */
/* ------------------------------------------------------------------------ */

#define AV_MAXBANDS 224    /* size of the AVIRIS band tables */
#define PRISM_MAXBANDS 285 /* size of the PRISM band tables, largest "bands" */

#define VORPA_FILL_RADIANCE (-32767.0f) /* radiance of a non-positive sample */
#define VORPA_FILL_ANGLE (-9999.0f)     /* this value and below: invalid angle */
#define VORPA_FILL_AVIRIS_GRID (-999.0) /* AVIRIS grid coordinate not a number */
#define VORPA_FILL_PRISM_GRID (-9999.0) /* PRISM coordinate not a number */

/* ------------------------------------------------------------------------ */
/* Scene records                                                            */
/* ------------------------------------------------------------------------ */

/* An open AVIRIS scene.  Per-pixel arrays are indexed line * npix + pixel. */
typedef struct {
    int32_t year;               /* four-digit year of the flight */
    int32_t day;                /* day of month */
    int32_t month;              /* month, 1 to 12 */
    int32_t doy;                /* day of year */
    int32_t msec;               /* milliseconds of the day */
    int32_t hour;               /* hour of the current line */
    int32_t min;                /* minute of the current line */
    float sec;                  /* seconds of the current line */
    int32_t npix;               /* pixels per line ("samples") */
    int32_t nscan;              /* lines of the scene ("lines") */
    int32_t wgsNscan;           /* observation-header "lines"; ephemeris records */
    int32_t wgsNpix;            /* observation-header "samples"; kept for callers */
    float *sena;                /* sensor azimuth, deg, nscan x npix */
    float *senz;                /* sensor zenith, deg, nscan x npix */
    float *sola;                /* solar azimuth, deg, nscan x npix */
    float *solz;                /* solar zenith, deg, nscan x npix */
    float *utc;                 /* time of day, decimal hours UTC, nscan x npix */
    float refLat;               /* latitude of the first ephemeris record, deg */
    float refLon;               /* longitude of the first ephemeris record, deg */
    float distMin;              /* smallest altitude-table distance, rad */
    float distMax;              /* upper clamp of the distance (second largest), rad */
    float *Lt;                  /* radiance of the current line, band-major numBands x npix */
    float *invGain;             /* 1 / gain per band, only after a ".gain" file; else NULL */
    float *alt;                 /* altitude of each line, unit of its source, nscan */
    float *wave;                /* band centre wavelengths as in the header, AV_MAXBANDS */
    float *fwhm;                /* band widths as in the header, AV_MAXBANDS */
    PJ *pj;                     /* UTM to lon/lat transform; NULL with a navigation file */
    float easting;              /* "Easting", m */
    float northing;             /* "Northing", m */
    float rotation;             /* "rotation angle", deg */
    float pixSize;              /* "pixel size", m */
    double *gain;               /* divisor turning a raw sample into radiance, AV_MAXBANDS */
    double *lon;                /* longitude, deg east, nscan x npix */
    double *lat;                /* latitude, deg north, nscan x npix */
    double scanTime;            /* Unix time of the current line, s */
    int32_t utmZone;            /* "UTM zone" */
    int32_t numBands;           /* "bands": bands per pixel in the image */
    int32_t interleave;         /* 0 = bip, 1 = bil */
    int32_t eastbound;          /* -1 when rotation > 45, else 1 */
    int32_t haveNav;            /* 1 once a navigation track gave the geometry */
    int32_t haveGains;          /* 1 once gain holds the gains */
    FILE *imageFile;            /* the radiance image, open for reading */
    gsl_spline *altSpline;      /* altitude against angular distance; NULL with nav */
    gsl_interp_accel *altAccel; /* lookup state of altSpline; NULL with nav */
} AvirisPrivateData;

/* An open PRISM scene.  Per-pixel arrays hold the current line only. */
typedef struct {
    int32_t year;       /* four-digit year */
    int32_t day;        /* day of month */
    int32_t month;      /* month, 1 to 12 */
    int32_t doy;        /* day of year of the scene start */
    int32_t msec;       /* milliseconds of the day at the scene start */
    int32_t hour;       /* hour: of the start after opening, of the line after a read */
    int32_t min;        /* minute, likewise */
    float sec;          /* seconds, likewise */
    double startTime;   /* Unix time of the first line, s */
    double endTime;     /* Unix time of the last line, s (whole minutes) */
    int32_t npix;       /* pixels per line ("samples") */
    int32_t nscan;      /* lines of the scene ("lines") */
    float *sena;        /* sensor azimuth, deg, npix */
    float *senz;        /* sensor zenith, deg, npix */
    float *sola;        /* solar azimuth, deg, npix */
    float *solz;        /* solar zenith, deg, npix */
    double *gain;       /* divisor per band, 1.0 for each band, PRISM_MAXBANDS */
    double *lon;        /* longitude, deg east, npix; -9999 where not a number */
    double *lat;        /* latitude, deg north, npix; -9999 where not a number */
    double scanTime;    /* Unix time of the current line, s */
    double *wave;       /* band centre wavelengths, nm, PRISM_MAXBANDS */
    double *fwhm;       /* band widths, nm, PRISM_MAXBANDS */
    PJ *pj;             /* UTM to lon/lat transform */
    double easting;     /* easting of the first pixel of the first line, m */
    double northing;    /* northing of that pixel, m */
    double rotation;    /* rotation of the image grid, deg */
    double pixSize;     /* pixel size, m */
    int32_t utmZone;    /* UTM zone number */
    int32_t numBands;   /* "bands": bands per pixel in the image, 1 to 285 */
    int32_t interleave; /* 0 = bip, 1 = bil */
    float *Lt;          /* radiance of the current line, pixel-major npix x numBands */
    FILE *imageFile;    /* the radiance image, open for reading */
    float alt;          /* aircraft altitude, km */
} PrismPrivateData;

/* ------------------------------------------------------------------------ */
/* Navigation types                                                         */
/* ------------------------------------------------------------------------ */

/* Single-precision 3-vector: an Earth-fixed position in km or a direction. */
typedef struct {
    float x, y, z;
} NavVector;

/* 3x3 single-precision matrix as three caller-owned row pointers;
 * element [i][j] is row i, column j. */
typedef float *NavMatrix[3];

/* Attitude angles, degrees: rotation about x, about y, about z. */
typedef struct {
    float roll;  /* about the x (along-track) axis */
    float pitch; /* about the y (cross-track) axis */
    float yaw;   /* about the z (nadir) axis */
} AttitudeAngles;

/* The Earth ellipsoid in sensor coordinates: Q t^2 + B t + c[9] = 0. */
typedef struct {
    float c[10];
} EllipsoidCoef;

/* ------------------------------------------------------------------------ */
/* Exported data blocks                                                     */
/* ------------------------------------------------------------------------ */

/* Earth and angle constants, zero until cdata_() runs. */
struct vorpa_gconst {
    double pi;          /* pi */
    double degPerRad;   /* degrees per radian */
    double eqRadius;    /* equatorial radius, km */
    double meanRadius;  /* mean radius, km */
    double flattening;  /* flattening, 1/298.257 */
    double oneMinusFSq; /* (1 - flattening)^2 */
    double earthRate;   /* rotation rate, rad/s */
};
extern VORPA_API struct vorpa_gconst gconst_;

/* Nutation cache shared by sun2000_ and gha2000_. */
struct vorpa_nutcm {
    double nutLon;    /* nutation in longitude, deg */
    double obliquity; /* true obliquity of the ecliptic, deg */
    int32_t nutDay;   /* day stamp of the cached nutation; -9999 at start */
};
extern VORPA_API struct vorpa_nutcm nutcm_;

/* ------------------------------------------------------------------------ */
/* Header lines and tags                                                    */
/* ------------------------------------------------------------------------ */
/* A line reader takes at most 499 characters of a line per call (a longer
 * line is split, its rest read by the next call); its two word buffers are the
 * caller's, at least 500 characters each.  The tag functions work on a copy of
 * the first 1023 characters of `line` (the caller's line is never changed),
 * split it at "=" (a run of "=" is one separator) and take the second piece as
 * the value; `tag` may occur anywhere in the copy, value included.  They
 * split with a re-entrant tokeniser, so a caller's own strtok sequence is left
 * as it stands.  Numbers are read in the C locale whatever the caller's
 * locale. */

/* readWavInfo_jpl: the next line of a per-band list, split at white space.
 *   fp      in   open header stream; advanced by one line
 *   second  out  the line's second word (the list separator, e.g. "," or "}")
 *   first   out  its first word (the value); both empty when the line holds
 *                fewer than two words
 *   Ends: end of input or a read error, status 1, "unable to read all of the
 *   required metadata from aviris/prism file". */
VORPA_API void readWavInfo_jpl(FILE *fp, char *second, char *first);

/* readNextLine_jpl: the next header line, split as "key = value".
 *   fp     in   open header stream; advanced by one line
 *   key    out  the first word; a key written against its "=" takes it along
 *   value  out  the value word; both empty when fewer than two words are read
 *   Ends: as readWavInfo_jpl. */
VORPA_API void readNextLine_jpl(FILE *fp, char *key, char *value);

/* checkTagLine: the value of `tag` in `line`, trimmed.
 *   Returns the value in storage of this routine, valid until its next call
 *   (not to be freed), or NULL when the tag does not occur or nothing follows
 *   the first "=". */
VORPA_API char *checkTagLine(const char *line, const char *tag);

/* checkTagLine_f: the value of `tag` as float32: its leading decimal number
 * (0 when there is none), or -999.0 when checkTagLine finds no value. */
VORPA_API float checkTagLine_f(const char *line, const char *tag);

/* checkTagLine_i: the value of `tag` as int32: its leading decimal integer
 * with optional sign (0 when there is none; held at the int32 range), or -999
 * when checkTagLine finds no value. */
VORPA_API int32_t checkTagLine_i(const char *line, const char *tag);

/* checkTagLine_m: checkTagLine in the caller's buffer.
 *   work  in/out  at least 1024 characters; receives the copy of `line` (may
 *                 be `line` itself)
 *   Returns the trimmed value inside `work`, or NULL as checkTagLine. */
VORPA_API char *checkTagLine_m(const char *line, char *work, const char *tag);

/* checknspTagLine: the piece after the first piece that holds `tag`,
 * untrimmed ("map info = {..., rotation=75.0}" and "rotation" give "75.0}").
 *   Returns it in storage of this routine, valid until its next call, or NULL
 *   when the tag does not occur, no piece holds it or no piece follows. */
VORPA_API char *checknspTagLine(const char *line, const char *tag);

/* getinbasename_av: the AVIRIS scene base name of a header path: the path,
 * directory included, up to and including the character after the first "_"
 * of its file-name part ("data/f180601t01p00r07rdn_e_sc01_ort_img.hdr" gives
 * "data/f180601t01p00r07rdn_e").  An "_" at the very first position of the
 * path does not count.
 *   Returns a new text the caller frees, or NULL when there is no such "_".
 *   Ends: no memory for the text, status 1. */
VORPA_API char *getinbasename_av(const char *path);

/* getinbasename: the PRISM scene base name: the path up to, not including,
 * that "_" ("prm20160118t163646_rdn_ort.hdr" gives "prm20160118t163646").
 *   Returns a new text the caller frees, or NULL; prints
 *   "2)getinbasename=<name>" on standard output (an empty name for none).
 *   Ends: as getinbasename_av. */
VORPA_API char *getinbasename(const char *path);

/* ------------------------------------------------------------------------ */
/* Scan-line readers                                                        */
/* ------------------------------------------------------------------------ */
/* Each reader reads one line of a raw radiance image and converts it:
 *   out         out  float32, nbOut x npix radiances (caller's buffer):
 *                    band-major (band b of pixel p at b * npix + p) or
 *                    pixel-major (at p * nbOut + b), as each reader says
 *   line        in   line number, counted from 1; line n starts at byte
 *                    (n - 1) x nbFile x npix x sample size (64-bit offsets)
 *   npix        in   pixels per line
 *   gain        in   nbOut divisors, one per output band
 *   nbOut       in   bands to convert: the first nbOut of every pixel
 *   nbFile      in   bands per pixel in the file
 *   interleave  in   1 BIL (band b of pixel p at b * npix + p in the file),
 *                    0 BIP (at p * nbFile + b)
 *   swap        in   byte-swap flag: swaps when exactly 1 (int16 readers) or
 *                    when not 0 (float32 readers)
 *   stream      in   the image, open for binary reading; its position moves
 * A positive sample v becomes v / gain[b], divided in double and rounded to
 * float32; any other sample VORPA_FILL_RADIANCE (a NaN float32 sample stays
 * NaN).  Returns nbFile x npix, the samples read.  Between calls each thread
 * keeps its raw-line buffer (grown to the largest line) and a table derived
 * from the last gains; nothing else.
 * Ends (status 1): a line the file does not hold whole, line < 1 included
 * ("Wrong Lt data read size: want %d got %d"); npix x nbFile negative or
 * beyond int32, nbOut > nbFile, or another interleave code, before anything
 * is read; no memory for the work buffer. */

/* int16 samples, band-major output. */
VORPA_API int32_t readBinScanLine4ruzo_int2(float *out, int32_t line, int32_t npix,
                                            const double *gain, int32_t nbOut, int32_t nbFile,
                                            int32_t interleave, int32_t swap, FILE *stream);
/* float32 samples, band-major output. */
VORPA_API int32_t readBinScanLine4Mevt_float(float *out, int32_t line, int32_t npix,
                                             const double *gain, int32_t nbOut, int32_t nbFile,
                                             int32_t interleave, int32_t swap, FILE *stream);
/* int16 samples, pixel-major output. */
VORPA_API int32_t readBinScanLine_sub_int2(float *out, int32_t line, int32_t npix,
                                           const double *gain, int32_t nbOut, int32_t nbFile,
                                           int32_t interleave, int32_t swap, FILE *stream);
/* int16 samples, pixel-major output; `nbands` is both nbOut and nbFile. */
VORPA_API int32_t readBinScanLine_int2(float *out, int32_t line, int32_t npix,
                                       const double *gain, int32_t nbands, int32_t interleave,
                                       int32_t swap, FILE *stream);
/* float32 samples, pixel-major output. */
VORPA_API int32_t readBinScanLine_float(float *out, int32_t line, int32_t npix,
                                        const double *gain, int32_t nbOut, int32_t nbFile,
                                        int32_t interleave, int32_t swap, FILE *stream);

/* ------------------------------------------------------------------------ */
/* Valid-angle selection                                                    */
/* ------------------------------------------------------------------------ */
/* An angle is invalid when it is less than or equal to `threshold` (converted
 * to the array's type; the observation files mark missing angles with -9999);
 * every other angle, NaN included, is valid.  No state. */

/* getValidAngle: the first valid element of angles[0 .. count - 1], or the
 * last element when none is valid.  With count <= 0, angles[0] (the array
 * must hold that one element). */
VORPA_API double getValidAngle(const double *angles, int32_t count, int32_t threshold);

/* getValidAngleB: the first valid element of angles[0 .. count - 1], also
 * stored in *remembered (caller's, holding the last angle handed out); when
 * none is valid (count <= 0 included), *remembered unchanged. */
VORPA_API float getValidAngleB(const float *angles, int32_t count, int32_t threshold,
                               float *remembered);

/* getValidDuloAngle: exactly getValidAngleB (PRISM's name for it). */
VORPA_API float getValidDuloAngle(const float *angles, int32_t count, int32_t threshold,
                                  float *remembered);

/* ------------------------------------------------------------------------ */
/* Grid conversion                                                          */
/* ------------------------------------------------------------------------ */
/* Each converter takes n points through the scene's UTM-to-geographic
 * transform `pj` (the only field read), in place:
 *   x  in/out  n eastings (m) on entry, longitudes (deg east) on return
 *   y  in/out  n northings (m) on entry, latitudes (deg north) on return
 * n <= 0 does nothing.  A point PROJ cannot convert comes back as PROJ marks
 * it (infinity).  Allocates nothing.
 * Ends (status 1): a record without a transform (an AVIRIS scene opened with
 * a navigation file) or a null record; x or y null with n > 0. */
VORPA_API void aviris4ruzo_proj4_convert(AvirisPrivateData *data, int32_t n, double *x,
                                         double *y);
VORPA_API void prism_proj4_convert(PrismPrivateData *data, int32_t n, double *x, double *y);
/* The same as prism_proj4_convert. */
VORPA_API void prism4ruzo_proj4_convert(PrismPrivateData *data, int32_t n, double *x,
                                        double *y);

/* ------------------------------------------------------------------------ */
/* Constants, calendar and angle units                                      */
/* ------------------------------------------------------------------------ */

/* cdata_: fills the constants block gconst_ (see above); calling it again
 * stores the same values.  The Sun routines need it to have run. */
VORPA_API void cdata_(void);

/* jd_: Julian day number (the Julian date at noon) of *year, *month, *day.
 * 32-bit integer divisions as the formula stands, no century rule: right from
 * 1900-03-01 to 2100-02-28.  A day beyond the month's length counts on, so
 * (year, 1, day of year) gives that day.  Far-out arguments give the low 32
 * bits of the 64-bit result. */
VORPA_API int32_t jd_(const int32_t *year, const int32_t *month, const int32_t *day);

/* deg2rad, rad2deg: (degrees x pi) / 180 and (radians x 180) / pi. */
VORPA_API double deg2rad(double degrees);
VORPA_API double rad2deg(double radians);

/* angular_distance: central angle (radians, 0 to pi) between two points on a
 * sphere given by latitude and longitude in degrees.  A cosine sum that rounds
 * above 1 gives 0; NaN passes through. */
VORPA_API double angular_distance(double lat1, double lon1, double lat2, double lon2);

/* ------------------------------------------------------------------------ */
/* Sun vector and Greenwich hour angle                                      */
/* ------------------------------------------------------------------------ */
/* t counts days from 2000-01-01 12:00 UT.  Angles are degrees.  Every
 * argument is passed by reference, inputs first.  The routines divide angles
 * by gconst_.degPerRad: before cdata_ has run their results are NaN.
 * sun2000_ and gha2000_ share the nutation cache nutcm_: a call whose t
 * truncates to the cached day stamp reuses it (for t >= 0 the stamp changes
 * at 12:00 UT), any other call recomputes it; the first call of a process
 * always computes it.  Not re-entrant. */

/* ephparms_: mean elements at *t, deg: mean longitude of the Sun *xls, its
 * mean anomaly *gs, mean longitude of the Moon *xlm, longitude of the Moon's
 * ascending node *omega (each in (-360, 360); negative for negative terms). */
VORPA_API void ephparms_(const double *t, double *xls, double *gs, double *xlm, double *omega);

/* nutate_: nutation in longitude *nutLon and true obliquity of the ecliptic
 * *obliquity, deg, at *t from its mean elements.  Writes only its outputs. */
VORPA_API void nutate_(const double *t, const double *xls, const double *gs, const double *xlm,
                       const double *omega, double *nutLon, double *obliquity);

/* gha2000_: Greenwich apparent hour angle *gha, deg in [0, 360), of *day (day
 * of year plus fraction of the day, UT) of *year.  Reads and may refresh
 * nutcm_. */
VORPA_API void gha2000_(const int32_t *year, const double *day, double *gha);

/* sun2000_: the Sun's unit vector sun[3] in true-of-date equatorial axes (x
 * toward the true equinox of date, z toward the true celestial pole) and its
 * distance *rs in astronomical units, at *sec seconds (UT) of day *doy of
 * *year; single precision.  Reads and may refresh nutcm_. */
VORPA_API void sun2000_(const int32_t *year, const int32_t *doy, const double *sec,
                        float sun[3], float *rs);

/* l_sun_: as sun2000_, with the unit vector sunr[3] in the Earth-fixed frame
 * (turned by the Greenwich hour angle; no polar motion). */
VORPA_API void l_sun_(const int32_t *year, const int32_t *doy, const double *sec, float sunr[3],
                      float *rs);

/* ------------------------------------------------------------------------ */
/* Navigation                                                               */
/* ------------------------------------------------------------------------ */
/* The Earth ellipsoid: a = 6378.137 km, f = 1/298.257.  Earth-fixed frame: x
 * in the equator at longitude 0, y at 90 deg east, z toward the north pole;
 * km.  Latitudes are geodetic, angles degrees, heights km along the ellipsoid
 * normal.  No routine allocates, reports or keeps state; all are re-entrant.
 * Outputs are the caller's storage. */

/* nav_get_pos: Earth-fixed position *pos (km, single precision) of `lat`,
 * `lon` (deg) at `height` (km): getPosVecR rounded to float. */
VORPA_API void nav_get_pos(NavVector *pos, float lat, float lon, float height);

/* getPosVec: the same position in double precision, pos[0..2], with the
 * horizontal terms distributed: x = rl cos(psi) cos(lam) + h cos(phi) cos(lam)
 * (psi geocentric latitude, rl the radius there).  May differ from getPosVecR
 * in the last bit. */
VORPA_API void getPosVec(double pos[3], float lat, float lon, float height);

/* getPosVecR: the same position in double precision, pos[0..2], with
 * x = (rl cos(psi) + h cos(phi)) cos(lam). */
VORPA_API void getPosVecR(double pos[3], float lat, float lon, float height);

/* nav_get_vel: unit Earth-fixed direction of travel *vel of a ground track
 * starting at `lat0`, `lon0` (deg) and moving by `dlat`, `dlon` per line (one
 * unit for both; only their ratio and signs matter).  dlat = dlon = 0 gives
 * north.  Single precision. */
VORPA_API void nav_get_vel(NavVector *vel, float lat0, float dlat, float lon0, float dlon);

/* euler: attitude matrix m = Rz(yaw) Ry(pitch) Rx(roll) of `angles` (deg),
 * turning along-track/cross-track/nadir coordinates into sensor coordinates;
 * formed in double, stored as float into the caller's rows m[0..2]. */
VORPA_API void euler(const AttitudeAngles *angles, NavMatrix m);

/* transpose: out = in transposed; `out` must not share rows with `in`. */
VORPA_API void transpose(NavMatrix in, NavMatrix out);

/* crossp_: *out = *v1 x *v2 in single precision; `out` may be either input. */
VORPA_API void crossp_(const NavVector *v1, const NavVector *v2, NavVector *out);

/* nav_gd_orient: sensor orientation and the ellipsoid in sensor coordinates
 * of one platform state.
 *   pos   in   Earth-fixed position, km
 *   vel   in   Earth-fixed velocity, km/s (Earth rotation is added inside)
 *   att   in   attitude angles, deg
 *   smat  out  rows: the sensor axes in Earth-fixed coordinates
 *   coef  out  the ellipsoid Q t^2 + B t + c[9] = 0 along a line of sight
 * Call once per platform state, then nav_get_geonav for each pixel. */
VORPA_API void nav_gd_orient(const NavVector *pos, const NavVector *vel,
                             const AttitudeAngles *att, NavMatrix smat, EllipsoidCoef *coef);

/* nav_get_geonav: geolocation of one pixel: the nearer intersection of the
 * line of sight from `pos` (km, as given to nav_gd_orient) along `look`
 * (sensor coordinates) with the ellipsoid `coef`, and there *lon, *lat, the
 * solar zenith and azimuth toward `sun` (Earth-fixed, used only as a
 * direction) and the sensor zenith and azimuth: deg, single precision.
 * Azimuths from north toward east in [-180, 180]; *sena is 0 unless *senz
 * exceeds 0.02 deg.  A line of sight that misses the Earth gives NaN for all
 * but *sena (0); nothing is reported. */
VORPA_API void nav_get_geonav(const NavVector *sun, const NavVector *pos, const NavVector *look,
                              const EllipsoidCoef *coef, NavMatrix smat, float *lon, float *lat,
                              float *solz, float *sola, float *senz, float *sena);

/* get_zenaz: zenith and azimuth (deg, single precision) of `target`
 * (Earth-fixed, km) seen from the ellipsoid surface at `lon`, `lat` (deg).
 * The azimuth runs from north toward east in [0, 360] and is 0 unless the
 * zenith exceeds 0.05 deg. */
VORPA_API void get_zenaz(const NavVector *target, float *zenith, float *azimuth, float lon,
                         float lat);

/* ------------------------------------------------------------------------ */
/* AVIRIS scenes                                                            */
/* ------------------------------------------------------------------------ */
/* Fatal reports of this family name the unit "src/libvorpa/read_aviris".
 * Status -1: a file that cannot be opened, a name that is not an AVIRIS
 * scene, a navigation track for fewer than 2 lines; status 1 for the rest.
 * Plain lines without the prefix: "Interleave = %s is not supported"
 * (standard error); "Wrong data read size: want %d got %d in file %s" (a
 * short ephemeris) and "Error - AVIRIS first|visualization PROJ projection
 * failed to init" (standard output).
 * Process-wide state of reading (all scenes): the image byte-order decision
 * (made by the first read), the last good time of day and the four last
 * replacement angles. */

/* checkAvProcessFile: tells whether `path` is a preprocessed-scene descriptor
 * (its first word holds "AVIRIS_PREPROC_HDR") and takes the names it gives.
 *   hdrFile, imgFile, navFile, gainFile  out  caller's buffers of `len`
 *       characters each, filled from the lines "key = value" whose key holds
 *       hdrfile, imgfile, navfile or gainfile (one word; a later line wins).
 *       imgFile, navFile and gainFile are emptied first; hdrFile keeps what
 *       the caller put there unless a line names a header.  Nothing is
 *       written past `len`.
 *   len  in  buffer size, also the longest line read plus one; below 2 no
 *       line is read and the result is 0
 *   Returns 1 for a descriptor, 0 otherwise (an empty file included).
 *   Ends: the file cannot be opened, status -1. */
VORPA_API int32_t checkAvProcessFile(const char *path, char *hdrFile, char *imgFile,
                                     char *navFile, char *gainFile, int32_t len);

/* open_aviris: opens an AVIRIS scene.
 *   hdrPath    in   the scene header; its file name gives the base name
 *                   (getinbasename_av) and the flight date ("fYYMMDD...")
 *   imageName  in   the radiance image, or "" for <base>_sc01_ort_img
 *   navFile    in   a navigation track (get_nav_data), or "" for the
 *                   observation files <base>_obs.hdr, _obs_ort, _lonlat_eph
 *   gainFile   in   a gain list, or ""; else <base>.gain, else default gains
 *   out        out  receives the record as soon as it exists
 *   Names are opened relative to the working directory; none is NULL.
 *   Returns the record, fully opened: every array malloc'd, the image open,
 *   on the observation path the transform and the altitude spline made.
 *   Calls cdata_.  Prints progress on standard output (date, files read,
 *   gains).  Release it with close_aviris and then free().
 *   Ends: any fault of the files or of memory (see the family's statuses;
 *   a missing ".gain" only prints "  Will assume gains."). */
VORPA_API AvirisPrivateData *open_aviris(const char *hdrPath, const char *imageName,
                                         const char *navFile, const char *gainFile,
                                         AvirisPrivateData **out);

/* get_nav_data: the whole per-pixel geometry of a scene from a navigation
 * track.
 *   navFile  in      text file: one line per scan line, time of day (decimal
 *                    hours UTC, 0 up to 48), altitude (km), latitude, longitude
 *                    (deg); lines after the first `lines` are not read
 *   lines    in      scan lines of the scene (at least 2)
 *   samples  in      pixels per line
 *   data     in/out  reads year, month, day; fills lon, lat, the four angle
 *                    arrays (lines x samples, allocated by the caller as
 *                    open_aviris does), alt and utc (one per line) and sets
 *                    haveNav, hour, min, sec, scanTime (of the last line)
 *   The track is smoothed by straight-line fits; pixel p looks
 *   (p - (samples - 1) / 2) x 0.00087 rad to the left of the track.
 *   Calls cdata_.  Allocates work arrays and frees them.
 *   Ends: lines < 2 or the file cannot be opened (status -1); a track shorter
 *   than `lines` or a line without four finite numbers (status 1). */
VORPA_API void get_nav_data(const char *navFile, int32_t lines, int32_t samples,
                            AvirisPrivateData *data);

/* read_aviris: reads scan line `line` (0 to nscan - 1, not checked) of an open
 * scene, in any order.
 *   Sets hour, min, sec, scanTime and Lt (radiance, band-major) for the line;
 *   on the observation path also year, doy, msec, the line's lon and lat (-999
 *   where the transform gives NaN), repairs its invalid angles (-9999 and below:
 *   the line's first valid value, else the last replacement) and sets
 *   alt[line] from the spline at the centre pixel's distance (held to
 *   distMin .. distMax, printing a clamp line).  A line without a usable time
 *   takes that of the last line that had one (18:00 before any).
 *   Returns 0 (a short image read ends the process in the reader). */
VORPA_API int32_t read_aviris(AvirisPrivateData *data, int32_t line);

/* close_aviris: frees everything the record owns and closes its image; the
 * record itself stays with the caller (free it).  Returns 0. */
VORPA_API int32_t close_aviris(AvirisPrivateData *data);

/* freePrivateData_ruzo: frees the record's arrays, spline and transform; the
 * image stays open and the record stays with the caller. */
VORPA_API void freePrivateData_ruzo(AvirisPrivateData *data);

/* ------------------------------------------------------------------------ */
/* PRISM scenes                                                             */
/* ------------------------------------------------------------------------ */
/* Fatal reports of this family name the unit "src/libvorpa/read_prism".
 * Plain lines without the prefix: "Interleave = %s is not supported"
 * (standard error); "Rotation angle expected in line: %s" and "Error - PRISM
 * first|visualization PROJ projection failed to init" (standard output).
 * Process-wide state: the longitude and latitude work arrays of reading,
 * which belong to the most recently opened scene: open one PRISM scene at a
 * time. */

/* open_prism: opens a PRISM scene.
 *   hdrPath  in   the header "prmYYYYMMDDtHHMMSS_..."; its file name gives the
 *                 base name (getinbasename), the date and the start time
 *   out      out  receives the record as soon as it exists (may be NULL)
 *   Returns the record, fully opened: the header items (size, bands, band
 *   tables in nm, map information, "Alt" in thousands of feet as km, end
 *   time), gains 1.0, the image <base>_rdn_ort open, the transform made
 *   ("+south" when the map information says South), the per-line arrays
 *   and the module's work arrays (replacing an earlier scene's) allocated.
 *   Calls cdata_.  Prints the date, the parsed items and the image name on
 *   standard output.  Release it with close_prism.
 *   Ends: no valid base name, date or time ("Not a avalid prism file"), the
 *   header or image cannot be opened, a map-information line without
 *   "rotation" (status -1); an incomplete header, more than 285 bands, an
 *   unknown interleave, no memory, a failed transform (status 1). */
VORPA_API PrismPrivateData *open_prism(const char *hdrPath, PrismPrivateData **out);

/* createPrivateData_pr: a new record, all zero or NULL but wave, fwhm and gain:
 * `count` doubles each, not filled.  Opens nothing; release it with
 * freePrivateData_pr and free(), or close_prism.
 *   Ends (status 1): no memory, or a negative count. */
VORPA_API PrismPrivateData *createPrivateData_pr(int32_t count);

/* read_prism: reads scan line `line` (0 to nscan - 1) of a scene opened by
 * open_prism, in any order.
 *   Sets year, month, day, hour, min, sec and scanTime (interpolated between
 *   startTime and endTime), lon and lat of the line's pixels (-9999 where
 *   PROJ gives no number), the sensor angles seen from the aircraft at `alt`
 *   above the centre pixel, the solar angles and Lt (pixel-major).  Reads the
 *   Sun routines' nutation cache; takes the work arrays back when another
 *   scene was opened since.  Returns 0.
 *   Ends (status 1): a record open_prism did not open, a line outside the
 *   scene, no coordinates at the centre pixel ("Don't have sensor latitude
 *   (longitude) for geometry calculation"), a short image read. */
VORPA_API int32_t read_prism(PrismPrivateData *data, int32_t line);

/* close_prism: frees the record, everything it owns and the work arrays (when
 * they are its own), and closes the image.  NULL is accepted.  Returns 0. */
VORPA_API int32_t close_prism(PrismPrivateData *data);

/* freePrivateData_pr: frees the record's arrays and transform and sets them to
 * NULL; the image stream and the record stay with the caller.  NULL is
 * accepted. */
VORPA_API void freePrivateData_pr(PrismPrivateData *data);

/* ------------------------------------------------------------------------ */
/* Errors as values: the vorpa_ family                                      */
/* ------------------------------------------------------------------------ */
/*
 * The routines above end the process on a fatal condition.  The vorpa_
 * family opens, reads and closes scenes as they do, prints the same progress
 * lines, and fills the same records, but returns instead: 0 on success, or
 * the status the process would have ended with (-1: a named file cannot be
 * opened or is not a valid scene; 1: everything else), with the line the
 * process would have printed in `err`.  A failure releases everything the
 * call had taken (memory, files, transforms) and leaves the library usable:
 * the next scene opens and reads as it would in a fresh process after any
 * other scene.  `err` may be NULL when the caller needs only the status.
 * The library stays single-threaded: one call at a time, in any thread.
 */

#define VORPA_ERROR_SIZE 8192 /* room of vorpa_error.message, terminator included */

/* The report of a failed vorpa_ call. */
typedef struct {
    int32_t status;                 /* 0, or the exit status of the report */
    char message[VORPA_ERROR_SIZE]; /* the report's line without its line end
                                     * ("-E- src/libvorpa/... line N: ..." or a
                                     * plain message); "" after success */
} vorpa_error;

/* Opens the PRISM header `hdr` (prm..._rdn_ort.hdr) as open_prism does and
 * stores the new record in *out; the caller closes it with vorpa_close_prism.
 * On failure *out is NULL.  Returns 0 or the report's status. */
VORPA_API int vorpa_open_prism(const char *hdr, PrismPrivateData **out, vorpa_error *err);

/* Reads scan line `line` (from 0 to nscan - 1) of an open PRISM scene into
 * its record, as read_prism does.  Returns 0 or the report's status; after a
 * failure the scene stays open and its other lines can still be read. */
VORPA_API int vorpa_read_prism(PrismPrivateData *scene, int32_t line, vorpa_error *err);

/* Closes the image of a PRISM scene and frees the record with everything in
 * it (close_prism).  NULL does nothing. */
VORPA_API void vorpa_close_prism(PrismPrivateData *scene);

/* Opens the AVIRIS header `hdr` (f..._img.hdr) as open_aviris does, with its
 * companion files: `image`, `nav` (a navigation track instead of the
 * observation files) and `gain` name them, NULL or "" meaning "not given"
 * (the files beside the header).  Stores the new record in *out; the caller
 * closes it with vorpa_close_aviris.  On failure *out is NULL.  Returns 0 or
 * the report's status. */
VORPA_API int vorpa_open_aviris(const char *hdr, const char *image, const char *nav,
                                const char *gain, AvirisPrivateData **out, vorpa_error *err);

/* Reads scan line `line` (from 0 to nscan - 1) of an open AVIRIS scene into
 * its record, as read_aviris does (the per-pixel arrays hold the whole scene,
 * `Lt` the line).  Returns 0 or the report's status; after a failure the
 * scene stays open. */
VORPA_API int vorpa_read_aviris(AvirisPrivateData *scene, int32_t line, vorpa_error *err);

/* Closes the image of an AVIRIS scene and frees everything the record owns
 * and the record itself (close_aviris, then free).  NULL does nothing. */
VORPA_API void vorpa_close_aviris(AvirisPrivateData *scene);

/* Tells whether `path` is a preprocessed-scene descriptor, as
 * checkAvProcessFile does: *is_descriptor becomes 1 (the four buffers of
 * `len` characters each then hold the names it gives) or 0.  Returns 0 or
 * the report's status (a file that cannot be opened: -1). */
VORPA_API int vorpa_check_descriptor(const char *path, char *hdr, char *image, char *nav,
                                     char *gain, int32_t len, int32_t *is_descriptor,
                                     vorpa_error *err);

/* Sends every progress line of the library (those of opening and reading, of
 * both families) to fn(ctx, line), the line without its line end and valid
 * only during the call; fn NULL sends them to standard output again, as at
 * the start of the process.  fn must not call into the library.  Fatal
 * reports are not progress lines. */
VORPA_API void vorpa_set_log(void (*fn)(void *ctx, const char *line), void *ctx);

/* ------------------------------------------------------------------------ */
/* The scene interface: one model of any scene, thread-safe                 */
/* ------------------------------------------------------------------------ */
/*
 * An opaque handle on one open scene of either instrument.  Beside the
 * routines above (which it leaves exactly as they are, process-wide state
 * included), it offers:
 *  - one open call for a PRISM header, an AVIRIS header on its observation
 *    path, an AVIRIS preprocessed-scene descriptor, or an AVIRIS header with
 *    companion files named in the options;
 *  - a description of the scene (vorpa_scene_info) with everything a caller
 *    needs to size its buffers and label its output;
 *  - reads of any range of lines into the caller's buffers, in one layout and
 *    one set of units for both instruments and every path.
 *
 * Every line's values are those an in-order read of the scene alone gives
 * (the time carried over a line without a usable one, the remembered angles,
 * the solar ephemeris's nutation cache are resolved per scene at open), so
 * lines may be read in any order, from any number of threads at once, with
 * any other scenes open, and always give the same bits.
 *
 * Thread safety: any number of threads may open, read and close scenes at
 * once (each scene is opened and closed once; between them any number of
 * threads may call vorpa_scene_read and vorpa_scene_read_observation on it),
 * and every open gives what a lone open gives.  The interface keeps all its state in the scene
 * (no process-wide mutable state, no locks; images are read with positional
 * reads), so a scene opened before fork() reads correctly in parent and
 * child.
 *
 * Errors: these routines never end the process and never print.  Each
 * returns a vorpa_status and, when `err` is not NULL, fills it: err->status
 * holds the same vorpa_status, err->message a sentence that names the file
 * and what is wrong with it, for example
 *   prm20160118t163646_rdn_ort.hdr: "samples" is missing
 *   prm20160118t163646_rdn_ort: the image holds 20 of the 40 lines the header gives
 *   nonexist.hdr: No such file or directory
 * and err->sys_errno the system's error number where one caused it (else 0).
 */

typedef struct vorpa_scene vorpa_scene; /* opaque */

/* What a scene routine returns. */
typedef enum {
    VORPA_OK = 0,
    VORPA_ERR_NOT_FOUND = 1,   /* a named file does not exist */
    VORPA_ERR_IO = 2,          /* a file cannot be opened or read (errno in sys_errno) */
    VORPA_ERR_FORMAT = 3,      /* a file is not what it claims: a key missing or wrong,
                                * a list of the wrong length, an image too short */
    VORPA_ERR_UNSUPPORTED = 4, /* valid, but not read by this library (data type,
                                * byte order, interleave, ...) */
    VORPA_ERR_ARGUMENT = 5,    /* the caller's request: a NULL handle, lines outside
                                * the scene, a missing buffer */
    VORPA_ERR_NO_MEMORY = 6    /* an allocation failed */
} vorpa_status;

/* The report of a failed scene routine: the same room as vorpa_error. */
typedef struct {
    int32_t status;                 /* a vorpa_status; VORPA_OK after success */
    int32_t sys_errno;              /* errno behind the failure, or 0 */
    char message[VORPA_ERROR_SIZE]; /* the sentence; "" after success */
} vorpa_scene_error;

typedef enum { VORPA_INSTRUMENT_AVIRIS = 1, VORPA_INSTRUMENT_PRISM = 2 } vorpa_instrument;

/* Where a scene's per-pixel geometry comes from. */
typedef enum {
    VORPA_GEOMETRY_OBSERVATION = 1, /* AVIRIS: the observation image (angles, time) */
    VORPA_GEOMETRY_NAVIGATION = 2,  /* AVIRIS: computed from a navigation track */
    VORPA_GEOMETRY_COMPUTED = 3     /* PRISM: computed from the grid, altitude and Sun */
} vorpa_geometry_source;

/* How radiance samples are handed over. */
typedef enum {
    /* Every calibrated sample (raw sample / gain) as it is, zero and negative
     * ones included; only a sample equal to the header's "data ignore value"
     * becomes VORPA_SCENE_FILL. */
    VORPA_RADIANCE_CALIBRATED = 0,
    /* The line readers' rule: a sample that is not positive becomes
     * VORPA_FILL_RADIANCE (-32767). */
    VORPA_RADIANCE_POSITIVE = 1
} vorpa_radiance_mode;

/* Where the positions (lon, lat) of a scene on a map grid stand.  An ENVI
 * "map info" ties its reference pixel (1, 1) to the outer corner of the first
 * pixel, so each pixel's cell spans one grid step from its grid point; the
 * readers that place such a file (GDAL, the atmospheric-correction tools) put
 * a pixel's value at the centre of that cell.  A scene whose positions come
 * from a navigation track has them where each pixel's view meets the ground,
 * in either mode. */
typedef enum {
    /* The centre of each pixel's cell: pixel p of line l at (p + 0.5, l + 0.5)
     * through the geotransform of vorpa_scene_info (the header's values in
     * double precision).  PRISM's angles are computed there too. */
    VORPA_POSITIONS_CENTRES = 0,
    /* The grid points the line readers give (read_prism, read_aviris): pixel
     * p of line l at (p, l), bit for bit as they compute them. */
    VORPA_POSITIONS_GRID = 1
} vorpa_positions;

/* Options of vorpa_scene_open; all zero (or a NULL pointer) means defaults. */
typedef struct {
    const char *image;     /* AVIRIS radiance image; NULL or "": beside the header */
    const char *nav;       /* AVIRIS navigation track; NULL or "": observation files */
    const char *gain;      /* AVIRIS gain file (one gain a line); NULL or "": ".gain" */
    int32_t radiance_mode; /* a vorpa_radiance_mode */
    int32_t positions;     /* a vorpa_positions */
    /* Added after the members above, which keep their offsets: */
    int32_t require_gains; /* 1: an AVIRIS scene whose gains would be assumed (no gain
                            * file, no "data gain values", no ".gain") fails to open
                            * with VORPA_ERR_NOT_FOUND instead of warning */
} vorpa_scene_options;

/* The fill of the scene interface: lon, lat, angles and radiance where the
 * scene has no value (the quality byte says why). */
#define VORPA_SCENE_FILL (-9999.0)

/* Bits of the per-pixel quality byte. */
#define VORPA_QUALITY_ANGLE_REPLACED 0x01u   /* an invalid angle took a replacement */
#define VORPA_QUALITY_TIME_REPLACED 0x02u    /* the time was taken from another line */
#define VORPA_QUALITY_NO_POSITION 0x04u      /* lon/lat could not be converted: fills */
#define VORPA_QUALITY_ALTITUDE_CLAMPED 0x08u /* the altitude of the nearest table entry */
#define VORPA_QUALITY_RADIANCE_FILL 0x10u    /* at least one band holds the fill */

/* What a scene is.  Owned by the scene; valid until vorpa_scene_close. */
typedef struct {
    vorpa_instrument instrument;
    const char *instrument_name; /* "AVIRIS" or "PRISM" */
    const char *flight_name;     /* "prm20160118t163646", "f180522t01p00r07" */
    const char *header_path;     /* the header as opened */
    int32_t lines;               /* scan lines */
    int32_t pixels;              /* pixels per line */
    int32_t bands;               /* bands per pixel */
    const double *wavelength_nm; /* bands: centre wavelengths, nm, from the header's text */
    const double *fwhm_nm;       /* bands: widths, nm */
    const char *radiance_units;  /* "uW cm-2 nm-1 sr-1" */
    int32_t radiance_mode;       /* the vorpa_radiance_mode of the reads */
    int32_t has_ignore_value;    /* 1 when the header gives "data ignore value" */
    double ignore_value;         /* that value */
    double start_time;           /* Unix time of the first line, s */
    double end_time;             /* Unix time of the last line, s */
    vorpa_geometry_source geometry_source;
    int32_t observation_bands; /* bands of the observation image; 0 without one */
    /* The map: UTM on WGS84.  utm_zone is 0 when the scene names none. */
    int32_t utm_zone;
    int32_t south;       /* 1: the zone's southern hemisphere */
    int32_t epsg;        /* 326zz or 327zz; 0 without a zone */
    const char *crs_wkt; /* WKT of that CRS; "" without a zone */
    int32_t has_grid;    /* 1: the lines and pixels lie on a map grid */
    /* The grid as an affine transform in GDAL's order, for the corner of
     * pixel (0, 0) at (0, 0): easting = g[0] + p g[1] + l g[2], northing =
     * g[3] + p g[4] + l g[5], p and l counting pixels and lines from the
     * corner (the centre of pixel p of line l is at p + 0.5, l + 0.5).  The
     * rotation is counter-clockwise, as an ENVI "map info" gives it. */
    double geotransform[6];
    /* The grid as the header's text gives it, in double precision: */
    double easting;            /* of the first pixel of the first line, m */
    double northing;           /* m */
    double pixel_size;         /* m */
    double rotation_deg;       /* deg, counter-clockwise */
    int32_t file_count;        /* files the scene was read from */
    const char *const *files;  /* file_count names: header, image, companions */
    int32_t key_count;         /* key/value pairs of the header */
    const char *const *keys;   /* key_count keys, lower case, as in the header */
    const char *const *values; /* key_count values; a {...} list as one text */
    /* Added after the members above, which keep their offsets: */
    int32_t positions; /* the vorpa_positions of the reads */
    /* Added after positions, which keeps its offset: what the scene assumed
     * or replaced at open, each with the file it concerns (gains assumed
     * where the ".gain" file is missing, angles replaced, times taken from
     * another line, ...).  None: warning_count 0. */
    int32_t warning_count;
    const char *const *warning_files;    /* warning_count file names */
    const char *const *warning_messages; /* warning_count sentences */
} vorpa_scene_info;

/* Caller-owned buffers of vorpa_scene_read for `count` lines; a NULL
 * member is not filled (and what only it needs is not computed or read).
 * Per-pixel arrays are indexed [(line - first_line) * pixels + pixel]. */
typedef struct {
    float *radiance;       /* count x pixels x bands, uW cm-2 nm-1 sr-1 */
    double *lon;           /* count x pixels, deg east; fill: no position */
    double *lat;           /* count x pixels, deg north */
    float *sensor_zenith;  /* count x pixels, deg */
    float *sensor_azimuth; /* count x pixels, deg clockwise from north, [0, 360) */
    float *solar_zenith;   /* count x pixels, deg */
    float *solar_azimuth;  /* count x pixels, deg clockwise from north, [0, 360) */
    double *altitude;      /* count: aircraft altitude of each line, m */
    double *time;          /* count x pixels: UTC of each pixel, Unix s */
    double *line_time;     /* count: UTC of each line, Unix s */
    uint8_t *quality;      /* count x pixels: VORPA_QUALITY_ bits */
    /* Added after the members above, which keep their offsets: */
    float *radiance_band_major; /* count x bands x pixels: each line band after band, as a
                                 * BIL image holds it; same values as radiance */
} vorpa_scene_buffers;

/* Opens the scene `path` names (a PRISM header prm..., an AVIRIS header
 * f..., or a preprocessed-scene descriptor; a header of another name is
 * recognised by its "sensor type" only to say why it cannot be opened: the
 * flight's date comes from the file name) and stores the handle in *scene
 * (NULL on failure); the caller closes it with vorpa_scene_close.  A
 * descriptor's relative names are looked up beside the descriptor first (as
 * written, then by their file name alone), then as they stand.  `options` may
 * be NULL.  Everything is checked at open (sizes, data type, byte order and
 * header offset, which are honoured, interleave, band lists, gains, the
 * companion files, that every image holds every line): a scene that opens
 * reads every line.  What the open had to assume (gains where no gain source
 * is found, replaced angles, times taken from another line) is listed in the
 * description's warnings.  The files are read at open, except the radiance image
 * (and the observation image of an AVIRIS scene), which stay open.
 *   Returns VORPA_OK; VORPA_ERR_NOT_FOUND for a file that is not there;
 *   VORPA_ERR_IO for one that cannot be read (or is not a regular file: a
 *   folder, device, FIFO or socket, or a loop of links; none is opened in a
 *   way that could block);
 *   VORPA_ERR_FORMAT for a header or companion that is not what it must be;
 *   VORPA_ERR_UNSUPPORTED for a valid one this library does not read (a data
 *   type, interleave or band count); VORPA_ERR_ARGUMENT for a NULL or empty
 *   path, a NULL `scene`, an unknown radiance mode, or companion files named
 *   for a PRISM scene; VORPA_ERR_NO_MEMORY. */
VORPA_API vorpa_status vorpa_scene_open(const char *path, const vorpa_scene_options *options,
                                        vorpa_scene **scene, vorpa_scene_error *err);

/* The scene's description; NULL for a NULL scene. */
VORPA_API const vorpa_scene_info *vorpa_scene_describe(const vorpa_scene *scene);

/* Reads lines first_line to first_line + count - 1 into `buffers` (see
 * vorpa_scene_buffers: NULL members are skipped, and radiance is read from
 * the image only when `radiance` or `radiance_band_major` is given).  Either
 * or both of the two radiance layouts may be given: they hold the same
 * values bit for bit (radiance[(k * pixels + p) * bands + b] ==
 * radiance_band_major[(k * bands + b) * pixels + p]), fills included, and
 * the quality's VORPA_QUALITY_RADIANCE_FILL bit is the same whichever is
 * given.  The band-major layout is the cheaper for a BIL image (the AVIRIS
 * and PRISM products), whose lines it converts without reordering; the
 * pixel-major one for a BIP image.  Thread-safe: any number of
 * threads may read one scene at once; each call allocates nothing once a
 * thread's first read has set up its work slot (a PROJ context and a line
 * buffer, kept until close).  count 0 reads nothing.
 *   Returns VORPA_OK; VORPA_ERR_ARGUMENT for a NULL scene or buffers, or
 *   lines not all within the scene; VORPA_ERR_IO when the image can no
 *   longer be read (a file cut short after opening); VORPA_ERR_FORMAT for a
 *   PRISM line without a position at its centre pixel, from which its
 *   sensor angles are seen; VORPA_ERR_NO_MEMORY.  After a failure the
 *   buffers may hold part of the lines. */
VORPA_API vorpa_status vorpa_scene_read(vorpa_scene *scene, int32_t first_line, int32_t count,
                                        const vorpa_scene_buffers *buffers,
                                        vorpa_scene_error *err);

/* Which bands and pixels of each line vorpa_scene_read_subset reads; all zero
 * means every band and every pixel. */
typedef struct {
    const int32_t *bands; /* band_count band indices (from 0), in the order the
                           * radiance buffers hold them, repeats allowed; NULL
                           * with band_count 0: every band in order */
    int32_t band_count;
    int32_t first_pixel; /* the first pixel of the window (from 0) */
    int32_t pixel_count; /* pixels of the window; 0: through the last pixel */
} vorpa_scene_subset;

/* Reads lines first_line to first_line + count - 1 as vorpa_scene_read does,
 * but only the bands and the window of pixels `subset` names (NULL: all of
 * them), so that a read costs what it returns.  Every per-pixel buffer holds
 * the window's pixels only (count x pixel_count), the radiance buffers
 * count x pixel_count x band_count (pixel-major) and count x band_count x
 * pixel_count (band-major); each value has the bits the whole read gives it
 * at the same line, pixel and band.  Only the bands asked for are read from
 * the image (from a BIL image one run of the file per line and run of
 * consecutive bands, from the window's start in the first band to its end in
 * the last; from a BIP image the run of the window's pixels); the geometry is
 * computed once per line whatever the
 * bands.  The quality byte is that of the whole read: with a radiance buffer
 * and a quality buffer given, its VORPA_QUALITY_RADIANCE_FILL bit tells of
 * every band of the pixel, which takes a read of the whole line.
 *   Returns as vorpa_scene_read does; VORPA_ERR_ARGUMENT too for a band
 *   outside the scene, a negative band count, bands NULL with a band count,
 *   or a window not within the line. */
VORPA_API vorpa_status vorpa_scene_read_subset(vorpa_scene *scene, int32_t first_line,
                                               int32_t count, const vorpa_scene_subset *subset,
                                               const vorpa_scene_buffers *buffers,
                                               vorpa_scene_error *err);

/* Reads the observation image's bands of lines first_line to first_line +
 * count - 1 as the file holds them (float32, count x observation_bands x
 * pixels, band after band within a line).  VORPA_ERR_ARGUMENT for a scene
 * without an observation image. */
VORPA_API vorpa_status vorpa_scene_read_observation(vorpa_scene *scene, int32_t first_line,
                                                    int32_t count, float *out,
                                                    vorpa_scene_error *err);

/* Closes the scene and frees everything it holds.  NULL does nothing. */
VORPA_API void vorpa_scene_close(vorpa_scene *scene);

/* The library's version, "MAJOR.MINOR.PATCH". */
VORPA_API const char *vorpa_version(void);

#ifdef __cplusplus
}
#endif

#endif /* VORPA_H */
