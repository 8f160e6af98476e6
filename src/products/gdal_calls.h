// GDAL, loaded the first time a command needs it (export --dem, ortho).
// Linked into the command, GDAL and the hundred libraries it brings would
// cost every run of `vorpa` their start-up, some 0.06 s, which most runs
// (an export of a few tenths of a second) never use; loaded here, only the
// runs that read or write a raster through it pay.
//
// gdal() gives GDAL's functions by their own names (gdal().GDALOpen(...)),
// with GDAL's own declarations.
#pragma once

#include <cpl_error.h>
#include <gdal.h>
#include <ogr_srs_api.h>

namespace vorpa_cli {

#define VORPA_GDAL_FUNCTIONS(X)         \
    X(CPLErrorReset)                    \
    X(CPLGetLastErrorMsg)               \
    X(CPLGetLastErrorType)              \
    X(CPLPopErrorHandler)               \
    X(CPLPushErrorHandler)              \
    X(CPLQuietErrorHandler)             \
    X(GDALAllRegister)                  \
    X(GDALClose)                        \
    X(GDALCreate)                       \
    X(GDALCreateCopy)                   \
    X(GDALGetDriverByName)              \
    X(GDALGetGeoTransform)              \
    X(GDALGetProjectionRef)             \
    X(GDALGetRasterBand)                \
    X(GDALGetRasterCount)               \
    X(GDALGetRasterNoDataValue)         \
    X(GDALGetRasterXSize)               \
    X(GDALGetRasterYSize)               \
    X(GDALOpen)                         \
    X(GDALRasterIO)                     \
    X(GDALSetDescription)               \
    X(GDALSetGeoTransform)              \
    X(GDALSetMetadataItem)              \
    X(GDALSetProjection)                \
    X(GDALSetRasterColorInterpretation) \
    X(GDALSetRasterNoDataValue)         \
    X(GDALSetRasterUnitType)            \
    X(OSRDestroySpatialReference)       \
    X(OSRIsGeographic)                  \
    X(OSRNewSpatialReference)

struct GdalFunctions {
#define VORPA_GDAL_POINTER(name) decltype(&::name) name = nullptr;
    VORPA_GDAL_FUNCTIONS(VORPA_GDAL_POINTER)
#undef VORPA_GDAL_POINTER
};

// GDAL's functions, loaded on the first call (from any thread); throws a
// Failure when GDAL cannot be loaded.
const GdalFunctions &gdal(const char *command);

}  // namespace vorpa_cli
