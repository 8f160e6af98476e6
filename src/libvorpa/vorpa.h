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
 *    the process.  Nothing is returned to the caller on failure.
 *  - The library keeps process-wide state (see the routines below) and is
 *    single-threaded: one call at a time, at most one PRISM scene open.
 *  - Records, and every array in them, are allocated with malloc/calloc.
 */
#ifndef VORPA_H
#define VORPA_H

#include <stdint.h>
#include <stdio.h>

#include <gsl/gsl_spline.h>
#include <proj.h>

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

#define AV_MAXBANDS 224      /* size of the AVIRIS band tables */
#define PRISM_MAXBANDS 285   /* size of the PRISM band tables, largest "bands" */

#define VORPA_FILL_RADIANCE (-32767.0f) /* radiance of a non-positive sample */
#define VORPA_FILL_ANGLE (-9999.0f)     /* this value and below: invalid angle */
#define VORPA_FILL_AVIRIS_GRID (-999.0) /* AVIRIS grid coordinate not a number */
#define VORPA_FILL_PRISM_GRID (-9999.0) /* PRISM coordinate not a number */

/* ------------------------------------------------------------------------ */
/* Scene records                                                            */
/* ------------------------------------------------------------------------ */

/* An open AVIRIS scene.  Per-pixel arrays are indexed line * npix + pixel. */
typedef struct {
    int32_t year;      /* four-digit year of the flight */
    int32_t day;       /* day of month */
    int32_t month;     /* month, 1 to 12 */
    int32_t doy;       /* day of year */
    int32_t msec;      /* milliseconds of the day */
    int32_t hour;      /* hour of the current line */
    int32_t min;       /* minute of the current line */
    float sec;         /* seconds of the current line */
    int32_t npix;      /* pixels per line ("samples") */
    int32_t nscan;     /* lines of the scene ("lines") */
    int32_t wgsNscan;  /* observation-header "lines"; ephemeris records */
    int32_t wgsNpix;   /* observation-header "samples"; kept for callers */
    float *sena;       /* sensor azimuth, deg, nscan x npix */
    float *senz;       /* sensor zenith, deg, nscan x npix */
    float *sola;       /* solar azimuth, deg, nscan x npix */
    float *solz;       /* solar zenith, deg, nscan x npix */
    float *utc;        /* time of day, decimal hours UTC, nscan x npix */
    float refLat;      /* latitude of the first ephemeris record, deg */
    float refLon;      /* longitude of the first ephemeris record, deg */
    float distMin;     /* smallest altitude-table distance, rad */
    float distMax;     /* upper clamp of the distance (second largest), rad */
    float *Lt;         /* radiance of the current line, band-major numBands x npix */
    float *invGain;    /* 1 / gain per band, only after a ".gain" file; else NULL */
    float *alt;        /* altitude of each line, unit of its source, nscan */
    float *wave;       /* band centre wavelengths as in the header, AV_MAXBANDS */
    float *fwhm;       /* band widths as in the header, AV_MAXBANDS */
    PJ *pj;            /* UTM to lon/lat transform; NULL with a navigation file */
    float easting;     /* "Easting", m */
    float northing;    /* "Northing", m */
    float rotation;    /* "rotation angle", deg */
    float pixSize;     /* "pixel size", m */
    double *gain;      /* divisor turning a raw sample into radiance, AV_MAXBANDS */
    double *lon;       /* longitude, deg east, nscan x npix */
    double *lat;       /* latitude, deg north, nscan x npix */
    double scanTime;   /* Unix time of the current line, s */
    int32_t utmZone;   /* "UTM zone" */
    int32_t numBands;  /* "bands": bands per pixel in the image */
    int32_t interleave;/* 0 = bip, 1 = bil */
    int32_t eastbound; /* -1 when rotation > 45, else 1 */
    int32_t haveNav;   /* 1 once a navigation track gave the geometry */
    int32_t haveGains; /* 1 once gain holds the gains */
    FILE *imageFile;   /* the radiance image, open for reading */
    gsl_spline *altSpline;     /* altitude against angular distance; NULL with nav */
    gsl_interp_accel *altAccel;/* lookup state of altSpline; NULL with nav */
} AvirisPrivateData;

/* An open PRISM scene.  Per-pixel arrays hold the current line only. */
typedef struct {
    int32_t year;      /* four-digit year */
    int32_t day;       /* day of month */
    int32_t month;     /* month, 1 to 12 */
    int32_t doy;       /* day of year of the scene start */
    int32_t msec;      /* milliseconds of the day at the scene start */
    int32_t hour;      /* hour: of the start after opening, of the line after a read */
    int32_t min;       /* minute, likewise */
    float sec;         /* seconds, likewise */
    double startTime;  /* Unix time of the first line, s */
    double endTime;    /* Unix time of the last line, s (whole minutes) */
    int32_t npix;      /* pixels per line ("samples") */
    int32_t nscan;     /* lines of the scene ("lines") */
    float *sena;       /* sensor azimuth, deg, npix */
    float *senz;       /* sensor zenith, deg, npix */
    float *sola;       /* solar azimuth, deg, npix */
    float *solz;       /* solar zenith, deg, npix */
    double *gain;      /* divisor per band, 1.0 for each band, PRISM_MAXBANDS */
    double *lon;       /* longitude, deg east, npix; -9999 where not a number */
    double *lat;       /* latitude, deg north, npix; -9999 where not a number */
    double scanTime;   /* Unix time of the current line, s */
    double *wave;      /* band centre wavelengths, nm, PRISM_MAXBANDS */
    double *fwhm;      /* band widths, nm, PRISM_MAXBANDS */
    PJ *pj;            /* UTM to lon/lat transform */
    double easting;    /* easting of the first pixel of the first line, m */
    double northing;   /* northing of that pixel, m */
    double rotation;   /* rotation of the image grid, deg */
    double pixSize;    /* pixel size, m */
    int32_t utmZone;   /* UTM zone number */
    int32_t numBands;  /* "bands": bands per pixel in the image, 1 to 285 */
    int32_t interleave;/* 0 = bip, 1 = bil */
    float *Lt;         /* radiance of the current line, pixel-major npix x numBands */
    FILE *imageFile;   /* the radiance image, open for reading */
    float alt;         /* aircraft altitude, km */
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

VORPA_API void readWavInfo_jpl(FILE *fp, char *second, char *first);
VORPA_API void readNextLine_jpl(FILE *fp, char *key, char *value);
VORPA_API char *checkTagLine(const char *line, const char *tag);
VORPA_API float checkTagLine_f(const char *line, const char *tag);
VORPA_API int32_t checkTagLine_i(const char *line, const char *tag);
VORPA_API char *checkTagLine_m(const char *line, char *work, const char *tag);
VORPA_API char *checknspTagLine(const char *line, const char *tag);
VORPA_API char *getinbasename_av(const char *path);
VORPA_API char *getinbasename(const char *path);

/* ------------------------------------------------------------------------ */
/* Scan-line readers (line counts from 1)                                   */
/* ------------------------------------------------------------------------ */

VORPA_API int32_t readBinScanLine4ruzo_int2(float *out, int32_t line, int32_t npix,
                                            const double *gain, int32_t nbOut,
                                            int32_t nbFile, int32_t interleave,
                                            int32_t swap, FILE *stream);
VORPA_API int32_t readBinScanLine4Mevt_float(float *out, int32_t line, int32_t npix,
                                             const double *gain, int32_t nbOut,
                                             int32_t nbFile, int32_t interleave,
                                             int32_t swap, FILE *stream);
VORPA_API int32_t readBinScanLine_sub_int2(float *out, int32_t line, int32_t npix,
                                           const double *gain, int32_t nbOut,
                                           int32_t nbFile, int32_t interleave,
                                           int32_t swap, FILE *stream);
VORPA_API int32_t readBinScanLine_int2(float *out, int32_t line, int32_t npix,
                                       const double *gain, int32_t nbands,
                                       int32_t interleave, int32_t swap, FILE *stream);
VORPA_API int32_t readBinScanLine_float(float *out, int32_t line, int32_t npix,
                                        const double *gain, int32_t nbOut,
                                        int32_t nbFile, int32_t interleave,
                                        int32_t swap, FILE *stream);

/* ------------------------------------------------------------------------ */
/* Valid-angle selection                                                    */
/* ------------------------------------------------------------------------ */

VORPA_API double getValidAngle(const double *angles, int32_t count, int32_t threshold);
VORPA_API float getValidAngleB(const float *angles, int32_t count, int32_t threshold,
                               float *remembered);
VORPA_API float getValidDuloAngle(const float *angles, int32_t count, int32_t threshold,
                                  float *remembered);

/* ------------------------------------------------------------------------ */
/* Grid conversion: eastings/northings (m) in, longitudes/latitudes out     */
/* ------------------------------------------------------------------------ */

VORPA_API void aviris4ruzo_proj4_convert(AvirisPrivateData *data, int32_t n, double *x,
                                         double *y);
VORPA_API void prism_proj4_convert(PrismPrivateData *data, int32_t n, double *x,
                                   double *y);
VORPA_API void prism4ruzo_proj4_convert(PrismPrivateData *data, int32_t n, double *x,
                                        double *y);

/* ------------------------------------------------------------------------ */
/* Constants, calendar and angle units                                      */
/* ------------------------------------------------------------------------ */

VORPA_API void cdata_(void);
VORPA_API int32_t jd_(const int32_t *year, const int32_t *month, const int32_t *day);
VORPA_API double deg2rad(double degrees);
VORPA_API double rad2deg(double radians);
VORPA_API double angular_distance(double lat1, double lon1, double lat2, double lon2);

/* ------------------------------------------------------------------------ */
/* Sun vector and Greenwich hour angle (t in days from 2000-01-01 12:00)    */
/* ------------------------------------------------------------------------ */

VORPA_API void ephparms_(const double *t, double *xls, double *gs, double *xlm,
                         double *omega);
VORPA_API void nutate_(const double *t, const double *xls, const double *gs,
                       const double *xlm, const double *omega, double *nutLon,
                       double *obliquity);
VORPA_API void gha2000_(const int32_t *year, const double *day, double *gha);
VORPA_API void sun2000_(const int32_t *year, const int32_t *doy, const double *sec,
                        float sun[3], float *rs);
VORPA_API void l_sun_(const int32_t *year, const int32_t *doy, const double *sec,
                      float sunr[3], float *rs);

/* ------------------------------------------------------------------------ */
/* Navigation                                                               */
/* ------------------------------------------------------------------------ */

VORPA_API void nav_get_pos(NavVector *pos, float lat, float lon, float height);
VORPA_API void getPosVec(double pos[3], float lat, float lon, float height);
VORPA_API void getPosVecR(double pos[3], float lat, float lon, float height);
VORPA_API void nav_get_vel(NavVector *vel, float lat0, float dlat, float lon0,
                           float dlon);
VORPA_API void euler(const AttitudeAngles *angles, NavMatrix m);
VORPA_API void transpose(NavMatrix in, NavMatrix out);
VORPA_API void crossp_(const NavVector *v1, const NavVector *v2, NavVector *out);
VORPA_API void nav_gd_orient(const NavVector *pos, const NavVector *vel,
                             const AttitudeAngles *att, NavMatrix smat,
                             EllipsoidCoef *coef);
VORPA_API void nav_get_geonav(const NavVector *sun, const NavVector *pos,
                              const NavVector *look, const EllipsoidCoef *coef,
                              NavMatrix smat, float *lon, float *lat, float *solz,
                              float *sola, float *senz, float *sena);
VORPA_API void get_zenaz(const NavVector *target, float *zenith, float *azimuth,
                         float lon, float lat);

/* ------------------------------------------------------------------------ */
/* AVIRIS scenes                                                            */
/* ------------------------------------------------------------------------ */

VORPA_API int32_t checkAvProcessFile(const char *path, char *hdrFile, char *imgFile,
                                     char *navFile, char *gainFile, int32_t len);
VORPA_API AvirisPrivateData *open_aviris(const char *hdrPath, const char *imageName,
                                         const char *navFile, const char *gainFile,
                                         AvirisPrivateData **out);
VORPA_API void get_nav_data(const char *navFile, int32_t lines, int32_t samples,
                            AvirisPrivateData *data);
VORPA_API int32_t read_aviris(AvirisPrivateData *data, int32_t line);
VORPA_API int32_t close_aviris(AvirisPrivateData *data);
VORPA_API void freePrivateData_ruzo(AvirisPrivateData *data);

/* ------------------------------------------------------------------------ */
/* PRISM scenes                                                             */
/* ------------------------------------------------------------------------ */

VORPA_API PrismPrivateData *open_prism(const char *hdrPath, PrismPrivateData **out);
VORPA_API PrismPrivateData *createPrivateData_pr(int32_t count);
VORPA_API int32_t read_prism(PrismPrivateData *data, int32_t line);
VORPA_API int32_t close_prism(PrismPrivateData *data);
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
    int32_t status;                  /* 0, or the exit status of the report */
    char message[VORPA_ERROR_SIZE];  /* the report's line without its line end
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

#ifdef __cplusplus
}
#endif

#endif /* VORPA_H */
